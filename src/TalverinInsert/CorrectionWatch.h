#pragma once

#include "TalverinCore/DictationContext.h"
#include "TalverinCore/Replacement.h"
#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/FieldUnits.h"
#include "TalverinInsert/SecureInput.h"
#include "TalverinInsert/Ticking.h"
#include "Runtime/Liveness.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talverin {

class AXElementBox;
class AXSession;

// Follows a dictated text in its field for up to a minute and reports when the user has
// replaced exactly one word of it and left it so for a second. It only reads the field, a few
// times a second, and only while the same element keeps the focus and the text around the span
// stays as it was. Main thread, except `sample`.
class CorrectionWatch {
public:
    // One reading of the watched span; lengths in the field's own units (code points, or UTF-16
    // units in Qt).
    struct CorrectionSample {
        std::string text;
        std::string prefix; // up to 12 positions before the span
        std::string suffix; // up to 12 positions after it
        std::int64_t tailLength = 0;
        // The unit the field counts in, once a reading's text has shown it.
        std::optional<FieldUnit> unit;

        bool operator==(const CorrectionSample&) const = default;
    };

    // One reading as the loop takes it: the span, or nothing when the field can no longer be
    // followed. `unanswered` says the application did not answer in time, which tells nothing
    // about the field: a busy application is not a user who left it.
    struct Reading {
        std::optional<CorrectionSample> sample;
        bool unanswered = false;
        // The field changed while it was read (the user typing): the reading tells nothing.
        bool unsteady = false;
        // Why a reading shows no words: the log's reason when it ends the watch.
        const char* why = nullptr;
    };

    // Receives the newest correction; nothing withdraws an earlier report.
    using ChangeCallback = std::function<void(std::optional<Replacement>)>;
    // Answers a reading; may be called on any thread, once.
    using SampleDone = std::function<void(Reading)>;
    // What the readings so far have found: the positions after the span (nothing before the
    // first matching reading) and the unit the field counts in (nothing until a text showed it).
    struct Followed {
        std::optional<std::int64_t> tail;
        std::optional<FieldUnit> unit;
    };
    // Starts a reading given what the readings so far have found.
    using Reader = std::function<void(Followed followed, SampleDone done)>;

    static constexpr double firstInterval = 0.08;
    static constexpr double interval = 0.3;
    static constexpr double firstWait = 1;
    static constexpr double settle = 1;
    static constexpr double lifetime = 60;
    static constexpr std::int64_t maxInserted = 2048;
    static constexpr std::int64_t maxSpan = 2112;
    static constexpr std::int64_t aroundLength = 12;
    static constexpr int sampleTimeoutMs = 75;
    static constexpr double sampleBudget = 0.2;

    // `isTrusted` answers at once whether other applications may be read; `ownPid` is this
    // process, whose own fields are never watched.
    CorrectionWatch(AccessibilityBackend& backend, SecureInput& secureInput,
                    std::function<bool()> isTrusted, std::int32_t ownPid,
                    Ticking ticking = Ticking::system());
    ~CorrectionWatch();
    CorrectionWatch(const CorrectionWatch&) = delete;
    CorrectionWatch& operator=(const CorrectionWatch&) = delete;

    void watch(const std::string& text, const DictationContext& context, ChangeCallback onChange);
    // Ends the current watch and hands on a correction not reported yet, when it has settled.
    void stop();
    void track(const std::string& text, Reader read, ChangeCallback onChange);

    // Any thread but the main one: blocks for up to the sample budget. `inserted` is the text
    // put in at `start`; the caret after it tells how long the field counts it.
    std::optional<CorrectionSample> sample(const std::optional<ElementToken>& token,
                                           std::int64_t start, const std::string& inserted,
                                           Followed followed = {});

private:
    struct Loop;
    struct Sampler;

    void next(const std::shared_ptr<Loop>& loop);
    void step(const std::shared_ptr<Loop>& loop, Reading reading);
    // Ends the watch; `why`, when given, is logged.
    void end(const std::shared_ptr<Loop>& loop, const char* why = nullptr);
    static void flush(Loop& loop);
    static Reading sampleWith(Sampler& sampler, const std::optional<ElementToken>& token,
                              std::int64_t start, const std::u16string& inserted,
                              const Followed& followed);
    static Reading readSpan(Sampler& sampler, AXSession& session, const AXElementBox& box,
                            std::int64_t start, const std::u16string& inserted,
                            const Followed& followed);

    std::shared_ptr<Sampler> m_sampler;
    std::int32_t m_ownPid;
    std::uint64_t m_generation = 0;
    std::function<void()> m_flush;
    Liveness m_alive;
};

} // namespace talverin
