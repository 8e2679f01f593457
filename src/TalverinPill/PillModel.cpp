/*
 * Holds the overlay's observable state (window, shape values, content layers, ghosts, bubble, hot
 * spots), each stored beside the animation meant to carry it to its new value. Every mutation
 * calls willChange before writing, so an observer set in onWillChange still sees the old values.
 * Each change's animation goes through anim, which records the name and request in a bounded log
 * and drops the animation under reduce motion. write joins these for plain values, and content is
 * a list of layers with increasing ids, where starting a layer replaces the whole list.
 */
#include "TalverinPill/PillModel.h"

#include "TalverinPill/PillTimeline.h"

namespace talverin {

// Runs the observer, if one is set; every setter calls it before touching a field.
void PillModel::willChange() {
    if (onWillChange)
        onWillChange();
}

// Logs every request, even one reduce motion then cancels. Only the newest logLimit entries stay:
// with a limit of 3 and a fourth entry, the oldest is erased.
std::optional<PillAnim> PillModel::anim(std::string_view name, std::optional<PillAnim> requested) {
    m_log.push_back({std::string(name), requested});
    if (m_log.size() > logLimit)
        m_log.erase(m_log.begin(), m_log.end() - logLimit);
    // Under reduce motion every change is stored with no animation, so it jumps.
    if (m_reduceMotion)
        return std::nullopt;
    return requested;
}

// An equal value changes nothing, not even the log. Otherwise the animation is resolved first and
// stored before the value, so the two are in place together.
template <typename T>
void PillModel::write(T& value, T newValue, std::optional<PillAnim>& animation,
                      std::string_view name, std::optional<PillAnim> requested) {
    if (value == newValue)
        return;
    const auto stored = anim(name, requested);
    willChange();
    animation = stored;
    value = std::move(newValue);
}

// These setters notify even for an unchanged value; the panel compares before setWindow, setLevels
// and setGhosts.
void PillModel::setWindow(const Rect& window) {
    willChange();
    m_window = window;
}

void PillModel::setLevels(std::vector<float> levels) {
    willChange();
    m_levels = std::move(levels);
}

void PillModel::setGhosts(std::vector<PillGhost> ghosts) {
    willChange();
    m_ghosts = std::move(ghosts);
}

void PillModel::setReduceMotion(bool reduceMotion) {
    willChange();
    m_reduceMotion = reduceMotion;
}

// Position and look take the same animation, so frame and size move together. The centre is the
// point at the grab fractions of the target frame: grab x 0.5 on a frame at x 100, 200 wide, gives
// centre x 100 + 0.5 * 200 = 200. island maps to islandness 1 or 0.
void PillModel::move(const PillShapeTarget& to, std::optional<PillAnim> requested) {
    const auto stored = anim("shape", requested);
    willChange();
    m_shape.moveAnim = stored;
    m_shape.lookAnim = stored;
    const Rect& frame = to.frame;
    m_shape.centre = {frame.minX() + m_shape.grab.x * frame.width(),
                      frame.minY() + m_shape.grab.y * frame.height()};
    m_shape.look = {frame.size, to.topRadius, to.bottomRadius, to.island ? 1.0 : 0.0};
}

void PillModel::setOpacity(double value, std::optional<PillAnim> requested) {
    write(m_shape.opacity, value, m_shape.opacityAnim, "opacity", requested);
}

void PillModel::setScale(double value, std::optional<PillAnim> requested) {
    write(m_shape.scale, value, m_shape.scaleAnim, "scale", requested);
}

void PillModel::setLift(double value, std::optional<PillAnim> requested) {
    write(m_shape.lift, value, m_shape.liftAnim, "lift", requested);
}

void PillModel::setCentre(Point centre, std::optional<PillAnim> anim) {
    write(m_shape.centre, centre, m_shape.moveAnim, "centre", anim);
}

void PillModel::setLook(const PillLook& look, std::optional<PillAnim> anim) {
    write(m_shape.look, look, m_shape.lookAnim, "look", anim);
}

// A grab change is logged but never animates.
void PillModel::setGrab(Point grab) {
    if (grab == m_shape.grab)
        return;
    anim("grab", std::nullopt);
    willChange();
    m_shape.grab = grab;
}

// Puts the grab back in the middle without moving the shape: the frame is read while the old grab
// still applies, then the centre is set to that frame's middle, instantly.
void PillModel::settleGrab() {
    constexpr Point middle{0.5, 0.5};
    if (m_shape.grab == middle)
        return;
    anim("grab", std::nullopt);
    const auto stored = anim("centre", std::nullopt);
    willChange();
    const Rect frame = m_shape.frame();
    m_shape.moveAnim = stored;
    m_shape.grab = middle;
    m_shape.centre = {frame.midX(), frame.midY()};
}

void PillModel::setAlign(PillContentAlign align) {
    if (align == m_align)
        return;
    willChange();
    m_align = align;
}

// With animated false the colour change is instant.
void PillModel::setHot(std::optional<PillSpot> spot, bool animated) {
    write(m_hot, spot, m_hotAnim, "hot",
          animated ? std::optional(PillAnim::colour()) : std::nullopt);
}

void PillModel::setMicHot(bool hot, bool animated) {
    write(m_micHot, hot, m_micAnim, "mic",
          animated ? std::optional(PillAnim::colour()) : std::nullopt);
}

void PillModel::showGhosts(bool visible) {
    write(m_ghostsVisible, visible, m_ghostsAnim, "ghostsVisible",
          PillAnim::fade(visible ? PillFade::fadeIn : PillFade::fadeOut, 0));
}

// The bubble fades in only after PillTimeline::bubbleDelay but leaves at once.
void PillModel::showBubble(bool visible) {
    write(m_bubbleVisible, visible, m_bubbleAnim, "bubble",
          visible ? PillAnim::fade(PillFade::fadeIn, PillTimeline::bubbleDelay)
                  : PillAnim::fade(PillFade::fadeOut, 0));
}

void PillModel::setBubble(const PillBubble& bubble) {
    if (m_bubble == bubble)
        return;
    willChange();
    m_bubble = bubble;
}

// An empty list changes nothing and logs nothing.
void PillModel::clearContent() {
    if (m_layers.empty())
        return;
    anim("content", PillAnim::fade(PillFade::fadeOut, 0));
    willChange();
    m_layers.clear();
}

// Each layer gets a fresh id, which the views use to look up its cross-fade opacity; afterwards
// the list holds only this layer.
void PillModel::startLayer(PillContentLayer::Kind kind, double delay) {
    ++m_nextLayer;
    anim("content", PillAnim::fade(PillFade::fadeIn, delay));
    willChange();
    // Earlier layers leave at once; their fade-out is the views' removal transition.
    m_layers = {PillContentLayer{m_nextLayer, std::move(kind), delay}};
}

// Swaps the payload of an existing layer, keeping its id, so it does not fade in as a new layer;
// index must lie within the list.
void PillModel::replaceKind(std::size_t index, PillContentLayer::Kind kind) {
    anim("payload", std::nullopt);
    willChange();
    m_layers[index].kind = std::move(kind);
}

// When the top layer already holds the same content, an equal kind changes nothing and a differing
// one is updated in place; anything else starts a new layer.
void PillModel::showRest(PillContentLayer::Kind kind, double delay) {
    if (!m_layers.empty() && m_layers.back().kind.holdsSameContent(kind)) {
        if (m_layers.back().kind == kind)
            return;
        replaceKind(m_layers.size() - 1, std::move(kind));
        return;
    }
    startLayer(std::move(kind), delay);
}

void PillModel::startContent(PillContentLayer::Kind kind, double delay) {
    startLayer(std::move(kind), delay);
}

// Searches from the newest layer down for a face with the same key; an equal face changes nothing,
// and with no match nothing happens.
void PillModel::updateContent(const PillFace& face) {
    for (std::size_t i = m_layers.size(); i-- > 0;) {
        const PillFace* shown = m_layers[i].kind.asFace();
        if (!shown || shown->key != face.key)
            continue;
        if (*shown != face)
            replaceKind(i, PillContentLayer::Kind::state(face));
        return;
    }
}

// Only the newest hover layer is updated; with none the call does nothing.
void PillModel::updateHover(std::string lead, std::string key, double width) {
    for (std::size_t i = m_layers.size(); i-- > 0;) {
        if (m_layers[i].kind.asHover()) {
            replaceKind(i, PillContentLayer::Kind::hover(std::move(lead), std::move(key), width));
            return;
        }
    }
}

} // namespace talverin
