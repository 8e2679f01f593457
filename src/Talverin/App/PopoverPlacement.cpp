/*
 * Places the popover centred under a point and clamped into the work area. If that frame covers
 * the pill, it tries four sides and keeps the least covered, then the shortest move.
 */
#include "Talverin/App/PopoverPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talverin::PopoverPlacement {

namespace {

X11Rect keptInside(X11Rect rect, const std::optional<X11Rect>& area) {
    if (!area || area->width <= 0)
        return rect;
    // With area x 0 and width 100, a rect 150 wide gets the range 0 to 0 and sits at the left
    // edge.
    rect.x = std::clamp(rect.x, area->x, std::max(area->x, area->x + area->width - rect.width));
    rect.y = std::clamp(rect.y, area->y, std::max(area->y, area->y + area->height - rect.height));
    return rect;
}

double overlap(const X11Rect& a, const X11Rect& b) {
    const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Disjoint or edge-touching rectangles count as zero.
    return width > 0 && height > 0 ? width * height : 0;
}

double distance(const X11Rect& a, const X11Rect& b) {
    // Measures the move of the top-left corner.
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

X11Rect place(X11Point point, Size size, std::optional<X11Rect> workArea,
              std::optional<X11Rect> keepClear) {
    const X11Rect wanted =
        keptInside({point.x - size.width / 2, point.y, size.width, size.height}, workArea);
    if (!keepClear || overlap(wanted, *keepClear) == 0)
        return wanted;
    const X11Rect& pill = *keepClear;
    const X11Rect ways[] = {
        {wanted.x, pill.y - size.height, size.width, size.height}, // above
        {wanted.x, pill.y + pill.height, size.width, size.height}, // below
        {pill.x - size.width, wanted.y, size.width, size.height},  // to the left
        {pill.x + pill.width, wanted.y, size.width, size.height},  // to the right
    };
    // The least covered first, then the shortest move.
    X11Rect best = wanted;
    double bestOverlap = overlap(wanted, pill);
    // Starting at 0 means a side covering as much as the unmoved frame never wins.
    double bestDistance = 0;
    for (const X11Rect& way : ways) {
        const X11Rect candidate = keptInside(way, workArea);
        const double covered = overlap(candidate, pill);
        const double moved = distance(candidate, wanted);
        // On an exact tie, the earlier side in the order above, below, left, right stays.
        if (covered < bestOverlap || (covered == bestOverlap && moved < bestDistance)) {
            best = candidate;
            bestOverlap = covered;
            bestDistance = moved;
        }
    }
    return best;
}

} // namespace talverin::PopoverPlacement
