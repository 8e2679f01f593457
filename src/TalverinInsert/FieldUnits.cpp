#include "TalverinInsert/FieldUnits.h"

#include "Runtime/Unicode.h"

#include <algorithm>

#include <unicode/utf16.h>

namespace talverin {

std::int64_t FieldUnits::length(std::u16string_view text, FieldUnit unit) {
    if (unit == FieldUnit::utf16)
        return static_cast<std::int64_t>(text.size());
    std::int64_t points = 0;
    for (std::size_t at = 0; at < text.size(); ++points)
        U16_FWD_1(text.data(), at, text.size());
    return points;
}

std::optional<FieldUnit> FieldUnits::unitOf(std::u16string_view text, std::int64_t positions,
                                            std::optional<FieldUnit> known) {
    if (known)
        return length(text, *known) == positions ? known : std::nullopt;
    if (length(text, FieldUnit::codePoints) == positions)
        return FieldUnit::codePoints;
    if (length(text, FieldUnit::utf16) == positions)
        return FieldUnit::utf16;
    return std::nullopt;
}

bool FieldUnits::tellsUnit(std::u16string_view text) {
    return length(text, FieldUnit::codePoints) != length(text, FieldUnit::utf16);
}

std::int64_t FieldUnits::utf16Offset(std::u16string_view text, std::int64_t at, FieldUnit unit) {
    const auto clamped = static_cast<std::size_t>(std::max<std::int64_t>(at, 0));
    if (unit == FieldUnit::codePoints)
        return static_cast<std::int64_t>(Unicode::utf16Offset(text, clamped));
    std::size_t units = std::min(clamped, text.size());
    // Half a pair is no position: the character it belongs to counts whole.
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] < 0xDC00)
        ++units;
    return static_cast<std::int64_t>(units);
}

} // namespace talverin
