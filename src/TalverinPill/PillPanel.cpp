/*
 * Drives the pill overlay from dictation states and user settings: it turns each state into a
 * face, picks a screen and runs timelines of steps, applying each step to the shared model, while
 * the window driver places, shows and times the window. Every run takes a new sequence number, so
 * steps still waiting from an older run do nothing; callbacks also check an alive token that the
 * destructor ends. Each applied step sets the stage, shape target, opacity, scale and content,
 * then refreshes the decoration (rest label, hint bubble, mic hover) and the mouse handling.
 * Screen changes, spot snaps and the idle bar setting all come back through place, run or
 * updateDecoration.
 */
#include "TalverinPill/PillPanel.h"

#include "TalverinPill/PillBars.h"
#include "TalverinPill/PillGeometry.h"
#include "TalverinPill/PillPlacement.h"
#include "TalverinPill/PillTimeline.h"

#include <utility>

namespace talverin {
namespace {

using Kind = PillStage::Kind;

// The screen the pill stands on when the system reports none at all.
constexpr Rect standByFrame{{0, 0}, {1440, 900}};

// Outcomes are said at once; the states that last while a dictation runs wait their turn.
PillAnnouncePriority priorityOf(PillState::Kind kind) {
    // Every kind not listed, such as listening or hands-free, is normal.
    switch (kind) {
    case PillState::Kind::inserted:
    case PillState::Kind::learned:
    case PillState::Kind::refused:
    case PillState::Kind::copied:
    case PillState::Kind::offline:
    case PillState::Kind::silence:
    case PillState::Kind::limit:
        return PillAnnouncePriority::high;
    default:
        return PillAnnouncePriority::normal;
    }
}

// A step without a spring moves the shape instantly.
std::optional<PillAnim> springOf(const std::optional<PillMetrics::Spring>& spring) {
    return spring ? std::optional(PillAnim::spring(*spring)) : std::nullopt;
}

} // namespace

// Widths are measured before the callbacks are installed, since the hover and bubble content use
// them.
PillPanel::PillPanel(std::shared_ptr<PillModel> model, std::shared_ptr<PillWindowDriver> driver,
                     PillLang lang, PillMeasure measure)
    : m_model(std::move(model)), m_driver(std::move(driver)), m_measure(std::move(measure)),
      m_lang(lang), m_copy(lang) {
    measureWidths();
    installCallbacks();
}

PillPanel::~PillPanel() {
    m_alive.end();
}

void PillPanel::installCallbacks() {
    // The stop button only counts while hands-free.
    m_model->onStop = [alive = m_alive.token(), this] {
        if (alive && m_state.kind() == PillState::Kind::handsFree && onStop)
            onStop();
    };
    // A rest press is ignored while a press is under way or when the pill cannot rest; it ends
    // pending dwell and grace before reporting the click.
    m_model->onRestPress = [alive = m_alive.token(), this] {
        if (!alive || m_press || !canRest())
            return;
        cancelDwell();
        cancelGrace();
        if (onClick)
            onClick();
    };
    m_driver->onScreensChanged = [alive = m_alive.token(), this] {
        if (alive)
            screensChanged();
    };
    // Once the panel is gone, mouse events report as not handled.
    m_driver->onMouse = [alive = m_alive.token(), this](const PillMouseEvent& event) {
        return alive && mouse(event);
    };
}

void PillPanel::setMicrophoneName(std::optional<std::string> name) {
    m_microphoneName = std::move(name);
}

void PillPanel::setMicrophoneMenu(PillMicrophoneMenu menu) {
    m_microphoneMenu = std::move(menu);
}

std::optional<Rect> PillPanel::screenFrame() const {
    return m_screen ? std::optional(m_screen->visibleFrame) : std::nullopt;
}

// Nothing is occupied while the window is hidden or no screen is known.
std::optional<Rect> PillPanel::occupiedFrame() const {
    if (!m_screen || !m_driver->isVisible())
        return std::nullopt;
    return PillGeometry::homeRoom(m_spot, *m_screen);
}

std::optional<Rect> PillPanel::screenFrame(const Rect& forWindow) const {
    return PillPlacement::visibleFrame(std::optional(forWindow), m_driver->screens());
}

// The lookup may outlive the panel; after that it answers none.
std::function<std::optional<Rect>(const Rect&)> PillPanel::screenFrameLookup() const {
    return [alive = m_alive.token(), this](const Rect& forWindow) -> std::optional<Rect> {
        if (!alive)
            return std::nullopt;
        return screenFrame(forWindow);
    };
}

bool PillPanel::isIsland() const {
    return m_screen && PillGeometry::isIsland(m_spot, *m_screen);
}

// Falls back to the first screen, then to a synthetic id-0 screen of standByFrame when the system
// lists none.
PillScreen PillPanel::pointerScreen() const {
    const auto screens = m_driver->screens();
    if (auto under = PillPlacement::screen(m_driver->pointerLocation(), screens))
        return *under;
    if (!screens.empty())
        return screens.front();
    return {0, standByFrame, standByFrame, std::nullopt};
}

// A state that yields no face is ignored and leaves everything as it is; otherwise any drag,
// press, dwell and grace end first.
void PillPanel::show(const PillState& state, std::optional<Rect> screenFrame) {
    if (state.kind() == PillState::Kind::hidden) {
        hide();
        return;
    }
    auto face = PillFace::make(state, m_lang, m_microphoneName, m_measure);
    if (!face)
        return;
    endDrag(true);
    if (m_press)
        m_press->done = true;
    cancelDwell();
    cancelGrace();
    m_holding = false;

    const bool wasHidden = m_state.kind() == PillState::Kind::hidden;
    // The same key means only the payload changed, such as a ticking timer; coming from hidden,
    // having no face or a new key counts as a change.
    const bool changed = wasHidden || !m_face || m_face->key != face->key;
    const double oldWidth = m_face ? m_face->width : 0;
    m_state = state;
    m_face = std::move(face);
    const bool rm = reduceMotion();
    m_model->setReduceMotion(rm);

    // Levels are kept only while listening, starting from empty after a change; any other state
    // clears them.
    std::vector<float> levels;
    if (state.kind() == PillState::Kind::listening)
        levels = PillBars::push(state.level(), changed ? std::vector<float>{} : m_model->levels());
    if (levels != m_model->levels())
        m_model->setLevels(std::move(levels));

    chooseScreen(screenFrame);
    m_hovering = false;

    // From hidden the full show timeline runs; the same content updates in place with no
    // announcement; a new face in a pill stage animates the width change.
    if (wasHidden) {
        run(PillTimeline::show(m_face->width, m_stage, isIsland(), rm));
    } else if (!changed) {
        // The same content with a new payload: live words, a ticking timer.
        m_model->updateContent(*m_face);
        updateMouse();
        return;
    } else if (m_stage.kind() == Kind::pill) {
        run({PillTimeline::change(oldWidth, m_face->width, rm)});
    }
    // In a rest stage the steps still to come take the new face when they apply.
    updateMouse();
    announce(*m_face);
}

void PillPanel::announce(const PillFace& face) {
    if (face.announcement)
        m_driver->announce(*face.announcement, priorityOf(face.kind));
}

// With no frame asked for, a visible pill keeps its screen, otherwise it takes the pointer's. A
// frame that matches no known screen becomes a synthetic id-0 screen of that frame, and only an
// actual change re-places a visible window.
void PillPanel::chooseScreen(const std::optional<Rect>& screenFrame) {
    PillScreen chosen;
    if (!screenFrame) {
        if (m_driver->isVisible() && m_screen)
            return;
        chosen = pointerScreen();
    } else if (auto matching = PillPlacement::screen(*screenFrame, m_driver->screens())) {
        chosen = *matching;
    } else {
        chosen = {0, *screenFrame, *screenFrame, std::nullopt};
    }
    // A screen chosen for this dictation outranks the one a display took away.
    m_displacedFrom.reset();
    if (m_screen == chosen)
        return;
    m_screen = chosen;
    if (m_driver->isVisible())
        place();
}

// A second hide does nothing; the hide timeline depends on whether the idle bar shows and on the
// island form.
void PillPanel::hide() {
    if (m_state.kind() == PillState::Kind::hidden)
        return;
    m_state = PillState::hidden();
    m_face.reset();
    if (!m_model->levels().empty())
        m_model->setLevels({});
    run(PillTimeline::hide(m_showsIdleBar, isIsland(), reduceMotion()));
    updateMouse();
}

// Steps due at 0 or earlier apply at once; the rest are scheduled and apply only if no later run
// has started by then.
void PillPanel::run(const std::vector<PillStep>& steps) {
    const std::int64_t token = ++m_sequence;
    for (const PillStep& step : steps) {
        if (step.at <= 0) {
            apply(step);
            continue;
        }
        m_driver->after(step.at, [alive = m_alive.token(), this, token, step] {
            if (alive && m_sequence == token)
                apply(step);
        });
    }
}

void PillPanel::apply(const PillStep& step) {
    // 1. A state pill always takes the width of the face shown now, which may have changed
    //    since its list was started.
    PillStage stage = step.stage;
    if (stage.kind() == Kind::pill && m_face)
        stage = PillStage::pill(m_face->width);
    // A step may run before any screen was chosen.
    if (!m_screen)
        m_screen = pointerScreen();
    const bool rm = reduceMotion();
    m_model->setReduceMotion(rm);

    // 2. The first visible step brings the window in.
    if (step.opacity > 0 && !m_driver->isVisible()) {
        place();
        m_driver->layout();
        m_driver->orderFront();
        m_driver->startMonitors();
    }

    // 3. The shape.
    m_stage = stage;
    m_model->setAlign(
        PillGeometry::contentAlign(m_spot, !m_drag && isIsland(), m_drag.has_value()));
    const PillShapeTarget target = PillGeometry::target(m_stage, m_spot, *m_screen);
    // Under reduce motion everything jumps and the scale is forced to 1.
    if (rm) {
        m_model->move(target, std::nullopt);
        m_model->setOpacity(step.opacity, std::nullopt);
        m_model->setScale(1, std::nullopt);
    } else {
        m_model->move(target, springOf(step.spring));
        m_model->setOpacity(step.opacity, step.fade ? std::optional(PillAnim::fade(*step.fade, 0))
                                                    : std::nullopt);
        m_model->setScale(step.scale, springOf(step.scaleSpring));
    }

    // 4. The content.
    applyContent(step.content);

    // 5. A pill that went away leaves the screen once its last animation has run, unless
    //    something newer came in the meantime.
    if (m_stage.kind() == Kind::none) {
        const std::int64_t token = m_sequence;
        // The time from this step to the end of its own animations: a duration of 0.6 for a step
        // at 0.2 waits 0.4, then 0.05 more.
        const double wait = rm ? 0 : PillTimeline::duration({step}) - step.at;
        if (wait <= 0) {
            orderOutIfGone(token);
        } else {
            m_driver->after(wait + 0.05, [alive = m_alive.token(), this, token] {
                if (alive)
                    orderOutIfGone(token);
            });
        }
    }
    updateDecoration();
    updateMouse();
}

// keep leaves the layers as they are; a state step with no face adds nothing.
void PillPanel::applyContent(const PillStep::Content& content) {
    const double delay = reduceMotion() ? 0 : content.delay();
    switch (content.kind()) {
    case PillStep::Content::Kind::state:
        if (m_face)
            m_model->startContent(PillContentLayer::Kind::state(*m_face), delay);
        break;
    case PillStep::Content::Kind::hover:
        m_model->startContent(hoverContent(m_spot), delay);
        break;
    case PillStep::Content::Kind::out:
        m_model->clearContent();
        break;
    case PillStep::Content::Kind::keep:
        break;
    }
}

// Leaves only if no newer run started, the stage is still none, the state still hidden and no
// overlay is up; content is cleared once the window is out.
void PillPanel::orderOutIfGone(std::int64_t token) {
    if (m_sequence != token || m_stage.kind() != Kind::none ||
        m_state.kind() != PillState::Kind::hidden || m_overlay)
        return;
    m_driver->orderOut();
    m_driver->stopMonitors();
    m_model->clearContent();
}

// The window covers the whole screen while the overlay is up, otherwise the spot's home box. The
// grab is settled before the move, since move places the target around the grab point.
void PillPanel::place() {
    if (!m_screen)
        return;
    const Rect frame = m_overlay ? m_screen->frame : PillGeometry::homeBox(m_spot, *m_screen);
    if (m_model->window() != frame)
        m_model->setWindow(frame);
    m_model->setAlign(
        PillGeometry::contentAlign(m_spot, !m_drag && isIsland(), m_drag.has_value()));
    m_model->settleGrab();
    m_model->move(PillGeometry::target(m_stage, m_spot, *m_screen), std::nullopt);
    if (m_driver->frame() != frame)
        m_driver->setFrame(frame);
    m_driver->layout();
    if (m_driver->isVisible())
        m_driver->display();
    updateDecoration();
}

// Like place, but for a frame the caller gives, leaving shape and alignment alone.
void PillPanel::setWindowRect(const Rect& frame) {
    if (m_model->window() != frame)
        m_model->setWindow(frame);
    if (m_driver->frame() != frame)
        m_driver->setFrame(frame);
    m_driver->layout();
    if (m_driver->isVisible())
        m_driver->display();
}

void PillPanel::screensChanged() {
    endDrag(true);
    if (!m_screen)
        return;
    const auto screens = m_driver->screens();
    auto withId = [&](std::uint32_t id) {
        return std::find_if(screens.begin(), screens.end(),
                            [&](const PillScreen& s) { return s.id == id; });
    };
    // A display that went away and came back takes its pill back: it went only because it
    // had to, and a monitor that sleeps and wakes must not leave it behind on another one.
    if (const auto back = m_displacedFrom ? withId(*m_displacedFrom) : screens.end();
        back != screens.end()) {
        m_screen = *back;
        m_displacedFrom.reset();
    } else if (const auto same = withId(m_screen->id); same != screens.end()) {
        m_screen = *same;
    } else {
        // Synthetic displays have no id to know them again by.
        if (!m_displacedFrom && m_screen->id != 0)
            m_displacedFrom = m_screen->id;
        m_screen = pointerScreen();
    }
    // A hidden window only records the new screen; a later visible step places it.
    if (!m_driver->isVisible())
        return;
    const bool droppedSnap = m_snapping;
    if (m_snapping) {
        // The snap was aiming at a frame of the old arrangement.
        ++m_snapToken;
        m_snapping = false;
        m_overlay = false;
        if (!m_model->ghosts().empty())
            m_model->setGhosts({});
        m_model->setHot(std::nullopt, false);
    }
    // The hover content is refreshed because the island form can differ on the new screen.
    if (m_stage.kind() == Kind::hover && !m_drag)
        refreshHover();
    place();
    updateMouse();
    // The snap's end would have let a pill that went away under the overlay leave the screen:
    // with the snap dropped, that happens here.
    if (droppedSnap)
        leaveIfGone();
}

void PillPanel::leaveIfGone() {
    // A pill that went away while a snap held the overlay up still has to leave the screen:
    // its own order-out found the overlay up and stood aside.
    if (m_state.kind() == PillState::Kind::hidden && m_stage.kind() == Kind::none)
        orderOutIfGone(m_sequence);
}

// showRest keeps the current layer when it already holds this content.
void PillPanel::refreshHover() {
    m_model->showRest(hoverContent(m_spot), reduceMotion() ? 0 : PillTimeline::hoverContentDelay);
}

void PillPanel::setShowsIdleBar(bool shows) {
    if (shows == m_showsIdleBar)
        return;
    m_showsIdleBar = shows;
    idleBarChanged(shows);
}

// Turning the bar off ends any drag. Only a hidden pill is reshaped: from none the bar comes in
// when on, bar or hover leave when off, a drop reruns the hide to end in the new form, and a state
// pill is left alone.
void PillPanel::idleBarChanged(bool on) {
    if (!on)
        endDrag(true);
    if (m_state.kind() != PillState::Kind::hidden)
        return;
    const bool rm = reduceMotion();
    switch (m_stage.kind()) {
    case Kind::none:
        if (on)
            run({PillTimeline::idleBar(true, rm)});
        break;
    case Kind::bar:
    case Kind::hover:
        if (!on) {
            cancelDwell();
            cancelGrace();
            m_hovering = false;
            run({PillTimeline::idleBar(false, rm)});
        }
        break;
    case Kind::drop:
        // A hide is on its way down: it ends in the form the setting now asks for.
        run(PillTimeline::hide(m_showsIdleBar, isIsland(), rm));
        break;
    case Kind::pill:
        break;
    }
    updateDecoration();
    updateMouse();
}

void PillPanel::setHoldKey(HoldKey key) {
    if (key == m_holdKey)
        return;
    m_holdKey = key;
    holdKeyChanged();
}

// Widths are measured again first, because the hover layer and bubble take them.
void PillPanel::holdKeyChanged() {
    measureWidths();
    m_model->updateHover(std::string(m_copy.hoverLead()), m_copy.hoverKey(m_holdKey), m_hoverWidth);
    updateDecoration();
}

void PillPanel::measureWidths() {
    const std::string key = m_copy.hoverKey(m_holdKey);
    m_hoverWidth = PillGeometry::hoverWidth(m_copy.hoverLead(), key, m_measure);
    m_bubbleWidth = PillGeometry::bubbleWidth(m_copy.hoverLead(), key, m_measure);
}

// Any drag ends. While hidden or without a screen, only the spot is recorded; animated, the
// overlay goes up and the shape springs to the new target during a snap, otherwise place jumps
// there.
void PillPanel::setSpot(PillSpot spot, bool animated) {
    if (spot == m_spot)
        return;
    endDrag(true);
    m_spot = spot;
    if (!m_screen || !m_driver->isVisible())
        return;
    if (m_stage.kind() == Kind::hover)
        refreshHover();
    if (animated && !reduceMotion()) {
        turnOverlayOn();
        m_model->setAlign(PillGeometry::contentAlign(m_spot, isIsland(), false));
        m_model->move(PillGeometry::target(m_stage, m_spot, *m_screen),
                      PillAnim::spring(PillMetrics::snap));
        startSnap();
    } else {
        place();
    }
    updateDecoration();
    updateMouse();
}

// Starting to hold cancels dwell, grace and any press, and a hidden pill's hover rest goes back
// out.
void PillPanel::setHolding(bool holding) {
    if (holding == m_holding)
        return;
    m_holding = holding;
    if (holding) {
        cancelDwell();
        cancelGrace();
        if (m_press)
            m_press->done = true;
        if (m_state.kind() == PillState::Kind::hidden && !m_drag) {
            m_hovering = false;
            if (m_stage.kind() == Kind::hover)
                run({PillTimeline::hoverOut(reduceMotion())});
        }
    }
    updateDecoration();
    updateMouse();
}

void PillPanel::setDragEnabled(bool enabled) {
    if (enabled == m_dragEnabled)
        return;
    m_dragEnabled = enabled;
    if (!enabled)
        endDrag(true);
}

void PillPanel::cancelDrag() {
    endDrag(true);
}

// Does nothing unless a dwell is pending; the token moves on with each cancel.
void PillPanel::cancelDwell() {
    if (!m_dwellPending)
        return;
    m_dwellPending = false;
    ++m_dwellToken;
}

void PillPanel::cancelGrace() {
    if (!m_gracePending)
        return;
    m_gracePending = false;
    ++m_graceToken;
}

// An island spot shows the hold hint; any other shows the mic button, upright on a side spot.
PillContentLayer::Kind PillPanel::hoverContent(PillSpot spot) const {
    if (m_screen && PillGeometry::isIsland(spot, *m_screen))
        return PillContentLayer::Kind::hover(std::string(m_copy.hoverLead()),
                                             m_copy.hoverKey(m_holdKey), m_hoverWidth);
    return PillContentLayer::Kind::mic(std::string(m_copy.micButton()), PillGeometry::isSide(spot));
}

// No bubble without a screen or for an island; its frame is set off the spot's hover frame.
std::optional<PillBubble> PillPanel::bubble() const {
    if (!m_screen || isIsland())
        return std::nullopt;
    const Rect hover = PillGeometry::target(PillStage::hover(), m_spot, *m_screen).frame;
    return PillBubble{PillGeometry::bubbleFrame(hover, m_spot, m_bubbleWidth),
                      std::string(m_copy.hoverLead()), m_copy.hoverKey(m_holdKey),
                      PillGeometry::bubbleSlide(m_spot)};
}

void PillPanel::updateDecoration() {
    // A screen reader finds the resting pill as the button it is; a pill on its way in or out
    // is no button.
    const bool rests = m_state.kind() == PillState::Kind::hidden && !m_drag &&
                       (m_stage.kind() == Kind::bar || m_stage.kind() == Kind::hover);
    m_model->restLabel = rests ? std::string(m_copy.micButton()) : std::string();
    // The bubble shows only for a hidden pill in hover with the pointer over it, not an island,
    // not dragging or snapping, and with the window visible.
    const bool show = m_state.kind() == PillState::Kind::hidden && m_stage.kind() == Kind::hover &&
                      m_hovering && !isIsland() && !m_drag && !m_snapping && m_driver->isVisible();
    if (const auto hint = bubble()) {
        // While the grace runs the bubble does not come back: the pointer has left the pill.
        if (show && (m_model->bubbleVisible() || !m_gracePending)) {
            m_model->setBubble(*hint);
            m_model->showBubble(true);
        } else {
            // A hidden bubble takes the new hint so it comes back right; a visible one keeps its
            // content while it fades out.
            if (!m_model->bubbleVisible())
                m_model->setBubble(*hint);
            m_model->showBubble(false);
        }
    } else {
        m_model->showBubble(false);
    }
    // The mic is hot only under the same conditions as the bubble and with the pointer on the mic
    // within the hover frame.
    bool micHot = false;
    if (show) {
        const Rect hover = PillGeometry::target(PillStage::hover(), m_spot, *m_screen).frame;
        micHot = PillGeometry::isOnMic(m_driver->pointerLocation(), hover);
    }
    m_model->setMicHot(micHot, true);
}

} // namespace talverin
