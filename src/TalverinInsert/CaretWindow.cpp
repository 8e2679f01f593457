/*
 * Cuts a caret-centred window out of UTF-16 text. slice clamps the selection, widens it by the
 * requested units, pulls each widened edge inward to a character boundary, then drops a partial
 * word from each side it cut. trimmed does the same for text read in pieces, after stripping
 * U+FFFD halves. unitsOf converts a field's range into the UTF-16 positions slice indexes.
 */
#include "TalverinInsert/CaretWindow.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/FieldUnits.h"

#include <algorithm>
#include <optional>

#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace talverin {

namespace {

// The longest partial word that an edge drops.
constexpr std::size_t partialWordUnits = 40;

struct Separator {
    std::size_t at;
    std::size_t units;
};

// Steps one code point at a time, so a surrogate pair is never tested as two halves.
std::optional<Separator> firstSeparator(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t next = i;
        U16_NEXT(text.data(), next, text.size(), c);
        if (Unicode::isWhitespaceOrNewline(c))
            return Separator{i, next - i};
        i = next;
    }
    return std::nullopt;
}

// U16_PREV moves start back over a whole code point, so the scan runs from the end.
std::optional<Separator> lastSeparator(const std::u16string& text) {
    for (std::size_t i = text.size(); i > 0;) {
        char32_t c;
        std::size_t start = i;
        U16_PREV(text.data(), 0, start, c);
        if (Unicode::isWhitespaceOrNewline(c))
            return Separator{start, i - start};
        i = start;
    }
    return std::nullopt;
}

} // namespace

// Drops up to and including the first separator when it lies within 40 units of the start: "lo
// world" becomes "world". A longer first word is kept.
std::u16string CaretWindow::trimLeadingPartialWord(const std::u16string& text) {
    const auto separator = firstSeparator(text);
    if (!separator || separator->at > partialWordUnits)
        return text;
    return text.substr(separator->at + separator->units);
}

std::u16string CaretWindow::trimTrailingPartialWord(const std::u16string& text) {
    const auto separator = lastSeparator(text);
    // size minus at counts the separator plus the word after it, so "hello wor" gives 9 - 5 = 4
    // and becomes "hello".
    if (!separator || text.size() - separator->at > partialWordUnits + 1)
        return text;
    return text.substr(0, separator->at);
}

AXRange CaretWindow::unitsOf(const std::u16string& text, AXRange range,
                             std::optional<std::int64_t> count) {
    // A count that matches neither unit (the text changed in between) is taken as code points,
    // as most toolkits count.
    const FieldUnit unit = count ? FieldUnits::unitOf(text, *count).value_or(FieldUnit::codePoints)
                                 : FieldUnit::codePoints;
    // Both ends are converted from the start of the whole text, and a negative length counts as
    // zero.
    const std::int64_t from = FieldUnits::utf16Offset(text, range.location, unit);
    return {from, FieldUnits::utf16Offset(text, range.location + std::max<std::int64_t>(range.length, 0),
                                          unit) -
                      from};
}

CaretWindow::Around CaretWindow::slice(const std::u16string& text, AXRange selection,
                                       std::int64_t before, std::int64_t after) {
    const auto n = static_cast<std::int64_t>(text.size());
    // Clamping first keeps every substr below in range, even for a selection past the end.
    const std::int64_t location = std::clamp<std::int64_t>(selection.location, 0, n);
    const std::int64_t length = std::clamp<std::int64_t>(selection.length, 0, n - location);
    const std::int64_t end = location + length;

    std::int64_t beforeStart =
        std::max<std::int64_t>(location - std::max<std::int64_t>(before, 0), 0);
    std::int64_t afterStop = std::min(end + std::max<std::int64_t>(after, 0), n);

    // An edge inside a character moves to that character's edge on the inner side.
    icu::BreakIterator* characters = Unicode::characterBreakIterator();
    // Edges at 0, at n or on the selection itself are boundaries already and need no iterator.
    if (characters &&
        ((beforeStart > 0 && beforeStart < location) || (afterStop < n && afterStop > end))) {
        // This ICU constructor aliases text's buffer read-only rather than copying it.
        const icu::UnicodeString whole(false, text.data(), static_cast<int32_t>(n));
        characters->setText(whole);
        // following and preceding move the edge inward, and min/max stop it from crossing into the
        // selection.
        if (beforeStart > 0 && beforeStart < location &&
            !characters->isBoundary(static_cast<int32_t>(beforeStart)))
            beforeStart = std::min<std::int64_t>(
                characters->following(static_cast<int32_t>(beforeStart)), location);
        if (afterStop < n && afterStop > end &&
            !characters->isBoundary(static_cast<int32_t>(afterStop)))
            afterStop =
                std::max<std::int64_t>(characters->preceding(static_cast<int32_t>(afterStop)), end);
    }

    Around around{text.substr(beforeStart, location - beforeStart), text.substr(location, length),
                  text.substr(end, afterStop - end)};
    // Only a side cut short of the text's end can begin or end mid-word.
    if (beforeStart > 0)
        around.before = trimLeadingPartialWord(around.before);
    if (afterStop < n)
        around.after = trimTrailingPartialWord(around.after);
    return around;
}

std::pair<std::u16string, std::u16string> CaretWindow::trimmed(std::u16string before, bool cutStart,
                                                               std::u16string after, bool cutEnd) {
    constexpr char16_t replacement = u'\uFFFD';
    if (cutStart) {
        // When every unit is U+FFFD, find_first_not_of gives npos and the erase empties the
        // string.
        before.erase(0, before.find_first_not_of(replacement));
        before = trimLeadingPartialWord(before);
    }
    if (cutEnd) {
        const auto last = after.find_last_not_of(replacement);
        // npos means every unit is U+FFFD, so after is emptied.
        after.erase(last == std::u16string::npos ? 0 : last + 1);
        after = trimTrailingPartialWord(after);
    }
    return {std::move(before), std::move(after)};
}

} // namespace talverin
