#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talverin {

// How a field's toolkit counts the positions in its text: code points (GTK, the browsers) or
// UTF-16 units (Qt 5). A position read from a field goes back to it as it is; where it has to
// be matched against text in our hands, it passes through here, and nowhere else.
enum class FieldUnit { codePoints, utf16 };

namespace FieldUnits {

// How many positions `text` takes in a field that counts in `unit`.
std::int64_t length(std::u16string_view text, FieldUnit unit);

// The one rule for a field's unit: the unit in which `text` is `positions` long, where `known`
// is what earlier texts of the same field have shown; none when it is that long in neither (or
// not in the known unit: the text changed after it was counted). Where the two agree, the known
// unit, else code points.
std::optional<FieldUnit> unitOf(std::u16string_view text, std::int64_t positions,
                                std::optional<FieldUnit> known = std::nullopt);

// Whether `text` shows which unit its field counts in: only a character outside the Basic
// Multilingual Plane counts differently in the two.
bool tellsUnit(std::u16string_view text);

// The UTF-16 offset of position `at` counted in `unit`, within the text; a surrogate pair that
// `at` would cut is counted whole.
std::int64_t utf16Offset(std::u16string_view text, std::int64_t at, FieldUnit unit);

} // namespace FieldUnits

} // namespace talverin
