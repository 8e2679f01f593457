#include "TalverinInsert/linux/AtspiTextReads.h"

#include "Runtime/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <atspi/atspi-constants.h>

namespace talverin {

namespace {

constexpr const char* textInterface = AtspiInterface::text;
// A range is asked for in pieces of at most this many code points, so that no reply grows with
// what the user selected: the window around a caret is one piece, the longest selection read
// (selectionReadLimit) two.
constexpr std::int64_t pieceLength = 65536;
// The longest text this backend reads as a field's whole value, whoever asks: a program that
// claims a count far beyond its text cannot make a value read walk that far. The context reader
// has its own, lower threshold (AXContext::wholeValueLimit), where reading the windows around
// the caret becomes cheaper than the whole value; this one is the guard for any caller.
constexpr std::int64_t valueLimit = 65536;
// AT-SPI's offsets are 32-bit: nothing past this is ever asked, whatever a program claims.
constexpr std::int64_t offsetLimit = std::numeric_limits<std::int32_t>::max();

using Value = AXReply<AXAttributeValue>;

Value failed(const AtspiReader& reader) {
    const int error = atspiErrorOf(reader);
    return {error == AXError::success ? AXError::failure : error, {}};
}

// What a text read that found nothing answers: an element without text has no value, and the
// other attributes are not its to answer.
Value noText(const AtspiReader& reader, const std::string& name) {
    if (reader.failure() == AtspiBus::Failure::unsupported)
        return name == "AXValue" ? Value{AXError::noValue, {}}
                                 : Value{AXError::attributeUnsupported, {}};
    return failed(reader);
}

std::optional<std::int64_t> int32Of(const AtspiBus::Reply& reply) {
    if (!reply.ok() || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE_INT32))
        return std::nullopt;
    return g_variant_get_int32(reply.value.get());
}

// The length of the text in code points, from the element's property; nothing when the
// element did not say, or said something no text can be.
std::optional<std::int64_t> characterCount(AtspiReader& reader, const AtspiObject& object) {
    const auto count = int32Of(reader.property(object, textInterface, "CharacterCount"));
    if (!count || *count < 0)
        return std::nullopt;
    return count;
}

// A range that can be asked for: non-negative, and ending within AT-SPI's offsets.
bool askable(AXRange range) {
    return range.location >= 0 && range.length >= 0 && range.length <= offsetLimit &&
           range.location <= offsetLimit - range.length;
}

// The text from `from` to `to`, piece by piece. A piece answered with more characters than
// were asked is cut to what was asked; an empty one ends the text there. (A shorter one does
// not: Qt counts UTF-16 units, so a piece with emoji in it holds fewer characters than asked.)
// Nothing when a piece fails: part of a selection is never taken for the whole.
std::optional<std::u32string> textBetween(AtspiReader& reader, const AtspiObject& object,
                                          std::int64_t from, std::int64_t to) {
    std::u32string text;
    for (std::int64_t start = from; start < to;) {
        const std::int64_t stop = std::min(to, start + pieceLength);
        const auto piece = reader.call(
            object, textInterface, "GetText",
            g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(stop)), "(s)",
            AtspiReader::Memo::skip);
        if (!piece.ok())
            return std::nullopt;
        const gchar* chars = nullptr;
        g_variant_get(piece.value.get(), "(&s)", &chars);
        std::u32string points = Unicode::toUtf32(chars);
        if (points.empty())
            break;
        points.resize(std::min(points.size(), static_cast<std::size_t>(stop - start)));
        text += points;
        start = stop;
    }
    return text;
}

struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The first selection within the text's `count` code points; an empty span when there is
// none. Nothing when the application stopped answering.
std::optional<Span> firstSelection(AtspiReader& reader, const AtspiObject& object,
                                   std::int64_t count) {
    const auto selections = reader.call(object, textInterface, "GetNSelections", nullptr, "(i)");
    if (reader.stalled())
        return std::nullopt;
    std::int32_t n = 0;
    if (selections.ok())
        g_variant_get(selections.value.get(), "(i)", &n);
    if (n < 1)
        return Span{};
    const auto range =
        reader.call(object, textInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (reader.stalled())
        return std::nullopt;
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (range.ok())
        g_variant_get(range.value.get(), "(ii)", &start, &end);
    // Some toolkits give a selection made backwards from its anchor.
    const auto [low, high] = std::minmax(start, end);
    return Span{std::clamp<std::int64_t>(low, 0, count), std::clamp<std::int64_t>(high, 0, count)};
}

Value selectionAttribute(AtspiReader& reader, const AtspiObject& object, const std::string& name,
                         std::int64_t count) {
    const auto selection = firstSelection(reader, object, count);
    if (!selection)
        return failed(reader);
    if (selection->end > selection->start) {
        if (name == "AXSelectedTextRange")
            return {AXError::success, AXRange{selection->start, selection->end - selection->start}};
        if (selection->end - selection->start > selectionReadLimit)
            return {AXError::failure, {}};
        const auto text = textBetween(reader, object, selection->start, selection->end);
        return text ? Value{AXError::success, Unicode::toUtf8(*text)} : noText(reader, name);
    }
    if (name == "AXSelectedText")
        return {AXError::success, std::string()};
    const auto caret = int32Of(reader.property(object, textInterface, "CaretOffset"));
    if (!caret)
        return reader.stalled() ? failed(reader) : Value{AXError::noValue, {}};
    // Firefox reports no caret for a field typed into before accessibility was switched on,
    // until the caret next moves. The user left it where they stopped typing: at the end, in
    // all but rare cases, and the dictation joins that text. A caret claimed past the text
    // stands at its end.
    const std::int64_t at = *caret < 0 ? count : std::min(*caret, count);
    return {AXError::success, AXRange{at, 0}};
}

} // namespace

bool atspiIsPasswordField(AtspiReader& reader, const AtspiObject& object) {
    return reader.role(object) == ATSPI_ROLE_PASSWORD_TEXT;
}

Value atspiTextAttribute(AtspiReader& reader, const AtspiObject& object, const std::string& name) {
    // The role is asked first, with the element's other questions: a password field's text is
    // never read.
    if (atspiIsPasswordField(reader, object))
        return {AXError::noValue, {}};
    if (reader.stalled())
        return failed(reader);
    const auto count = characterCount(reader, object);
    if (!count)
        return noText(reader, name);
    if (name == "AXNumberOfCharacters")
        return {AXError::success, *count};
    if (name != "AXValue")
        return selectionAttribute(reader, object, name, *count);
    if (*count > valueLimit)
        return {AXError::failure, {}};
    const auto text = textBetween(reader, object, 0, *count);
    return text ? Value{AXError::success, Unicode::toUtf8(*text)} : noText(reader, name);
}

Value atspiStringForRange(AtspiReader& reader, const AtspiObject& object, AXRange range) {
    if (atspiIsPasswordField(reader, object))
        return {AXError::noValue, {}};
    if (reader.stalled())
        return failed(reader);
    if (!askable(range))
        return {AXError::failure, {}};
    const auto text = textBetween(reader, object, range.location, range.location + range.length);
    if (!text)
        return reader.failure() == AtspiBus::Failure::unsupported
                   ? Value{AXError::attributeUnsupported, {}}
                   : failed(reader);
    return {AXError::success, Unicode::toUtf8(*text)};
}

int atspiSelectRange(AtspiReader& reader, const AtspiObject& object, AXRange range) {
    if (!askable(range))
        return AXError::failure;
    const auto from = static_cast<gint32>(range.location);
    const auto to = static_cast<gint32>(range.location + range.length);
    const auto reply =
        range.length == 0
            ? reader.call(object, textInterface, "SetCaretOffset", g_variant_new("(i)", from), "(b)")
            : reader.call(object, textInterface, "SetSelection", g_variant_new("(iii)", 0, from, to),
                          "(b)");
    return atspiAnswerOf(reader, reply);
}

} // namespace talverin
