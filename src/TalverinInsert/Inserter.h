#pragma once

#include "Runtime/Bundle.h"
#include "Runtime/SerialQueue.h"
#include "TalverinCore/TextInserting.h"
#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/AXElementBox.h"
#include "TalverinInsert/ClipboardKeeper.h"
#include "TalverinInsert/InsertPlan.h"
#include "TalverinInsert/KeyPosting.h"
#include "TalverinInsert/LandingWatch.h"
#include "TalverinInsert/SecureInput.h"
#include "TalverinInsert/Ticking.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace talverin {

// One reading of the focus at insertion time, compared with the element read at dictation
// start.
namespace FocusCheck {
struct Now {
    std::int32_t pid = 0;
    bool hasElement = false;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    bool same = false;
};
} // namespace FocusCheck

// Puts dictated text into the focused application: refuses, leaves it on the clipboard only,
// pastes it (putting the user's clipboard back afterwards, or leaving the text there), or
// types it. Everything that touches the clipboard, the accessibility service or key events
// runs on its own serial queue, so insertions, snapshots and restores never overlap.
class Inserter final : public TextInserting {
public:
    // The restore waits this long after the target read the pasted text ...
    static constexpr double restoreDelay = 0.8;
    // ... which it must do within this long of the paste, or the paste did not happen.
    static constexpr double restoreLimit = 5.0;
    // A snapshot that no insertion used is dropped after this long.
    static constexpr double snapshotLifetime = 600;
    // The focus check's patience, its pace, and each reading's messaging timeout.
    static constexpr double focusPatience = 0.25;
    static constexpr double focusPollInterval = 0.03;
    static constexpr int focusTimeoutMs = 100;
    // How long the field check asks an application that does not answer before the clip is
    // kept on the machine instead.
    static constexpr double fieldCheckPatience = 2.0;

    struct Services {
        AccessibilityBackend& accessibility;
        PasteboardAccessing& pasteboard;
        KeyPosting& poster;
        PasteKeyResolver& pasteKey;
        SecureInput& secureInput;
        // This application's identifier: the clipboard's source, and how our own windows are
        // recognised.
        std::string source = Bundle::main().identifier();
        Ticking ticking = Ticking::system();
    };

    explicit Inserter(Services services);
    ~Inserter() override;

    // The environment probe; replaceable by tests.
    std::function<InsertEnvironment(const DictationContext&)> probe;

    void prepare() override;
    Future<InsertOutcome> insert(std::string text, DictationContext context) override;
    Future<FieldCheck> checkField(DictationContext context) override;
    Future<InsertOutcome> settled(std::uint64_t pendingID) override;

    // The shell's last call at termination, from any thread but the inserter's queue: a
    // restore still waiting for the paste to be read runs at once (the process would take the
    // user's clipboard with it otherwise), then a clipboard we own goes to a clipboard manager.
    // Not under a paste a web page has yet to handle: that would paste the user's clipboard.
    void quit();

    // Any thread.
    std::set<std::string> typingBundleIDs() const;
    void setTypingBundleIDs(std::set<std::string> ids);

    // The inserter's queue: whether the focus is still on the context's element; `last` gets
    // the last reading taken.
    FocusVerdict verifyFocus(const DictationContext& context,
                             std::optional<FocusCheck::Now>* last = nullptr);
    // The inserter's queue: what the keys would reach, from the focus check's last reading or,
    // when that does not tell, from a reading of its own.
    InsertTarget targetOf(const DictationContext& context, FocusVerdict verdict,
                          const std::optional<FocusCheck::Now>& last);
    std::optional<FocusCheck::Now> currentFocus(const AXElementBox& box);
    // The inserter's queue: puts the user's clipboard back once the pasted text was read.
    void scheduleRestore(std::int64_t changeCount);
    void restoreAfterPaste(const ClipboardKeeper::Ticket& ticket, std::string& extra);

private:
    // Who hears how an insertion ended: the caller of `insert`, or, once it was told the
    // insertion is pending, whoever asks `settled` for its number.
    struct Answer {
        Promise<InsertOutcome> promise;
        std::optional<std::uint64_t> pendingID;
    };
    void start(Promise<InsertOutcome> promise, std::string text, DictationContext context);
    void run(const std::string& text, const DictationContext& context, Answer answer);
    void runWaiting();
    std::uint64_t newPending();
    void settle(std::uint64_t pendingID, const InsertOutcome& outcome);
    InsertAction decide(const std::string& text, const DictationContext& context,
                        const InsertEnvironment& env);
    InsertTarget readTarget(bool* answered = nullptr);
    std::optional<InsertTarget> kindNow(const DictationContext& context, bool* answered);
    InsertAction perform(InsertAction action, const std::string& text,
                         const DictationContext& context, std::string& extra, bool waited);
    std::optional<std::int32_t> frontPid();
    PasteChord pasteChordFor(const DictationContext& context, const InsertEnvironment& env);
    // Where a field that shows none of its text is: its process and element (none for a
    // terminal off the accessibility bus). Nothing for a field whose text was read.
    struct BlindPlace {
        std::int32_t pid = 0;
        AXElement element;
        bool operator==(const BlindPlace& other) const;
    };
    std::optional<BlindPlace> blindPlace(const DictationContext& context,
                                         const InsertEnvironment& env);
    std::string joinedToLastBlind(const std::string& text,
                                  const std::optional<BlindPlace>& place) const;
    InsertAction pasted(InsertAction action, const std::string& text,
                        const DictationContext& context, std::string& extra, bool waited);
    using Landing = LandingWatch::Landing;
    // `waited`: the insertion waited for an earlier one's words to show, after its field was read.
    std::optional<Landing> landingOf(const DictationContext& context, const std::string& text,
                                     bool waited);
    void follow();
    void endReplaced(std::string extra);
    void endFollowing(InsertAction action, const std::string& extra);
    std::optional<RefuseReason> selectionBeforePaste(const DictationContext& context);
    InsertAction typed(const std::string& text, std::string& extra);
    std::optional<ClipboardKeeper::Skip> unheld();
    InsertAction leaveOnClipboard(const std::string& text, std::string& extra);
    // `unseen`: the web page's field the words were pasted into and never showed in.
    InsertAction leftForPaste(const ClipboardKeeper::Ticket& ticket, std::string& extra,
                              std::optional<Landing> unseen = std::nullopt);
    void awaitPaste(std::int64_t changeCount, std::optional<Landing> unseen);
    void confirmLanding(std::int64_t changeCount, double until);
    void served(std::int64_t changeCount, std::uint64_t serve);
    void dropHeldLater();

    // Lets callbacks from other threads reach the queue only while the inserter lives.
    struct Gate {
        std::mutex mutex;
        SerialQueue* queue = nullptr;
    };

    Services m_services;
    ClipboardKeeper m_keeper;
    mutable std::mutex m_lock;
    std::set<std::string> m_typing;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    // Every read of our text, numbered as the clipboard serves it (any thread).
    std::atomic<std::uint64_t> m_serves{0};
    // A text left on the clipboard for the user to paste, whose paste brings the user's
    // clipboard back: its change count, the number of the last read before it was left (a web
    // page reads a new clipboard as it changes hands, which is not the user's paste), and the
    // web page's field it was pasted into and never showed in, where a read of it is taken for
    // the user's paste only once it shows there. The queue only.
    struct AwaitedPaste {
        std::int64_t changeCount = 0;
        std::uint64_t after = 0;
        std::optional<Landing> unseen;
        // A read of it is being checked against the page's field.
        bool confirming = false;
    };
    std::optional<AwaitedPaste> m_awaited;
    // What was last inserted into a field that shows none of its text, and where. The queue
    // only.
    struct Inserted {
        BlindPlace place;
        std::string text;
    };
    std::optional<Inserted> m_lastBlind;
    // A paste handed to a web page and followed until the page shows what it did with it, and
    // the insertion's answer then. The queue only.
    struct Following {
        LandingWatch watch;
        ClipboardKeeper::Ticket ticket;
        double until = 0;
        std::function<void(InsertAction, const std::string&)> finish;
        InsertAction action;
        std::string extra;
    };
    std::optional<Following> m_following;
    // The field the last followed paste showed in, and its length then: a field read before that
    // paste showed counts from there. The queue only.
    struct Landed {
        AXElement field;
        std::int64_t count = 0;
        std::string words;
    };
    std::optional<Landed> m_lastLanded;
    // Insertions that came while a paste was followed: they go in after it, in order, and the
    // clipboard holds that paste's words until then. The queue only.
    struct Waiting {
        std::uint64_t pendingID = 0;
        std::string text;
        DictationContext context;
    };
    std::deque<Waiting> m_waiting;
    // The answers of pending insertions, by number; under m_lock.
    std::map<std::uint64_t, Promise<InsertOutcome>> m_settlements;
    std::uint64_t m_lastPending = 0;
    // Last, so it goes first: its due jobs run while everything they use is still here.
    SerialQueue m_queue;
};

} // namespace talverin
