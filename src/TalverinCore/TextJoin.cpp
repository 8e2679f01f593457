#include "TalverinCore/TextJoin.h"

#include "Runtime/Unicode.h"
#include "TalverinCore/TextCharacters.h"

#include <algorithm>
#include <array>

namespace talverin {
namespace {

// After these no space is put: they open something the next word belongs to.
constexpr std::array<char16_t, 15> openingSet = {
    u'(',  u'[', u'{', u'\u00AB', u'\u201E', u'\u201C', u'\u2018', u'"',
    u'\'', u'/', u'-', u'\u2013', u'\u2014', u'@',      u'#',
};

// Before these no space is put: they close or punctuate the word before them.
constexpr std::array<char16_t, 14> closingSet = {
    u'.', u',', u';', u':',      u'!',      u'?',      u'\u2026',
    u')', u']', u'}', u'\u00BB', u'\u201D', u'\u2019', u'%',
};

// Before these no space is put either, though they may also open something: a straight quote
// or an apostrophe after the caret ("John|'s", `"fine|" he said`), or a hyphen or slash that
// joins two words, most likely belongs to the word in front of it, unless it opens a quotation.
constexpr std::array<char16_t, 4> eitherWaySet = {u'"', u'\'', u'-', u'/'};

// The straight quotation marks: one with a letter or number right after it opens a quotation.
constexpr std::array<char16_t, 2> straightQuoteSet = {u'"', u'\''};

// What an apostrophe begins at the end of an English word ("John's", "don't", "we'll"): after
// the caret it belongs to the word in front, even though a letter follows it.
constexpr std::array<std::u16string_view, 7> contractionEndings = {u"s",  u"t",  u"d", u"m",
                                                                   u"ll", u"re", u"ve"};

// Chinese and Japanese punctuation, full-width, with its spacing drawn into the glyph: a typist
// puts no space on either side of it, whatever script the neighbour is in ("我在 Google，他在",
// "「Tokyo」"). Brackets and quotation marks, the enumeration comma and the full stop of the CJK
// block, and the full-width forms of the Latin marks.
constexpr std::array<char16_t, 36> fullWidthPunctuationSet = {
    u'\u3001', u'\u3002', u'\u3008', u'\u3009', u'\u300A', u'\u300B', u'\u300C', u'\u300D',
    u'\u300E', u'\u300F', u'\u3010', u'\u3011', u'\u3014', u'\u3015', u'\u3016', u'\u3017',
    u'\u3018', u'\u3019', u'\u301A', u'\u301B', u'\u301D', u'\u301E', u'\u301F', u'\u30FB',
    u'\uFF01', u'\uFF08', u'\uFF09', u'\uFF0C', u'\uFF0E', u'\uFF1A', u'\uFF1B', u'\uFF1F',
    u'\uFF3B', u'\uFF3D', u'\uFF5B', u'\uFF5D',
};

// Compared as whole characters: a quotation mark with a combining mark on it is another
// character.
template <std::size_t N>
bool isIn(const std::array<char16_t, N>& set, std::u16string_view character) {
    return character.size() == 1 && std::find(set.begin(), set.end(), character[0]) != set.end();
}

bool isWhitespace(std::u16string_view character) {
    return Unicode::isWhitespaceOrNewline(TextCharacters::firstScalar(character));
}

// Whether a mark of the either-way set right after the caret stood apart from the text in
// front of it before the words came: after a space or a line break it opens a quotation or is
// a dash between spaced words (`said "hi"`, `a - b`), and the words that now stand before it
// keep a space between. At the start of the text nothing tells, and the mark is taken to belong
// to the words as elsewhere.
bool standsApart(std::string_view before) {
    return !before.empty() && isWhitespace(TextCharacters::last(Unicode::toUtf16(before)));
}

bool isLetterOrNumber(std::u16string_view character) {
    return !character.empty() &&
           TextCharacters::isLetterOrNumber(TextCharacters::firstScalar(character));
}

// Whether the text begins with the ending of a contraction, a whole word's end.
bool beginsContractionEnding(std::u16string_view text) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
    return std::any_of(
        contractionEndings.begin(), contractionEndings.end(), [&](std::u16string_view ending) {
            return text.size() >= ending.size() &&
                   std::equal(ending.begin(), ending.end(), text.begin(),
                              [&](char16_t e, char16_t c) { return e == lower(c); }) &&
                   !isLetterOrNumber(TextCharacters::first(text.substr(ending.size())));
        });
}

// Whether the text after the caret begins with an apostrophe and a word's ending ("|'s team"):
// it belongs to the words in front of it, even where it stood after a space before they came
// ("Dear |'s team").
bool beginsWordEnding(std::u16string_view after) {
    const std::u16string_view mark = TextCharacters::first(after);
    return mark == u"'" && beginsContractionEnding(after.substr(mark.size()));
}

// Whether the text after the caret begins with a straight quotation mark that opens a
// quotation: a letter or number follows it (`and then|"see you soon."`), where a closing one
// stands after a word and before a space or punctuation. A typist puts a space in front of it,
// whatever stands before the caret; an apostrophe that begins a word's ending is no quotation.
bool opensQuotation(std::u16string_view after) {
    const std::u16string_view mark = TextCharacters::first(after);
    return isIn(straightQuoteSet, mark) &&
           isLetterOrNumber(TextCharacters::first(after.substr(mark.size()))) &&
           !beginsWordEnding(after);
}

} // namespace

bool TextJoin::isCJK(std::u16string_view character) {
    const char32_t c = TextCharacters::firstScalar(character);
    return (c >= 0x3000 && c <= 0x303F) || // CJK symbols and punctuation
           (c >= 0x3040 && c <= 0x30FF) || // kana
           (c >= 0x3400 && c <= 0x4DBF) || // ideographs, extension A
           (c >= 0x4E00 && c <= 0x9FFF) || // ideographs
           (c >= 0xAC00 && c <= 0xD7AF) || // Hangul syllables
           (c >= 0xF900 && c <= 0xFAFF) || // compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF);   // half-width and full-width forms
}

bool TextJoin::needsSpace(std::u16string_view left, std::u16string_view right) {
    if (isWhitespace(left) || isWhitespace(right))
        return false;
    if (isIn(openingSet, left) || isIn(closingSet, right))
        return false;
    if (isIn(fullWidthPunctuationSet, left) || isIn(fullWidthPunctuationSet, right))
        return false;
    return !(isCJK(left) && isCJK(right));
}

std::string TextJoin::joined(std::string_view text, std::string_view before,
                             std::string_view after) {
    if (text.empty())
        return std::string(text);
    // The words are joined to what the user sees: a mark that the field's program keeps beside
    // the caret and draws as nothing is no character of the text ("Dear team, \u200B|" ends
    // with a space).
    const std::string visibleBefore = TextCharacters::withoutInvisibleMarks(before);
    const std::u16string text16 = Unicode::toUtf16(text);
    std::string result(text);
    if (!visibleBefore.empty()) {
        const std::u16string before16 = Unicode::toUtf16(visibleBefore);
        if (needsSpace(TextCharacters::last(before16), TextCharacters::first(text16)))
            result.insert(0, " ");
    }
    const std::u16string after16 = Unicode::toUtf16(TextCharacters::withoutInvisibleMarks(after));
    if (!after16.empty()) {
        const std::u16string_view next = TextCharacters::first(after16);
        const bool belongsToTheWords =
            beginsWordEnding(after16) ||
            (isIn(eitherWaySet, next) && !standsApart(visibleBefore) && !opensQuotation(after16));
        if (!belongsToTheWords && needsSpace(TextCharacters::last(text16), next))
            result += ' ';
    }
    return result;
}

} // namespace talverin
