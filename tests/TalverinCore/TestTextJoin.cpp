/*
 * Checks TextJoin::joined, which returns the dictated text with a space added in front of it,
 * behind it, both or neither, depending on the characters beside the caret. The first two tests
 * pass only the text before the caret and compare the returned string alone. expectLines also
 * passes the text after the caret and compares the whole line that before, result and after make
 * together. Each group keeps its cases in a table, and SCOPED_TRACE names the row that fails. The
 * groups cover word and script boundaries, one-sided punctuation sets, straight quotes and
 * apostrophe endings, and zero-width marks that stand beside the caret.
 */
#include "TalverinCore/TextJoin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talverin {
namespace {

// One row of the first table: `before` is the text in front of the caret, `text` the dictated
// words, and `expected` the string joined returns, which is the inserted text and not the whole
// line.
struct Case {
    const char* name;
    std::string before;
    std::string text;
    std::string expected;
};

TEST(TextJoin, SpaceGoesInFrontOnlyWhereTheTextsWouldRunTogether) {
    // A letter followed by a letter gets a space ("Hello" then "world" gives " world"), and so
    // does a full stop followed by a word. No space goes after whitespace or an opening mark, or
    // before text that starts with whitespace or a closing mark. Within CJK, kana and Hangul no
    // space is added, but one is added where CJK meets Latin. Full-width letters ("ＡＢ") join CJK
    // with no space. A parenthesis carrying a combining accent no longer counts as an opening
    // mark, so "x" gets a space after it.
    const Case cases[] = {
        {"after a word", "Hello", "world", " world"},
        {"after a space", "Hello ", "world", "world"},
        {"after a line break", "Hello\n", "world", "world"},
        {"after a no-break space", "Hello\u00A0", "world", "world"},
        {"text starts with a space", "Hello", " world", " world"},
        {"text starts with a line break", "Hello", "\nworld", "\nworld"},
        {"nothing before the caret", "", "world", "world"},
        {"empty text", "Hello", "", ""},
        {"after a full stop", "Hello.", "World", " World"},
        {"after an opening parenthesis", "see (", "page", "page"},
        {"text starts with a comma", "Hello", ", world", ", world"},
        {"text starts with an ellipsis", "Hello", "… world", "… world"},
        {"Russian after a guillemet", "Он сказал «", "привет", "привет"},
        {"Russian before a closing guillemet", "«привет", "»", "»"},
        {"Russian words", "Привет", "мир", " мир"},
        {"between CJK characters", "東京", "大学", "大学"},
        {"CJK then Latin", "東京", "Tokyo", " Tokyo"},
        {"Latin then CJK", "Tokyo", "東京", " 東京"},
        {"kana", "ひらがな", "カタカナ", "カタカナ"},
        {"Hangul syllables", "한국", "어", "어"},
        {"CJK punctuation before Latin", "東京。", "Hello", "Hello"},
        {"CJK punctuation before CJK", "東京。", "大学", "大学"},
        {"full-width form", "ＡＢ", "東京", "東京"},
        {"after an emoji", "nice 🙂", "thanks", " thanks"},
        {"opening mark with an accent is another character", "(\u0301", "x", " x"},
        {"closing mark with an accent is another character", "a", ".\u0301", " .\u0301"},
        {"CR LF before the caret", "line\r\n", "next", "next"},
    };
    // Only two arguments are passed here, so no text after the caret is given and only the front
    // of the text can gain a space.
    for (const Case& c : cases) {
        // All rows share one EXPECT_EQ, so the row name attached here is the only way to tell
        // which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextJoin::joined(c.text, c.before), c.expected);
    }
}

// Opening marks are tested as the last character before the caret ("x(" then "word"). Closing
// marks are tested as the first character of the dictated text ("word" then ".x"). The "x" gives
// each mark a neighbour so that it does not stand alone.
TEST(TextJoin, NoSpaceAfterAnyOpeningOrBeforeAnyClosingCharacter) {
    const char* const opening[] = {"(", "[", "{", "«", "„", "“", "‘", "\"",
                                   "'", "/", "-", "–", "—", "@", "#"};
    // An opening mark at the end of the text before the caret leaves "word" unchanged, with no
    // space in front.
    for (const char* mark : opening)
        EXPECT_EQ(TextJoin::joined("word", std::string("x") + mark), "word") << mark;
    const char* const closing[] = {".", ",", ";", ":", "!", "?", "…",
                                   ")", "]", "}", "»", "”", "’", "%"};
    // A closing mark at the start of the dictated text means it comes back exactly as it went in.
    for (const char* mark : closing)
        EXPECT_EQ(TextJoin::joined(std::string(mark) + "x", "word"), std::string(mark) + "x")
            << mark;
    // Full-width punctuation takes no space on either side, whatever stands beside it.
    const char* const fullWidth[] = {"「", "」", "『", "』", "（", "）", "【",
                                     "】", "〔", "〕", "《", "》", "〈", "〉",
                                     "、", "。", "，", "！", "？", "：", "；"};
    // Each full-width mark is checked in both positions, as the last character before the caret
    // and as the first character of the text.
    for (const char* mark : fullWidth) {
        EXPECT_EQ(TextJoin::joined("word", std::string("x") + mark), "word") << mark;
        EXPECT_EQ(TextJoin::joined(std::string(mark) + "x", "word"), std::string(mark) + "x")
            << mark;
    }
    // The sets are one-sided: a closing character before the caret still takes a space.
    EXPECT_EQ(TextJoin::joined("word", "x)"), " word");
    // "(x" begins with an opening mark, which does not suppress the space in front, so the result
    // is " (x".
    EXPECT_EQ(TextJoin::joined("(x", "word"), " (x");
}

// The dictated words between the text before and after the caret, and the line they make.
struct AfterCase {
    const char* name;
    std::string before;
    std::string text;
    // The text behind the caret, passed as the third argument to joined.
    std::string after;
    std::string expected;
};

// Builds before + joined(text, before, after) + after and compares it with the whole expected
// line. This way one row checks the space in front and the space behind at once; for example "a",
// "b", "c" must become "a b c".
void expectLines(const std::vector<AfterCase>& cases) {
    for (const AfterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.before + TextJoin::joined(c.text, c.before, c.after) + c.after, c.expected);
    }
}

// The words meet the text after the caret as they meet the text before it.
TEST(TextJoin, SpaceGoesBehindOnlyWhereTheWordsWouldRunIntoTheTextAfter) {
    // Examples: "Hello" then "world" must read "Hello world", so joined appends a space; before ",
    // said he" or "." it appends nothing. "see (" before "page" gets no space because the words
    // already end with an opening mark. "Tokyo" before "駅" gets a space, but "大学" between CJK does
    // not. A quote or apostrophe that opens after a space gets a space; a hyphen joins. Full-width
    // marks take no space on either side of Latin.
    expectLines({
        {"a word", "Dear team, ", "Hello from hB.", "see you soon.",
         "Dear team, Hello from hB. see you soon."},
        {"a word after a word", "", "Hello", "world", "Hello world"},
        {"a space", "", "Hello", " world", "Hello world"},
        {"a line break", "", "Hello", "\nworld", "Hello\nworld"},
        {"punctuation", "Hello ", "world", ", said he", "Hello world, said he"},
        {"a full stop", "", "Hello", ".", "Hello."},
        {"a closing quote", "“", "fine", "”", "“fine”"},
        {"a closing guillemet", "«", "привет", "»", "«привет»"},
        {"a straight quote", "\"", "fine", "\"", "\"fine\""},
        {"an apostrophe", "", "John", "'s car", "John's car"},
        {"a hyphen", "", "well", "-known", "well-known"},
        {"CJK between CJK", "東京", "大学", "駅", "東京大学駅"},
        {"Latin before CJK", "", "Tokyo", "駅", "Tokyo 駅"},
        {"nothing", "Hello", "world", "", "Hello world"},
        {"an opening bracket ends the text", "", "see (", "page", "see (page"},
        {"the text ends with a space", "", "Hello ", "world", "Hello world"},
        {"an emoji", "", "nice", "🙂", "nice 🙂"},
        {"both sides at once", "a", "b", "c", "a b c"},
        {"a quotation that opens after a space", "He said ", "quote", "\"hi\"",
         "He said quote \"hi\""},
        {"a single quotation that opens after a space", "He said ", "quote", "'hi'",
         "He said quote 'hi'"},
        {"a dash between spaced words", "a ", "word", "- b", "a word - b"},
        {"a slash between spaced words", "this ", "or that", "/ the other",
         "this or that / the other"},
        {"full-width corner brackets", "「", "Tokyo", "」", "「Tokyo」"},
        {"full-width parentheses", "（", "Tokyo", "）", "（Tokyo）"},
        {"an enumeration comma after Latin", "東京", "Tokyo", "、大阪", "東京 Tokyo、大阪"},
        {"a full-width comma after Latin", "我在", "Google", "，他在", "我在 Google，他在"},
        {"full-width marks after Latin", "", "Tokyo", "。", "Tokyo。"},
        {"a double corner bracket around CJK", "『", "東京", "』", "『東京』"},
        {"Latin after a full-width comma", "東京，", "Tokyo", "", "東京，Tokyo"},
        {"Latin after a closing corner bracket", "「東京」", "Tokyo", "", "「東京」Tokyo"},
        {"a full-width question mark", "", "Google", "？", "Google？"},
    });
}

// A straight quotation mark with a letter or number after it opens a quotation, which a typist
// sets apart from the words in front, whatever stands before the caret; one after the words
// and before a space or punctuation closes, and an apostrophe may begin a word's ending.
TEST(TextJoin, AStraightQuoteAfterTheCaretOpensWhereALetterFollowsIt) {
    // A straight quote followed by a letter or digit (including Cyrillic) opens, so the words get
    // a space behind them even after a comma or colon. A quote followed by a space or punctuation
    // closes and gets none. "'s", "'ll", "'T" and "'t" join as endings, while "'n'" and "'sorry'"
    // are not taken as endings and keep the space.
    expectLines({
        {"after a comma", "Dear team,", "and then", "\"see you soon.\"",
         "Dear team, and then \"see you soon.\""},
        {"after a letter", "Dear team", "and then", "\"see you soon.\"",
         "Dear team and then \"see you soon.\""},
        {"after a colon", "Dear team:", "and then", "\"see you soon.\"",
         "Dear team: and then \"see you soon.\""},
        {"after a full stop", "Dear team.", "And then", "\"see you soon.\"",
         "Dear team. And then \"see you soon.\""},
        {"a single quotation", "Dear team,", "and then", "'see you soon.'",
         "Dear team, and then 'see you soon.'"},
        {"a quotation that opens with a number", "", "rated", "\"5 stars\"", "rated \"5 stars\""},
        {"a quotation that opens with a Cyrillic word", "", "и", "\"привет\"", "и \"привет\""},
        {"a quote that closes before a space", "\"", "fine", "\" he said", "\"fine\" he said"},
        {"a quote that closes before punctuation", "'", "fine", "', he said", "'fine', he said"},
        {"a possessive", "", "John", "'s car", "John's car"},
        {"a possessive that stood after a space", "Dear ", "John", "'s team,",
         "Dear John's team,"},
        {"a contraction", "", "we", "'ll see", "we'll see"},
        {"a contraction in capitals", "", "DON", "'T", "DON'T"},
        {"a contraction at the end", "", "isn", "'t", "isn't"},
        {"an elision that is not an ending", "", "rock", "'n' roll", "rock 'n' roll"},
        {"a word that begins like an ending", "", "and", "'sorry'", "and 'sorry'"},
    });
}

// A zero-width mark that the field's program keeps beside the caret is drawn as nothing: the
// words are joined to the visible characters around it.
TEST(TextJoin, InvisibleMarksAroundTheCaretAreNoText) {
    expectLines({
        {"a zero-width space after a space", "Dear team, \u200B", "Hello", "",
         "Dear team, \u200BHello"},
        {"a no-break zero-width space after a space", "Dear team, \uFEFF", "Hello", "",
         "Dear team, \uFEFFHello"},
        {"a mark after a comma", "Dear team,\u200B", "Hello", "", "Dear team,\u200B Hello"},
        {"a mark after an opening parenthesis", "see (\uFEFF", "page", "", "see (\uFEFFpage"},
        {"only marks before the caret", "\uFEFF\u200B", "Hello", "", "\uFEFF\u200BHello"},
        {"Firefox's mark after an emoji", "nice \U0001F642\uFEFF", "thanks", "",
         "nice \U0001F642\uFEFF thanks"},
        {"a mark before a space after the caret", "", "Hello", "\u200B see", "Hello\u200B see"},
        {"a mark before a word after the caret", "", "Hello", "\u200Bsee", "Hello \u200Bsee"},
        {"a mark before a full stop after the caret", "", "Hello", "\uFEFF.", "Hello\uFEFF."},
        {"only marks after the caret", "", "Hello", "\u200B", "Hello\u200B"},
        {"a mark before a quote that closes", "\"", "fine", "\u200B\" he said",
         "\"fine\u200B\" he said"},
        {"a mark after a space before a dash", "a \u200B", "word", "- b", "a \u200Bword - b"},
    });
}

} // namespace
} // namespace talverin
