#include "TalverinCore/RefuseReason.h"
#include "WebFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace talverin {
namespace {

// The pages say why Insert again put nothing in, with the reason the inserter gave: every
// reason needs its words in both languages, or the page shows the text's key instead.
TEST(PageTexts, EveryRefusalHasItsWordsInBothLanguages) {
    const auto texts = test::fixtureWeb().parent_path().parent_path().parent_path() /
                       "resources" / "web" / "js" / "texts.js";
    std::ifstream in(texts);
    ASSERT_TRUE(in) << texts;
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& entry : EnumTable<RefuseReason>::entries) {
        const std::string key = "refuse_" + std::string(entry.second) + ":";
        std::size_t count = 0;
        for (auto at = source.find(key); at != std::string::npos; at = source.find(key, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << key;
    }
}

} // namespace
} // namespace talverin
