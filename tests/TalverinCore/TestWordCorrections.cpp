/*
 * Checks WordCorrections::replacement, which compares a text with the user's edited version and
 * returns a Replacement rule only when exactly one word changed and nothing else did. The table
 * covers accepted single-word changes and many refusals: extra words, punctuation, spacing, digits
 * only, over-long words, and edits that spill across a word's edge. Every learned rule is applied
 * back to the edited text with Replacements::apply, and the result must equal the text's NFC form.
 * The second test feeds decomposed accents and expects them compared and learned as composed
 * characters.
 */
#include "TalverinCore/WordCorrections.h"

#include "Runtime/Unicode.h"
#include "TalverinCore/Replacements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talverin {
namespace {

// `expected` is nullopt for edits from which no rule may be learned.
struct Case {
    const char* name;
    std::string original;
    std::string edited;
    std::optional<Replacement> expected;
};

TEST(WordCorrections, OneChangedWordAndNothingElseIsLearned) {
    // The 64- and 65-letter words bracket the longest word that is still learned. Each edit keeps
    // the length and changes only the first letter to "b".
    const std::string letters64(64, 'a');
    const std::string letters65(65, 'a');
    // A run of CJK and kana counts as one word up to the "。", so "東京に行く" is replaced as a whole.
    // An apostrophe or hyphen inside the new word is accepted, but one that joins the old word to
    // new letters ("known" to "well-known", "cat" to "cat's") is refused.
    const Case cases[] = {
        {"capital", "see you in paris", "see you in Paris", Replacement{"paris", "Paris"}},
        {"apostrophe joins a word", "its fine", "it's fine", Replacement{"its", "it's"}},
        {"typographic apostrophe", "its fine", "it’s fine", Replacement{"its", "it’s"}},
        {"hyphen joins a word", "an email", "an e-mail", Replacement{"email", "e-mail"}},
        {"first word", "Their here", "They're here", Replacement{"Their", "They're"}},
        {"Russian", "привет мир", "привет Мир", Replacement{"мир", "Мир"}},
        {"CJK run is one word", "東京に行く。", "大阪に行く。",
         Replacement{"東京に行く", "大阪に行く"}},
        {"underscore is part of a word", "call my_func", "call my_fn",
         Replacement{"my_func", "my_fn"}},
        {"64 characters", "x " + letters64, "x b" + letters64.substr(1),
         Replacement{letters64, "b" + letters64.substr(1)}},
        {"equal texts", "see you", "see you", std::nullopt},
        {"a word and a comma", "see you in paris", "see you, in Paris", std::nullopt},
        {"two words", "see you in paris", "see them in Paris", std::nullopt},
        {"a word inserted", "see you", "see you soon", std::nullopt},
        {"a word deleted", "see you soon", "see you", std::nullopt},
        {"only punctuation", "ok.", "ok!", std::nullopt},
        {"only spacing", "see you", "see  you", std::nullopt},
        {"65 characters", "x " + letters65, "x b" + letters65.substr(1), std::nullopt},
        {"number without letters", "wait 10 minutes", "wait 12 minutes", std::nullopt},
        {"underscores without letters", "a __ b", "a _ b", std::nullopt},
        {"word count kept but a second change", "a b, c", "a x c", std::nullopt},
        {"hyphenated around the old word", "a known fact", "a well-known fact", std::nullopt},
        {"apostrophe after the old word", "the cat sat", "the cat's sat", std::nullopt},
        {"typographic apostrophe after it", "we here", "we’re here", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Replacement> learned =
            WordCorrections::replacement(c.original, c.edited);
        // ASSERT stops the row before `learned` or `expected` is dereferenced when only one of
        // them holds a value.
        ASSERT_EQ(learned.has_value(), c.expected.has_value());
        if (learned) {
            EXPECT_EQ(learned->from, c.expected->from);
            EXPECT_EQ(learned->to, c.expected->to);
            // What the rule is learned from is what the user wants: the rule leaves it alone.
            EXPECT_EQ(Replacements::apply({*learned}, c.edited), Unicode::nfc(c.edited));
        }
    }
}

// A field may hand back decomposed text: an unchanged word must not be learned as a change,
// and a real correction is learned in composed form.
TEST(WordCorrections, DecomposedTextComparesByItsCharacters) {
    // The same words in composed and decomposed form are no change in either direction. An added
    // comma on top of that is still refused.
    EXPECT_EQ(WordCorrections::replacement("café au lait", "cafe\u0301 au lait"), std::nullopt);
    EXPECT_EQ(WordCorrections::replacement("cafe\u0301 au lait", "café au lait"), std::nullopt);
    EXPECT_EQ(WordCorrections::replacement("café au lait", "cafe\u0301, au lait"), std::nullopt);

    // "cafe" to "cafe" plus U+0301 is a real change of one letter, and `to` is expected in its
    // composed form.
    const auto learned = WordCorrections::replacement("the cafe is open", "the cafe\u0301 is open");
    ASSERT_TRUE(learned.has_value());
    EXPECT_EQ(learned->from, "cafe");
    EXPECT_EQ(learned->to, "café") << "the composed spelling, byte for byte";

    // When both texts are decomposed, `from` comes back composed as well.
    const auto recased =
        WordCorrections::replacement("the cafe\u0301 is open", "the Cafe\u0301 is open");
    ASSERT_TRUE(recased.has_value());
    EXPECT_EQ(recased->from, "café");
    EXPECT_EQ(recased->to, "Café");
}

} // namespace
} // namespace talverin
