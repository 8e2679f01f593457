/*
 * Turns one dictation's timings into a single log line, and names pill states for that line.
 * text() gathers each present part into a list, leaving absent optional fields out, then joins the
 * list with ", ".
 */
#include "Talverin/Dictation/DictationLog.h"

#include <vector>

namespace talverin {
namespace {

// Formats a whole-millisecond duration with its unit, so 42 becomes "42 ms".
std::string ms(std::int64_t value) {
    return std::to_string(value) + " ms";
}

} // namespace

std::string DictationLog::text() const {
    std::vector<std::string> parts;
    parts.push_back("Dictation: " + outcome);
    if (mode)
        parts.push_back("mode " + std::string(toString(*mode)));
    if (handsFree)
        parts.push_back("hands-free");
    parts.push_back("hold " + ms(holdMs));
    if (firstAudioMs)
        parts.push_back("first audio " + ms(*firstAudioMs));
    if (micLateMs)
        parts.push_back("mic late " + ms(*micLateMs));
    if (pillMs)
        parts.push_back("pill " + ms(*pillMs));
    if (contextMs)
        parts.push_back("context " + ms(*contextMs));
    // Clip and end always share one part, as "clip 1200 ms, end 80 ms".
    parts.push_back("clip " + ms(clipMs) + ", end " + ms(endMs));
    // The cloud timings appear only beside a non-empty note, inside its own part, as "cloud <note>
    // 350 ms (server 200 ms)".
    if (!cloud.empty()) {
        std::string part = "cloud " + cloud;
        if (cloudMs)
            part += " " + ms(*cloudMs);
        if (serverMs)
            part += " (server " + ms(*serverMs) + ")";
        parts.push_back(std::move(part));
    }
    if (flushMs)
        parts.push_back("flush " + ms(*flushMs));
    if (draftMs)
        parts.push_back("draft " + ms(*draftMs));
    if (releaseToTextMs)
        parts.push_back("release\u2192text " + ms(*releaseToTextMs));
    if (insertMs)
        parts.push_back("insert " + ms(*insertMs));
    // The count part needs both numbers; with either one missing, neither is written.
    if (chars && words)
        parts.push_back(std::to_string(*words) + " words, " + std::to_string(*chars) + " chars");

    std::string line;
    for (const auto& part : parts) {
        if (!line.empty())
            line += ", ";
        line += part;
    }
    return line;
}

std::string logName(const PillState& state) {
    // A refusal without a reason falls through to the plain kind name.
    if (state.kind() == PillState::Kind::refused && state.reason())
        return "refused(" + std::string(toString(*state.reason())) + ")";
    return std::string(toString(state.kind()));
}

} // namespace talverin
