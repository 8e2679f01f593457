/*
 * Computes the overlay's frames and shapes in screen coordinates with y up. size picks a form's
 * size for a stage, either around a camera housing or at a spot. anchored or island then places
 * that form, and target wraps the frame as a capsule or as an island with a flat top. The resting
 * window, the content alignment, the hit areas, the drag clamp, the nearest-spot choice and the
 * hint bubble's width, side and slide are all built from these pieces. Every function works on the
 * values passed in and keeps no state.
 */
#include "TalverinPill/PillGeometry.h"

#include "TalverinCore/PillMetrics.h"

#include <algorithm>
#include <cmath>

namespace talverin {
namespace {

using Horizontal = PillContentAlign::Horizontal;
using Vertical = PillContentAlign::Vertical;

// The resting window's inner height: room for the upright forms at the sides, and for the
// hint bubble above or below the pill at the centre spots.
double homeInnerHeight(PillSpot spot) {
    // Middle-row spots get 64. Top and bottom centre spots get 88, room for the bubble above or
    // below, and the corner spots get 44.
    if (row(spot) == PillSpotRow::middle)
        return 64;
    return column(spot) == PillSpotColumn::center ? 88 : 44;
}

// One width for every spot; only the height varies.
constexpr double homeInnerWidth = 420;

Rect withOrigin(double x, double y, Size size) {
    return {{x, y}, size};
}

} // namespace

bool PillGeometry::isSide(PillSpot spot) {
    return row(spot) == PillSpotRow::middle;
}

double PillGeometry::sideGap(PillSpot spot) {
    // The middle spots sit at sideSpotGap from the screen edge, and all other spots sit at
    // sideGap.
    return isSide(spot) ? PillMetrics::sideSpotGap : PillMetrics::sideGap;
}

bool PillGeometry::isIsland(PillSpot spot, const PillScreen& screen) {
    // The island form is used only at top centre, and only on a screen that reports a housing.
    return spot == PillSpot::topCenter && screen.notch.has_value();
}

Size PillGeometry::size(const PillStage& stage, PillSpot spot) {
    // Without a housing, forms stand upright exactly at the side spots.
    return size(stage, std::nullopt, isSide(spot));
}

Size PillGeometry::size(const PillStage& stage, const std::optional<Rect>& notch, bool upright) {
    using Kind = PillStage::Kind;
    if (notch) {
        switch (stage.kind()) {
        case Kind::pill:
            // The island pill is at least islandWiden wider than the housing: with a housing 200
            // wide this is max(stage width, 248), and its height is the housing's height plus 44.
            return {std::max(stage.width(), notch->width() + islandWiden),
                    notch->height() + dropSize.height};
        case Kind::hover:
            // The island hover is at least 300 wide, and it hangs hoverHeight below the housing.
            return {std::max(notch->width(), islandHoverWidth), notch->height() + hoverHeight};
        case Kind::none:
        case Kind::bar:
        case Kind::drop:
            // These stages take the housing's exact size.
            return notch->size;
        }
    }
    switch (stage.kind()) {
    case Kind::pill:
        return {stage.width(), dropSize.height};
    case Kind::bar:
        return upright ? uprightBarSize : barSize;
    case Kind::hover:
        return micHover(upright);
    case Kind::none:
    case Kind::drop:
        return dropSize;
    }
    return dropSize;
}

Size PillGeometry::micHover(bool upright) {
    return upright ? uprightHoverSize : micHoverSize;
}

Rect PillGeometry::anchored(Size size, PillSpot spot, const Rect& rect) {
    // Each axis defaults to centred. The left and right columns sit at sideGap from the edge.
    // Because y grows upward, the top row is measured down from maxY. Rounding is away from zero:
    // a midX of 720 with a width of 45 gives 697.5, which rounds to 698.
    double x = rect.midX() - size.width / 2;
    if (column(spot) == PillSpotColumn::left)
        x = rect.minX() + sideGap(spot);
    else if (column(spot) == PillSpotColumn::right)
        x = rect.maxX() - sideGap(spot) - size.width;
    double y = rect.midY() - size.height / 2;
    if (row(spot) == PillSpotRow::top)
        y = rect.maxY() - PillMetrics::topGap - size.height;
    else if (row(spot) == PillSpotRow::bottom)
        y = rect.minY() + PillMetrics::bottomGap;
    return withOrigin(std::round(x), std::round(y), size);
}

Rect PillGeometry::island(Size size, const Rect& notch, const Rect& screenFrame) {
    // A form exactly as wide as the housing takes the housing's own x, so that no rounding can
    // shift it off the hardware by half a point.
    const double x =
        size.width == notch.width() ? notch.minX() : std::round(notch.midX() - size.width / 2);
    return withOrigin(x, screenFrame.maxY() - size.height, size);
}

PillShapeTarget PillGeometry::capsule(const Rect& frame) {
    // A 44 by 44 frame gets a radius of 22, and a 44 by 10 bar gets a radius of 5.
    const double radius = std::min(frame.width(), frame.height()) / 2;
    return {frame, radius, radius, false};
}

PillShapeTarget PillGeometry::target(const PillStage& stage, PillSpot spot,
                                     const PillScreen& screen) {
    if (isIsland(spot, screen)) {
        const Rect& notch = *screen.notch;
        const Rect frame = island(size(stage, notch, false), notch, screen.frame);
        double bottomRadius = islandRestRadius;
        if (stage.kind() == PillStage::Kind::pill)
            bottomRadius = islandPillRadius;
        else if (stage.kind() == PillStage::Kind::hover)
            bottomRadius = islandHoverRadius;
        // The top corners are square against the edge. The bottom radius grows from rest to hover
        // to pill.
        return {frame, 0, bottomRadius, true};
    }
    return capsule(anchored(size(stage, spot), spot, screen.visibleFrame));
}

Rect PillGeometry::homeBox(PillSpot spot, const PillScreen& screen) {
    if (isIsland(spot, screen)) {
        const Rect& notch = *screen.notch;
        // The box is 500 wide and as tall as the housing, the drop height and the margin together,
        // hanging from the top edge.
        const Size box{boxSize.width, notch.height() + dropSize.height + boxMargin};
        return island(box, notch, screen.frame);
    }
    // The non-island window is the resting room grown by boxMargin, the space its shadows are
    // drawn in.
    return PillRects::grown(homeRoom(spot, screen), boxMargin);
}

Rect PillGeometry::homeRoom(PillSpot spot, const PillScreen& screen) {
    // The island hangs from the housing with its drop and hover below it, all of its window.
    if (isIsland(spot, screen))
        return homeBox(spot, screen);
    // The room is anchored like the pill itself, so it hugs the same edge.
    return anchored({homeInnerWidth, homeInnerHeight(spot)}, spot, screen.visibleFrame);
}

PillContentAlign PillGeometry::contentAlign(PillSpot spot, bool island, bool dragging) {
    // Island and dragging take priority over the spot; each returns before the spot is read.
    if (island)
        return PillContentAlign::island();
    if (dragging)
        return PillContentAlign::center();
    // The content hugs the screen edge the spot is anchored to.
    Horizontal horizontal = Horizontal::center;
    if (column(spot) == PillSpotColumn::left)
        horizontal = Horizontal::leading;
    else if (column(spot) == PillSpotColumn::right)
        horizontal = Horizontal::trailing;
    Vertical vertical = Vertical::center;
    if (row(spot) == PillSpotRow::top)
        vertical = Vertical::top;
    else if (row(spot) == PillSpotRow::bottom)
        vertical = Vertical::bottom;
    return {horizontal, vertical};
}

Rect PillGeometry::contentFrame(Size content, const Rect& rect, PillContentAlign align) {
    // Unlike anchored, this frame is not rounded to whole points.
    double x = rect.midX() - content.width / 2;
    if (align.horizontal == Horizontal::leading)
        x = rect.minX();
    else if (align.horizontal == Horizontal::trailing)
        x = rect.maxX() - content.width;
    double y = rect.midY() - content.height / 2;
    if (align.vertical == Vertical::top)
        y = rect.maxY() - content.height;
    else if (align.vertical == Vertical::bottom)
        y = rect.minY();
    return withOrigin(x, y, content);
}

Rect PillGeometry::stopRect(const Rect& content) {
    // A 32-point square whose trailing side is 6 points in from the content's trailing edge,
    // centred vertically.
    constexpr double side = 32, padStop = 6;
    return withOrigin(content.maxX() - padStop - side, content.midY() - side / 2, {side, side});
}

Rect PillGeometry::hitRect(const Rect& rect) {
    return PillRects::grown(rect, hitSlop);
}

PillHitArea PillGeometry::hitArea(const PillShapeTarget& target, const PillScreen& screen) {
    const Rect g = hitRect(target.frame);
    // A form that is not an island, or a screen without a housing, has a single grown rectangle as
    // its hit area.
    if (!target.island || !screen.notch)
        return {{g}};
    const Rect& notch = *screen.notch;
    // Below the menu band the grown shape counts; within it only the housing's column, which
    // reaches past the top edge so that a pointer pushed against the edge still finds it.
    const double band = std::min(screen.visibleFrame.maxY(), notch.minY());
    PillHitArea area;
    // The grown shape adds a rectangle only when it reaches below the band.
    if (g.minY() < band)
        area.rects.push_back(withOrigin(g.minX(), g.minY(), {g.width(), band - g.minY()}));
    // The column always reaches at least hitSlop above the display's top edge, even when the grown
    // shape stops lower.
    const double top = std::max(g.maxY(), screen.frame.maxY() + hitSlop);
    area.rects.push_back(withOrigin(notch.minX(), band, {notch.width(), top - band}));
    return area;
}

std::vector<PillGhost> PillGeometry::ghosts(const PillScreen& screen) {
    std::vector<PillGhost> ghosts;
    for (PillSpot spot : allCases<PillSpot>())
        ghosts.push_back({spot, target(PillStage::hover(), spot, screen)});
    return ghosts;
}

std::optional<PillSpot> PillGeometry::nearestSpot(Point pointer,
                                                  const std::vector<SpotCentre>& ghosts,
                                                  std::optional<PillSpot> previous,
                                                  double hysteresis) {
    // With no candidates there is no spot to choose.
    if (ghosts.empty())
        return std::nullopt;
    const SpotCentre* best = &ghosts.front();
    double bestDistance = PillRects::distance(pointer, best->centre);
    for (const SpotCentre& ghost : ghosts) {
        const double d = PillRects::distance(pointer, ghost.centre);
        // The strict comparison keeps the earlier spot on a tie.
        if (d < bestDistance) {
            best = &ghost;
            bestDistance = d;
        }
    }
    // A previous spot that no longer has a ghost cannot be kept.
    if (!previous || *previous == best->spot)
        return best->spot;
    const auto kept = std::find_if(ghosts.begin(), ghosts.end(), [&](const SpotCentre& ghost) {
        return ghost.spot == *previous;
    });
    if (kept == ghosts.end())
        return best->spot;
    // The previous spot keeps the pill while it is nearly as near, so that a pointer halfway
    // between two spots does not make the highlight flicker.
    if (PillRects::distance(pointer, kept->centre) - hysteresis < bestDistance)
        return previous;
    return best->spot;
}

Point PillGeometry::clampDrag(Point centre, Size size, const Rect& screen) {
    // The lower bound wins when the pill is larger than the span it may move in.
    auto clamp = [](double value, double low, double high) {
        // If high is below low, the upper bound becomes low. For example, on a screen from 0 to
        // 100, a 200-wide pill with a 40 overshoot has low 60 and high 40, so the centre goes to
        // 60.
        return std::min(std::max(value, low), std::max(low, high));
    };
    const double ox = dragOvershoot.width, oy = dragOvershoot.height;
    return {
        clamp(centre.x, screen.minX() - ox + size.width / 2, screen.maxX() + ox - size.width / 2),
        clamp(centre.y, screen.minY() - oy + size.height / 2,
              screen.maxY() + oy - size.height / 2)};
}

Point PillGeometry::magnetPoint(Point pointer, Point grab, Size grabbed, const Rect& screen) {
    // The centre is shifted so the grabbed point stays under the pointer: a grab at x 0.25 on a
    // 64-wide form puts the centre 16 to the right of the pointer.
    return clampDrag(
        {pointer.x + (0.5 - grab.x) * grabbed.width, pointer.y + (0.5 - grab.y) * grabbed.height},
        grabbed, screen);
}

Rect PillGeometry::draggedFrame(Point pointer, Point grab, Size size, const Rect& screen) {
    return PillRects::centredOn(magnetPoint(pointer, grab, size, screen), size);
}

Point PillGeometry::grabFraction(Point p, const Rect& rect) {
    auto fraction = [](double value, double origin, double length) {
        // An empty or negative length gives the middle, 0.5, instead of dividing by zero.
        return length > 0 ? std::clamp((value - origin) / length, 0.0, 1.0) : 0.5;
    };
    return {fraction(p.x, rect.minX(), rect.width()), fraction(p.y, rect.minY(), rect.height())};
}

Rect PillGeometry::grabbedShape(PillSpot spot, const PillScreen& screen, double hoverWidth) {
    const Rect hover = target(PillStage::hover(), spot, screen).frame;
    // Off the island, the grabbed shape is simply the hover frame.
    if (!isIsland(spot, screen))
        return hover;
    // Off the island the grabbed form is the hint alone, without the housing above it.
    return withOrigin(hover.midX() - hoverWidth / 2, hover.maxY() - hoverHeight,
                      {hoverWidth, hoverHeight});
}

Size PillGeometry::liftedSize(std::optional<PillSpot> spot, const PillScreen& screen,
                              double hoverWidth) {
    // With no spot, the lifted form is the flat hover size.
    if (!spot)
        return micHoverSize;
    if (isIsland(*spot, screen))
        return {hoverWidth, hoverHeight};
    return micHover(isSide(*spot));
}

Point PillGeometry::micCentre(const Rect& rect) {
    return PillRects::centre(rect);
}

bool PillGeometry::isOnStop(Point p, const Rect& stop) {
    // The corners of the square lie beyond the drawn disc, and a click there is a click beside it.
    return PillRects::distance(p, PillRects::centre(stop)) <= stop.size.width / 2;
}

bool PillGeometry::isOnMic(Point p, const Rect& hover) {
    // The mic is hit within micSize / 2, 16 points, of the hover frame's centre.
    return PillRects::distance(p, micCentre(hover)) <= PillMicMetrics::micSize / 2;
}

double PillGeometry::hoverWidth(std::string_view lead, std::string_view key,
                                const PillMeasure& measure) {
    using namespace PillHoverMetrics;
    const double content = measure(lead, leadSize, leadWeight, false) + 2 * padding + keyGap +
                           2 * keyPadding + measure(key, keySize, keyWeight, false);
    // The width is rounded up to an even number, so half of it is whole: content of 211.3 gives 2
    // × ceil(105.65) = 212, and it is never below 204.
    return std::max(2 * std::ceil(content / 2), hoverMinWidth);
}

double PillGeometry::bubbleWidth(std::string_view lead, std::string_view key,
                                 const PillMeasure& measure) {
    using namespace PillHoverMetrics;
    const double text =
        measure(lead, PillBubbleMetrics::textSize, PillBubbleMetrics::textWeight, false);
    // The bubble uses its own text size and padding, but the same key-cap metrics as the hover
    // hint.
    return std::ceil(text + 2 * PillBubbleMetrics::padding + PillBubbleMetrics::gap +
                     2 * keyPadding + measure(key, keySize, keyWeight, false));
}

PillBubblePlacement PillGeometry::bubblePlacement(PillSpot spot) {
    // Side columns put the bubble towards the screen's middle. In the centre column a top spot
    // gets the bubble below, and any other spot gets it above.
    switch (column(spot)) {
    case PillSpotColumn::left:
        return PillBubblePlacement::right;
    case PillSpotColumn::right:
        return PillBubblePlacement::left;
    case PillSpotColumn::center:
        break;
    }
    return row(spot) == PillSpotRow::top ? PillBubblePlacement::below : PillBubblePlacement::above;
}

Rect PillGeometry::bubbleFrame(const Rect& pill, PillSpot spot, double width) {
    using namespace PillBubbleMetrics;
    const Size size{width, height};
    // Both offsets are rounded to whole points so the bubble lines up with the rounded pill frame.
    const double besideY = std::round(pill.midY() - height / 2);
    const double centredX = std::round(pill.midX() - width / 2);
    switch (bubblePlacement(spot)) {
    case PillBubblePlacement::left:
        return withOrigin(pill.minX() - gapToPill - width, besideY, size);
    case PillBubblePlacement::right:
        return withOrigin(pill.maxX() + gapToPill, besideY, size);
    case PillBubblePlacement::above:
        // With y up, above starts at the pill's maxY and below ends gapToPill under its minY.
        return withOrigin(centredX, pill.maxY() + gapToPill, size);
    case PillBubblePlacement::below:
        return withOrigin(centredX, pill.minY() - gapToPill - height, size);
    }
    return withOrigin(centredX, pill.maxY() + gapToPill, size);
}

PillVector PillGeometry::bubbleSlide(PillSpot spot) {
    constexpr double slide = PillBubbleMetrics::slide;
    switch (bubblePlacement(spot)) {
    case PillBubblePlacement::right:
        // Each slide points from the bubble back towards the pill: a bubble on the right moves
        // left by 6.
        return {-slide, 0};
    case PillBubblePlacement::left:
        return {slide, 0};
    case PillBubblePlacement::below:
        return {0, slide};
    case PillBubblePlacement::above:
        return {0, -slide};
    }
    return {};
}

} // namespace talverin
