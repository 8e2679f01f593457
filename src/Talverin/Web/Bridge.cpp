#include "Talverin/Web/Bridge.h"

#include "Runtime/DefaultsStore.h"
#include "Runtime/MainQueue.h"
#include "Runtime/SerialQueue.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinCore/HistoryStore.h"
#include "TalverinInsert/ClipItem.h"
#include "TalverinInsert/PasteboardAccessing.h"

#include <algorithm>
#include <utility>

namespace talverin {

// The clipboard belongs to the inserter's queue, where its owner waits for selection requests:
// the write is handed to the clipboard's queue and the main thread never blocks on it. The page
// hears of the copy only when the write is over, so it never says "Copied" for a text that is
// still waiting behind an insertion, or that never arrived.
std::function<Future<Bridge::CopyFailure>(const std::string&)>
Bridge::copyTo(std::optional<Clipboard> clipboard) {
    return [clipboard = std::move(clipboard)](const std::string& text) {
        if (!clipboard || !clipboard->pasteboard || !clipboard->queue) {
            CoreLog::write("History: not copied (no clipboard)");
            return Future<CopyFailure>::ready(std::string("no clipboard"));
        }
        Promise<CopyFailure> copied;
        clipboard->queue->async([pasteboard = clipboard->pasteboard, text, copied] {
            ClipItem item;
            item.entries.push_back({std::string(PasteboardTypes::plainText), text});
            auto written = pasteboard->write({std::move(item)});
            if (written) {
                copied.resolve(std::nullopt);
                return;
            }
            const std::string reason(toString(written.error()));
            CoreLog::write("History: not copied (" + reason + ")");
            copied.resolve(reason);
        });
        return copied.future();
    };
}

Bridge::Bridge(DefaultsStore& defaults, std::shared_ptr<HistoryStore> history,
               std::optional<Clipboard> clipboard)
    : m_defaults(defaults), m_history(std::move(history)) {
    permissions = [] {
        return Wire::Permissions{Wire::PermissionState::notDetermined,
                                 Wire::PermissionState::denied,
                                 Wire::PermissionState::notDetermined};
    };
    requestPermission = [](Wire::PermissionKind) {
        return Future<Wire::PermissionState>::ready(Wire::PermissionState::denied);
    };
    openPane = [](Wire::PermissionKind) {};
    microphones = [] { return std::vector<Wire::Microphone>{}; };
    insertAgain = [](std::string) {
        return Future<InsertOutcome>::ready(InsertOutcome::refused(RefuseReason::empty));
    };
    copyText = copyTo(std::move(clipboard));
    onLearnedWord = [](const std::string&) {};
    onFinishOnboarding = [] {};
    onMicTest = [](bool, ViewRole) {};
    hasNotch = [] { return false; };
    onKeyCapture = [](bool, ViewRole) { return KeyCaptureAnswer::off; };
    fnAction = [] { return Wire::FnAction::unknown; };
    openKeyboardSettings = [] {};
    hasTrayHost = [] { return true; };
    m_settings = Settings::load(m_defaults, Settings{});
}

void Bridge::attach(const std::shared_ptr<WebPage>& page, ViewRole role) {
    if (auto it = m_views.find(role); it != m_views.end()) {
        auto old = it->second.lock();
        if (old && old != page)
            old->removeMessageHandler();
    }
    m_views[role] = page;
}

void Bridge::detach(ViewRole role) {
    if (auto old = page(role))
        old->removeMessageHandler();
    m_views.erase(role);
    m_waiting.erase(role);
    // A page that goes away must leave no microphone test or key capture running.
    onMicTest(false, role);
    onKeyCapture(false, role);
}

std::shared_ptr<WebPage> Bridge::page(ViewRole role) const {
    auto it = m_views.find(role);
    return it == m_views.end() ? nullptr : it->second.lock();
}

void Bridge::expect(ViewRole role) {
    m_waiting.try_emplace(role);
}

void Bridge::pageReady(ViewRole role) {
    auto waiting = m_waiting.extract(role);
    if (waiting.empty())
        return;
    auto live = page(role);
    if (!live)
        return;
    for (const auto& script : waiting.mapped().scripts)
        live->evaluate(script);
}

void Bridge::deliver(ViewRole role, const std::string& script) {
    if (auto found = m_waiting.find(role); found != m_waiting.end()) {
        Waiting& waiting = found->second;
        if (waiting.scripts.size() < maxWaitingEvents) {
            waiting.scripts.push_back(script);
        } else if (!waiting.dropped) {
            waiting.dropped = true;
            CoreLog::write("Web: the " + std::string(toString(role)) +
                           " page is still loading; later events are dropped");
        }
        return;
    }
    if (auto live = page(role))
        live->evaluate(script);
}

void Bridge::record(const Wire::Event& event) {
    if (recordsEvents)
        sent.push_back(event);
}

void Bridge::send(const Wire::Event& event) {
    record(event);
    auto script = event.script();
    if (!script)
        return;
    for (const ViewRole role : allCases<ViewRole>())
        deliver(role, *script);
}

void Bridge::send(const Wire::Event& event, ViewRole role) {
    record(event);
    if (auto script = event.script())
        deliver(role, *script);
}

void Bridge::updateSettings(const Settings::Patch& patch) {
    const Settings old = m_settings;
    m_settings.apply(patch);
    m_settings.save(m_defaults);
    send(Wire::Event::settings(m_settings));
    if (!(m_settings == old) && onSettingsChanged)
        onSettingsChanged(m_settings, old);
}

void Bridge::addHistory(HistoryItem item) {
    const auto dropped = m_history->append(item);
    // A full history whose items are all newer than this one (a clock set back) keeps them
    // and drops this one: the pages hear neither of its adding nor of its removal.
    const bool kept = std::find(dropped.begin(), dropped.end(), item.id) == dropped.end();
    for (const auto& id : dropped)
        if (id != item.id)
            send(Wire::Event::historyRemoved(id));
    if (kept)
        send(Wire::Event::historyAdded(std::move(item)));
}

} // namespace talverin
