/*
 * Builds the running application at launch and wires its parts to each other: the settings bridge,
 * the history store, the platform services, the dictation controller, the pill, key capture, the
 * microphone test and the permission watch, each given callbacks that lead back here. Every
 * callback captures a token from m_alive and does nothing once the destructor has ended it. Most
 * of them reach members through this, so they must not run before applicationDidFinishLaunching
 * has made those members. Launch ends by starting the key tap, enabling the key tap poll and
 * choosing whether the onboarding opens. applicationWillTerminate removes the observers and
 * flushes history and the log once, then calls onTerminated.
 */
#include "Talverin/App/AppDelegate.h"

#include "Runtime/MainQueue.h"
#include "Talverin/App/Log.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinCore/WireFnAction.h"

namespace talverin {

namespace {

std::string stateName(Wire::PermissionState state) { return std::string(toString(state)); }

// The notices that take the session away, with the reason a running dictation is dropped for.
struct SuspendNotice {
    std::string_view name;
    SuspendReason reason;
};
// Each entry becomes one workspace observer in observeSuspend, and its callback keeps its own copy
// of the reason.
constexpr SuspendNotice suspendNotices[] = {
    {SystemNotification::willSleep, SuspendReason::sleep},
    {SystemNotification::sessionDidResignActive, SuspendReason::userSwitched},
    {SystemNotification::screenIsLocked, SuspendReason::screenLocked},
};

} // namespace

AppDelegate::AppDelegate(Environment environment) : m_env(std::move(environment)) {}

AppDelegate::~AppDelegate() {
    // Ending m_alive first makes every token captured by a callback false, so callbacks still held
    // by the windows, the services or queued jobs stop reaching this object; clearing
    // m_keyTapCheck does the same for the permission poll.
    m_alive.end();
    m_keyTapCheck = false;
    for (auto token : m_observers)
        m_env.workspace->removeObserver(token);
}

// Before launch there is no bridge yet, so callers get default settings.
Settings AppDelegate::settings() const { return m_bridge ? m_bridge->settings() : Settings(); }

void AppDelegate::applicationDidFinishLaunching() {
    // A second launch would build a second bridge and second services; a repeated call returns at
    // once.
    if (m_launched)
        return;
    m_launched = true;
    if (m_env.logSink)
        CoreLog::setSink(m_env.logSink);
    tlLog("Talverin " + m_env.version.value_or("dev") + " launched (" + m_env.system + ")");
    if (auto reason = m_env.windows->unavailableReason())
        tlLog("Windows: none (" + *reason + ")");

    m_history = std::make_shared<HistoryStore>(m_env.historyFile);
    m_bridge = std::make_unique<Bridge>(*m_env.defaults, m_history);
    // The consent flag starts from the stored setting before the services can ask it;
    // settingsChanged keeps it current afterwards.
    m_consent->set(m_bridge->settings().cloudConsent);

    // The consent reader holds only a weak pointer to the flag, so once the flag is gone it
    // answers false.
    std::weak_ptr<ConsentFlag> consent = m_consent;
    auto token = m_alive.token();
    auto live = m_env.makeServices(
        m_bridge->settings().holdKey,
        [consent] {
            auto flag = consent.lock();
            return flag && flag->get();
        },
        [this, token] {
            if (token)
                devicesChanged();
        });
    m_services = live.services;
    m_correctionWatch = live.correctionWatch;
    m_bridge->cloudConfigured = live.cloudConfigured;
    // The bridge keeps its own copyText unless the services bring one.
    if (live.copyText)
        m_bridge->copyText = live.copyText;

    // The status item's glyph rests until a dictation makes it active.
    m_glyph = std::make_unique<MenuBarGlyph>();
    m_glyph->pillState = live.pillState;
    m_glyph->reduceMotion = m_env.reduceMotion;
    // Captures the windows object by value, so the glyph draws without going through the delegate
    // or its token.
    m_glyph->apply = [windows = m_env.windows](const MenuBarIcon::Image& image) {
        windows->setStatusIcon(image);
    };

    m_env.windows->onQuit = [this, token] {
        if (token)
            applicationWillTerminate();
    };
    m_env.windows->onToggleLearning = [this, token] {
        if (token)
            toggleLearning();
    };
    m_env.windows->learningIsOn = [this, token] { return token && learningIsOn(); };
    m_env.windows->onOpenOnboarding = [this, token] {
        if (token)
            openOnboarding();
    };
    m_env.windows->onPopoverWillShow = [this, token] {
        if (!token)
            return;
        // With our own window in front (the onboarding, a popover reopened) there is no other
        // application for a dictation to go back to.
        auto front = m_env.frontApps->frontmost();
        if (front && front->pid == m_env.processID)
            front.reset();
        m_previousApp = front;
    };
    // Needs no token: it reaches only the notification center it captured.
    m_env.windows->onActivated = [center = m_env.appCenter] {
        center->post(SystemNotification::didBecomeActive);
    };
    m_env.windows->install(*m_bridge);
    m_env.defaults->remove(obsoleteCorrectionsKey);

    // The order matters where a step uses another's member: wirePill reads settings() from the
    // bridge built above, and onBusy in wireDictation reaches m_micTest, which only wireOnboarding
    // creates.
    wireBridge();
    wireDictation();
    wirePill();
    wireOnboarding();
    wirePermissions();

    const Settings current = settings();
    m_services->mic->setDeviceID(current.microphoneID);
    prewarmMic();
    m_services->liveDraft->prewarm(current.languages);

    // Whether the tap started is logged and also passed to the onboarding rule: without
    // Accessibility it does not run, and then the onboarding opens.
    const bool running = m_services->keyTap->start();
    const Wire::Permissions permissions = m_services->permissions->current();
    tlLog(std::string("Launch: key tap ") +
          (running ? "running" : "not running (no Accessibility)") + ", microphone " +
          stateName(permissions.microphone) + ", speech " + stateName(permissions.speech) +
          ", backend " + (live.cloudConfigured ? "configured" : "none") + ", history " +
          std::to_string(m_history->items().size()) + " items");

    observeSuspend();
    // Only from here on does onPoll check and restart the key tap; polls that arrive after
    // wirePermissions started the watch but before this point return early.
    m_keyTapCheck = true;
    launchOnboardingRule(running);
}

// Opens the whole onboarding when the key tap is not running, the user is not onboarded, the
// microphone is not granted, or speech is denied or undetermined with no cloud backend. Otherwise
// an onboarded user with a cloud backend, consent off and no record of being asked is sent to step
// 4 alone. Example: tap running, onboarded, microphone and speech granted, cloud configured,
// consent false, key absent: the first branch fails, neverAsked holds, so the key is stored and
// step 4 shows.
void AppDelegate::launchOnboardingRule(bool keyTapRunning) {
    const Settings current = settings();
    const Wire::Permissions p = m_services->permissions->current();
    const bool cloud = m_bridge->cloudConfigured;
    const std::string askedKey(Bridge::cloudConsentAskedKey);
    const bool neverAsked = cloud && current.onboarded && !current.cloudConsent &&
                            !m_env.defaults->contains(askedKey);
    const bool speechMissing = p.speech == Wire::PermissionState::denied ||
                               p.speech == Wire::PermissionState::notDetermined;
    if (!keyTapRunning || !current.onboarded || p.microphone != Wire::PermissionState::granted ||
        (speechMissing && !cloud)) {
        // Storing the key here too makes the full onboarding count as the asking, so a later
        // launch never jumps to step 4 for it.
        if (neverAsked)
            m_env.defaults->set(askedKey, true);
        m_env.windows->showOnboarding(std::nullopt, true);
    } else if (neverAsked) {
        m_env.defaults->set(askedKey, true);
        tlLog("Launch: the cloud consent was never asked: the onboarding's try-it step");
        m_env.windows->showOnboarding(4, true);
    }
}

void AppDelegate::wireBridge() {
    auto token = m_alive.token();
    Bridge& bridge = *m_bridge;
    auto permissions = m_services->permissions;
    bridge.permissions = [permissions] { return permissions->refresh(); };
    bridge.requestPermission = [permissions](Wire::PermissionKind kind) {
        return permissions->request(kind);
    };
    bridge.openPane = [permissions](Wire::PermissionKind kind) { permissions->openPane(kind); };
    bridge.microphones = m_services->microphones;
    bridge.hasNotch = [] { return false; };
    bridge.insertAgain = [this, token](std::string text) {
        if (!token) {
            // Once the delegate is gone the caller still gets a future, already resolved as
            // refused, and nothing is inserted.
            Promise<InsertOutcome> refused;
            refused.resolve(InsertOutcome::refused(RefuseReason::empty));
            return refused.future();
        }
        return m_dictation->insertAgain(std::move(text));
    };
    bridge.onLearnedWord = [this, token](const std::string& word) {
        // A learned word shows in the pill only while no dictation session is running.
        if (token && !m_dictation->hasSession())
            m_dictation->showResult(PillState::learned(word), std::nullopt);
    };
    bridge.onFinishOnboarding = [this, token] {
        if (!token)
            return;
        if (m_env.windows->hasOnboarding())
            m_env.windows->closeOnboarding();
        m_env.registerLoginItem();
    };
    bridge.onSettingsChanged = [this, token](const Settings& now, const Settings& before) {
        if (token)
            settingsChanged(now, before);
    };
    // X11 sees no fn key and the desktop keeps no setting for it: this answers unknown, and
    // the pages show no note about it.
    bridge.fnAction = [] { return Wire::currentFnAction(); };
    bridge.openKeyboardSettings = [settings = m_env.keyboardSettings] {
        tlLog("Keyboard settings opened (the fn note)");
        if (!settings->open())
            tlLog("Keyboard settings: not opened (" +
                  settings->unavailableReason().value_or("the settings program did not start") +
                  ")");
    };

    m_keyCapture = std::make_unique<KeyCaptureCoordinator>(*m_services->keyTap, keyCaptureTimeout);
    m_keyCapture->send = [this, token](const Wire::Event& event, Bridge::ViewRole role) {
        if (token)
            m_bridge->send(event, role);
    };
    m_keyCapture->isDictating = [this, token] {
        return token && m_dictation && m_dictation->hasSession();
    };
    m_keyCapture->start();
    m_env.windows->escapeEndsCapture = [this, token] {
        return token && m_keyCapture->escapeEndsCapture();
    };
    bridge.onKeyCapture = [this, token](bool on, Bridge::ViewRole role) {
        // Once the delegate is gone, a request to capture answers off.
        return token ? m_keyCapture->set(on, role) : KeyCaptureAnswer::off;
    };
}

void AppDelegate::wireDictation() {
    auto token = m_alive.token();
    m_dictation = std::make_unique<DictationController>(m_services);
    DictationController& d = *m_dictation;
    d.settings = [this, token] { return token ? settings() : Settings(); };
    d.popoverShown = [this, token] { return token && m_env.windows->isPopoverShown(); };
    d.onActive = [this, token](bool active) {
        if (!token)
            return;
        // The glyph follows the session; when it goes inactive, the memory return is handed to a
        // worker thread, off the main loop.
        m_glyph->setActive(active);
        if (!active)
            WorkerPool::async(m_env.returnFreeMemory);
    };
    d.closePopover = [this, token] {
        // Answers whether this call closed the popover; when it did, the application that was in
        // front before the popover showed becomes the dictation's target and is brought back to
        // the front.
        if (!token || !m_env.windows->isPopoverShown())
            return false;
        m_env.windows->closePopover();
        m_dictationTarget = m_previousApp;
        if (m_previousApp)
            m_env.frontApps->activate(*m_previousApp);
        return true;
    };
    d.targetReady = [this, token] {
        if (!token)
            return true;
        // The field can be read only once the focus is in another application's window. When
        // the popover closes, a window manager may first put the focus on the root window or
        // on a window of its own (openbox does), which names no application: not ready yet.
        auto front = m_env.frontApps->frontmost();
        if (!front || front->pid == m_env.processID)
            return false;
        // Without an application to bring back, the target is whichever takes the focus once
        // our windows have let it go.
        if (!m_dictationTarget || m_env.frontApps->hasTerminated(*m_dictationTarget))
            return !m_env.windows->hasFocus();
        // Any other application in front, such as one the user switched to, is not ready.
        return front->pid == m_dictationTarget->pid;
    };
    d.onDictated = [this, token](const DictationRecord& record) {
        if (!token)
            return;
        m_bridge->addHistory(record.item);
        // Only the onboarding's step 4, the try-it page, is told the result.
        if (m_env.windows->hasOnboarding() && settings().onboardingStep == 4)
            m_bridge->send(Wire::Event::tryDictation(record.tryResult), Bridge::ViewRole::onboarding);
    };
    d.onInsertedForLearning = [this, token](const std::string& text,
                                            const DictationContext& context) {
        if (token)
            learn(text, context);
    };
    d.onMicFailed = [this, token](const MicError&) {
        if (!token)
            return;
        // The onboarding reopens only when the failure comes with the microphone permission not
        // granted; other failures leave it closed.
        if (m_services->permissions->refresh().microphone != Wire::PermissionState::granted)
            m_env.windows->showOnboarding(std::nullopt, false);
    };
    d.onBusy = [this, token](bool busy) {
        if (!token)
            return;
        if (busy) {
            // A dictation that begins stops any running correction watch, then tells the
            // microphone test and key capture, all on the same turn.
            m_correctionWatch->stop();
            m_micTest->dictationBegan();
            m_keyCapture->dictationBegan();
        } else {
            // The controller is still inside its own callback: the test asks whether the
            // microphone is free on a later turn.
            MainQueue::post([this, token] {
                if (token)
                    m_micTest->update();
            });
        }
    };
    // A press during the onboarding's key test is the user trying the key, not dictating.
    d.keyTestShowing = [this, token] {
        return token && m_env.windows->hasOnboarding() && m_env.windows->onboardingIsKey() &&
               settings().onboardingStep == 3;
    };
    d.start();
}

void AppDelegate::wirePill() {
    auto token = m_alive.token();
    // The coordinator gets the settings as they are now; later changes reach it through
    // settingsChanged.
    m_pillCoordinator = std::make_unique<PillCoordinator>(
        *m_services->pill, *m_services->keyTap, m_services->microphones, settings(),
        PillMetrics::idleHiddenFor);
    PillCoordinator& pill = *m_pillCoordinator;
    pill.updateSettings = [this, token](const Settings::Patch& patch) {
        if (token)
            m_bridge->updateSettings(patch);
    };
    pill.startHandsFree = [this, token] {
        if (token)
            m_dictation->clickedPill();
    };
    pill.openSettings = [this, token] {
        if (!token)
            return;
        // Opening settings from the pill first shows the popover when it is hidden, then asks the
        // main page to open its settings.
        if (!m_env.windows->isPopoverShown())
            m_env.windows->showPopover();
        m_bridge->send(Wire::Event::openSettings("pill"), Bridge::ViewRole::main);
    };
    pill.start();
}

void AppDelegate::wireOnboarding() {
    auto token = m_alive.token();
    m_micTest = std::make_unique<MicTest>(*m_services->mic);
    MicTest& test = *m_micTest;
    test.send = [this, token](const Wire::Event& event, Bridge::ViewRole role) {
        if (token)
            m_bridge->send(event, role);
    };
    test.micAllowed = [this, token] {
        return token &&
               m_services->permissions->current().microphone == Wire::PermissionState::granted;
    };
    // The test may use the microphone only while no dictation session holds it.
    test.micFree = [this, token] { return token && !m_dictation->hasSession(); };
    // The main page is on screen only while the popover shows it.
    test.onScreen = [this, token](Bridge::ViewRole role) {
        if (!token)
            return false;
        return role == Bridge::ViewRole::main ? m_env.windows->isPopoverShown()
                                              : m_env.windows->onboardingOnScreen();
    };
    // A window that appears or goes changes whether the test's page is on screen, so the test
    // decides again.
    m_env.windows->onScreenChange = [this, token] {
        if (token)
            m_micTest->update();
    };
    m_bridge->onMicTest = [this, token](bool on, Bridge::ViewRole role) {
        if (!token)
            return;
        // Only the role that holds the test can release it. Example: the main page asked for it
        // and the onboarding then sends off: the third branch returns and the test keeps running
        // for the main page.
        if (on) {
            m_micTest->wantedBy = role;
        } else if (m_micTest->wantedBy == role) {
            m_micTest->wantedBy.reset();
        } else {
            return;
        }
        m_micTest->update();
    };
    // Hold key presses reach the onboarding's page, for its key test, only while the onboarding
    // exists.
    m_services->keyTap->onHoldKeyChange = [this, token](bool down, double) {
        if (token && m_env.windows->hasOnboarding())
            m_bridge->send(Wire::Event::holdKey(down), Bridge::ViewRole::onboarding);
    };
}

void AppDelegate::learn(const std::string& text, const DictationContext& context) {
    if (!learningIsOn())
        return;
    auto token = m_alive.token();
    m_correctionWatch->watch(text, context, [this, token](std::optional<Replacement> change) {
        // Learning may have been turned off while the watch ran.
        if (!token || !learningIsOn())
            return;
        // m_learning combines the change with the current rules, within Settings::maxReplacements;
        // no list back means nothing to save, and a missing change is logged as taking a rule
        // back.
        auto rules = m_learning.update(change, settings().replacements, Settings::maxReplacements);
        if (!rules)
            return;
        // The rule is the user's own list's, in the settings file: the log may name it.
        tlLog(change ? "Corrections: learned \"" + change->from + "\" \u2192 \"" + change->to + "\""
                     : std::string("Corrections: the learned rule is taken back"));
        m_bridge->updateSettings({.replacements = std::move(*rules)});
    });
}

void AppDelegate::wirePermissions() {
    auto token = m_alive.token();
    m_services->permissions->onChange = [this, token](const Wire::Permissions& now,
                                                      const Wire::Permissions& before) {
        if (!token)
            return;
        using Wire::PermissionState;
        // Every change goes to the pages first. Then the Accessibility transition decides: if
        // lost, the onboarding opens; if kept, only a stopped tap is restarted; if newly granted,
        // the tap is restarted and an open onboarding refreshed; if still missing, nothing happens
        // here.
        m_bridge->send(Wire::Event::permissions(now));
        const bool had = before.accessibility == PermissionState::granted;
        const bool has = now.accessibility == PermissionState::granted;
        if (had && !has) {
            tlLog("Permissions: Accessibility lost: the onboarding opens");
            m_env.windows->showOnboarding(std::nullopt, false);
        } else if (had && has) {
            restartKeyTapIfNeeded();
        } else if (has) {
            m_services->keyTap->stop();
            const bool running = m_services->keyTap->start();
            tlLog(std::string("Permissions: Accessibility granted, key tap ") +
                  (running ? "running" : "still not running"));
            if (m_env.windows->hasOnboarding())
                m_env.windows->showOnboarding(std::nullopt, true);
        }
        // A microphone that is newly granted is prewarmed at once, and any microphone change makes
        // the test decide again whether it may run.
        if (now.microphone == PermissionState::granted &&
            before.microphone != PermissionState::granted)
            prewarmMic();
        if (now.microphone != before.microphone)
            m_micTest->update();
    };
    // The poll has just read the states afresh. A key tap that may no longer listen ends
    // here, and one that stopped by itself is started again: timers of their own would wake
    // the idle program once more each.
    m_services->permissions->onPoll = [this, token] {
        if (!token || !m_keyTapCheck)
            return;
        m_services->keyTap->checkTrust();
        restartKeyTapIfNeeded();
    };
    m_services->permissions->start();
}

void AppDelegate::prewarmMic() {
    auto mic = m_services->mic;
    // The job captures the microphone, not this, so it needs no token.
    WorkerPool::async([mic] {
        auto prepared = mic->prewarm();
        // The backends say what went wrong in the error itself and seldom add a message.
        if (!prepared)
            tlLog("Mic: not prepared (" + prepared.error().description() + ")");
    });
}

void AppDelegate::observeSuspend() {
    // Each observer token is kept so terminate and the destructor can remove them.
    auto token = m_alive.token();
    // The hide of the pill's idle bar counts the sleep towards its hour.
    m_observers.push_back(m_env.workspace->addObserver(SystemNotification::didWake, [this, token] {
        if (token)
            m_pillCoordinator->didWake();
    }));
    for (const auto& notice : suspendNotices) {
        SuspendReason reason = notice.reason;
        m_observers.push_back(m_env.workspace->addObserver(notice.name, [this, token, reason] {
            if (token)
                systemWillSuspend(reason);
        }));
    }
}

void AppDelegate::systemWillSuspend(SuspendReason reason) {
    // Nothing of ours may stand between the user and the lock screen, nor be open on waking.
    m_env.windows->closePopover();
    m_correctionWatch->stop();
    m_dictation->systemWillSuspend(reason);
    if (m_services->pill->isDragging()) {
        tlLog("Pill: drag put back (the computer sleeps or locks)");
        m_services->pill->cancelDrag();
    }
}

void AppDelegate::restartKeyTapIfNeeded() {
    if (m_services->keyTap->isRunning())
        return;
    if (m_services->permissions->current().accessibility != Wire::PermissionState::granted)
        return;
    // Example: the first failing poll logs and sets the flag; the failing polls after it stay
    // quiet; a success logs and clears it, so the next failure is logged again.
    const bool running = m_services->keyTap->start();
    // A tap that cannot start (a hold key this desktop has no event for) is tried at every
    // poll: its failure is logged once, not every two seconds for as long as the program runs.
    if (running || !m_keyTapStartFailing)
        tlLog(std::string("Key tap: started again (") +
              (running ? "running" : "still not running") + ")");
    m_keyTapStartFailing = !running;
}

void AppDelegate::settingsChanged(const Settings& now, const Settings& before) {
    // Consent is set on every change; everything else is pushed only where the field differs, so
    // saving one setting neither reopens the microphone nor prewarms the languages again.
    m_consent->set(now.cloudConsent);
    if (now.theme != before.theme)
        m_env.windows->setTheme(now.theme);
    if (now.holdKey != before.holdKey)
        m_services->keyTap->setHoldKey(now.holdKey);
    if (now.microphoneID != before.microphoneID) {
        m_services->mic->setDeviceID(now.microphoneID);
        prewarmMic();
    }
    if (now.languages != before.languages)
        m_services->liveDraft->prewarm(now.languages);
    m_pillCoordinator->settingsChanged(now, before);
}

void AppDelegate::devicesChanged() {
    // A device change can arrive before launch has made the bridge or the pill coordinator, hence
    // both checks.
    if (!m_bridge)
        return;
    m_bridge->send(Wire::Event::microphones(m_services->microphones()));
    if (m_pillCoordinator)
        m_pillCoordinator->devicesChanged();
}

void AppDelegate::toggleLearning() {
    // disabled holds whether learning was off before the toggle. Example: learning is on, so
    // disabled is false, the key is stored true and the running watch stops; when learning is off,
    // the key is stored false.
    const bool disabled = !learningIsOn();
    m_env.defaults->set(learningDisabledKey, !disabled);
    if (!disabled)
        m_correctionWatch->stop();
    m_env.windows->learningChanged();
}

bool AppDelegate::learningIsOn() const {
    auto value = m_env.defaults->get(learningDisabledKey);
    // Learning is off only when the key holds the boolean true; a missing or non-boolean value
    // counts as on.
    return !(value && value->is_boolean() && value->get<bool>());
}

void AppDelegate::openOnboarding() { m_env.windows->showOnboarding(std::nullopt, true); }

void AppDelegate::applicationShouldHandleReopen() {
    // A reopen before onboarding is finished shows the onboarding instead of the popover.
    if (!settings().onboarded)
        m_env.windows->showOnboarding(std::nullopt, true);
    else
        m_env.windows->showPopover();
}

void AppDelegate::applicationWillTerminate() {
    // Runs at most once and only after launch, since it uses the services and the history built
    // there.
    if (m_terminated || !m_launched)
        return;
    m_terminated = true;
    m_correctionWatch->stop();
    m_keyTapCheck = false;
    for (auto token : m_observers)
        m_env.workspace->removeObserver(token);
    // Clearing the list keeps the destructor from removing the same observers again.
    m_observers.clear();
    m_services->ducker->restoreImmediately();
    m_env.quitInserter();
    // History is flushed before the final log line and the log flush, and onTerminated comes last,
    // after all of it is written.
    m_history->flush();
    tlLog("Talverin quit");
    tlLogFlush();
    if (onTerminated)
        onTerminated();
}

} // namespace talverin
