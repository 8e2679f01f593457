/*
 * Answers character-level questions about UTF-16 text through ICU. first() and last() cut a
 * grapheme cluster with the shared character break iterator, falling back to one or two code units
 * when that iterator is missing. The case questions combine ICU's binary properties with upper()
 * and lower(), and both of those map in one root locale taken under a static.
 * withoutInvisibleMarks() strips two marks from UTF-8 in a single pass, and compile() wraps ICU's
 * regular expressions. The views that first() and last() return point into the caller's text.
 */
#include "TalverinCore/TextCharacters.h"

#include "Runtime/Unicode.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace talverin {
namespace {

// The root locale's full case mapping, the same wherever the program runs. Taken once under a
// C++ static so that ICU's lazily built locale cache is ordered before every thread using it.
const icu::Locale& rootLocale() {
    static const icu::Locale& root = icu::Locale::getRoot();
    return root;
}

// A read-only alias of the view, without copying; it must not outlive the view's text.
icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

// Copies the mapped text out, so the result no longer depends on the ICU string it came from.
std::u16string owned(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

// Whether the character is a single scalar.
bool isSingleScalar(std::u16string_view character) {
    if (character.size() == 1)
        return true;
    return character.size() == 2 && U16_IS_LEAD(character[0]) && U16_IS_TRAIL(character[1]);
}

// Some clusters have no single property to ask, for example "e" with a combining acute, which has
// several scalars; such a cluster counts as cased when case mapping changes it.
bool isCased(std::u16string_view character) {
    if (isSingleScalar(character) &&
        u_hasBinaryProperty(static_cast<UChar32>(TextCharacters::firstScalar(character)),
                            UCHAR_CASED))
        return true;
    return TextCharacters::upper(character) != character ||
           TextCharacters::lower(character) != character;
}

// U+FEFF and U+200B in UTF-8.
constexpr std::string_view invisibleMarks[] = {"\xEF\xBB\xBF", "\xE2\x80\x8B"};

} // namespace

std::u16string_view TextCharacters::first(std::u16string_view text) {
    if (text.empty())
        return {};
    icu::BreakIterator* iterator = Unicode::characterBreakIterator();
    // Without an iterator, a lead surrogate with a unit after it is taken as a pair and anything
    // else as one unit.
    if (iterator == nullptr)
        return text.substr(0, U16_IS_LEAD(text[0]) && text.size() > 1 ? 2 : 1);
    // The iterator only reads this alias, so the alias stays in scope until the last call on the
    // iterator.
    icu::UnicodeString source = alias(text);
    iterator->setText(source);
    iterator->first();
    // Right after first(), next() gives the end of the first cluster; DONE is read as "the whole
    // text".
    const int32_t end = iterator->next();
    return text.substr(0, end == icu::BreakIterator::DONE ? text.size()
                                                          : static_cast<std::size_t>(end));
}

std::u16string_view TextCharacters::last(std::u16string_view text) {
    if (text.empty())
        return {};
    icu::BreakIterator* iterator = Unicode::characterBreakIterator();
    if (iterator == nullptr) {
        const bool pair =
            text.size() > 1 && U16_IS_TRAIL(text.back()) && U16_IS_LEAD(text[text.size() - 2]);
        return text.substr(text.size() - (pair ? 2 : 1));
    }
    icu::UnicodeString source = alias(text);
    iterator->setText(source);
    iterator->last();
    // From the end, previous() gives the start of the last cluster.
    const int32_t start = iterator->previous();
    return text.substr(start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start));
}

char32_t TextCharacters::firstScalar(std::u16string_view character) {
    if (character.empty())
        return 0;
    const char16_t unit = character[0];
    if (U16_IS_LEAD(unit) && character.size() > 1 && U16_IS_TRAIL(character[1]))
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, character[1]));
    // A lone surrogate gives U+FFFD; for example, lead 0xD83D followed by 'a' is not a pair.
    return U16_IS_SURROGATE(unit) ? U'\uFFFD' : static_cast<char32_t>(unit);
}

bool TextCharacters::isUppercase(std::u16string_view character) {
    if (character.empty())
        return false;
    if (isSingleScalar(character) &&
        u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_UPPERCASE))
        return true;
    // The "1" digit maps to itself under upper-casing, but isCased refuses it, so it is not
    // uppercase.
    return upper(character) == character && isCased(character);
}

bool TextCharacters::isLowercase(std::u16string_view character) {
    if (character.empty())
        return false;
    if (isSingleScalar(character) &&
        u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_LOWERCASE))
        return true;
    return lower(character) == character && isCased(character);
}

std::string TextCharacters::withoutInvisibleMarks(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    // Both marks are whole three-byte sequences that start with a lead byte, so a match can never
    // begin inside another character; at a match the scan skips the mark, otherwise it copies one
    // byte.
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = text.substr(at);
        const auto mark = std::find_if(std::begin(invisibleMarks), std::end(invisibleMarks),
                                       [&](std::string_view m) { return rest.starts_with(m); });
        if (mark != std::end(invisibleMarks)) {
            at += mark->size();
            continue;
        }
        visible += text[at++];
    }
    return visible;
}

bool TextCharacters::isLetterOrNumber(char32_t scalar) {
    // The masks gather every letter and number subcategory, so Lu, Lo and Nd all count.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::u16string TextCharacters::upper(std::u16string_view text) {
    // This is an owning copy, not an alias, because toUpper rewrites the string in place and may
    // lengthen it.
    icu::UnicodeString mapped(text.data(), static_cast<int32_t>(text.size()));
    mapped.toUpper(rootLocale());
    return owned(mapped);
}

std::u16string TextCharacters::lower(std::u16string_view text) {
    icu::UnicodeString mapped(text.data(), static_cast<int32_t>(text.size()));
    mapped.toLower(rootLocale());
    return owned(mapped);
}

std::unique_ptr<icu::RegexPattern> TextCharacters::compile(std::u16string_view expression,
                                                           std::uint32_t flags) {
    // ICU takes an int32_t length, so a longer expression is refused rather than truncated.
    if (expression.size() > INT32_MAX)
        return nullptr;
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(expression.data(), static_cast<int32_t>(expression.size()));
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(source, flags, where, status));
    // Any failure status gives null, even if ICU handed back an object.
    if (U_FAILURE(status))
        return nullptr;
    return pattern;
}

} // namespace talverin
