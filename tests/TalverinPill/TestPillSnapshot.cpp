/*
 * Checks the snapshot export: the names and order of each language's sample and scene images, the
 * reduced scale of the drag scene, the pixel sizes of written images and sheets, and how an export
 * ends when a write fails. Image sizes are read straight from each PNG's header by pngSize.
 * expectedNames rebuilds the order writeAll should follow for one language. The export tests
 * compare writeAll's list of written paths against that order, with each language's sheet after
 * its images.
 */
#include "TalverinPill/PillSnapshot.h"

#include "TalverinPill/PillLayout.h"
#include "TalverinPill/PillView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace talverin {
namespace {

namespace fs = std::filesystem;
using PillSnapshot::Scene;

// The pixel size from a PNG's header.
std::pair<int, int> pngSize(const std::string& data) {
    // Reads a big-endian 32-bit number at a byte offset. Width sits at offset 16 and height at 20:
    // after the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type.
    auto word = [&](std::size_t at) {
        return (std::uint8_t(data[at]) << 24) | (std::uint8_t(data[at + 1]) << 16) |
               (std::uint8_t(data[at + 2]) << 8) | std::uint8_t(data[at + 3]);
    };
    EXPECT_GE(data.size(), 24u);
    EXPECT_EQ(data.substr(1, 3), "PNG");
    return {int(word(16)), int(word(20))};
}

// Samples come first, then every scene in allCases order; the export test expects exactly this
// sequence inside each language's folder.
std::vector<std::string> expectedNames(PillLang lang) {
    std::vector<std::string> names;
    for (const auto& sample : PillSnapshot::samples(lang))
        names.push_back(sample.name);
    for (auto scene : allCases<Scene>())
        names.push_back(PillSnapshot::fileName(scene));
    return names;
}

TEST(PillSnapshot, SamplesAndScenesAreNamedInExportOrder) {
    const auto names = expectedNames(PillLang::en);
    EXPECT_EQ(names.front(), "listening-empty");
    EXPECT_EQ(names.back(), "motion-drag");
    // These stand in this order among the others, so a state added anywhere moves none of
    // the checks.
    const char* const inOrder[] = {
        "listening-empty", "polishing", "pasting", "inserted", "inserted-micLate", "silence",
        "silence-micLate", "refused-secureField", "refused-noSpeechRecognition",
        "refused-clipboardKept", "refused-fieldUnanswered", "refused-selectionTooLarge",
        "refused-selectionNotRead", "refused-pasteNotSeen", "refused-fieldNotFound",
        "refused-selectionReplaced", "refused-stillFinishing", "limit", "motion-idle",
        "motion-island-rest", "motion-drag",
    };
    // Each search starts just past the previous match, so a name placed before the one listed
    // above it is not found and the assertion fails.
    auto from = names.begin();
    for (const char* name : inOrder) {
        const auto at = std::find(from, names.end(), name);
        ASSERT_NE(at, names.end()) << name << " is missing, or stands before the one above it";
        from = at + 1;
    }
    // The samples end where the scenes begin.
    const auto limit = std::find(names.begin(), names.end(), "limit");
    ASSERT_NE(limit, names.end());
    ASSERT_NE(std::next(limit), names.end());
    EXPECT_EQ(*std::next(limit), "motion-idle");
    const auto samples = PillSnapshot::samples(PillLang::en);
    const auto silenceMic = std::find_if(samples.begin(), samples.end(), [](const auto& sample) {
        return sample.name == "silence-mic";
    });
    ASSERT_NE(silenceMic, samples.end());
    EXPECT_EQ(silenceMic->microphone, "Built-in Audio Analog Stereo");
}

TEST(PillSnapshot, OnlyTheDragSceneRendersAtHalfScaleNeverBelowOne) {
    // sceneScale halves the drag scene's scale and never goes below 1: 1 gives 1 (0.5 raised to
    // 1), 2 gives 1 and 4 gives 2. The hover scene keeps the scale it is given.
    EXPECT_EQ(PillSnapshot::sceneScale(Scene::drag, 1), 1);
    EXPECT_EQ(PillSnapshot::sceneScale(Scene::drag, 2), 1);
    EXPECT_EQ(PillSnapshot::sceneScale(Scene::drag, 4), 2);
    EXPECT_EQ(PillSnapshot::sceneScale(Scene::hover, 2), 2);
    auto drag = PillSnapshot::scenePNG(Scene::drag, 2, PillLang::en);
    ASSERT_TRUE(drag);
    EXPECT_EQ(pngSize(*drag), (std::pair{1512, 982}));
}

TEST(PillSnapshot, ExportWritesEveryImageInOrderWithSheetsBesideTheLanguages) {
    test::TempDir dir;
    const fs::path out = dir.path() / "export";
    const double scale = 2;
    auto result = PillSnapshot::writeAll(out, scale, {PillLang::en, PillLang::ru});
    ASSERT_FALSE(result.failure) << result.failure->stem;

    std::vector<fs::path> expected;
    for (auto lang : {PillLang::en, PillLang::ru}) {
        const std::string code(toString(lang));
        for (const auto& name : expectedNames(lang))
            expected.push_back(out / code / (name + ".png"));
        expected.push_back(out / ("sheet-" + code + ".png"));
    }
    // Checking the count first stops the test before a long element-by-element diff when whole
    // images are missing or extra.
    ASSERT_EQ(result.written.size(), expected.size());
    EXPECT_EQ(result.written, expected);
    for (const auto& file : expected)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;

    // Each sample is its pill plus an 8-point margin, at the scale.
    for (auto lang : {PillLang::en, PillLang::ru}) {
        for (const auto& sample : PillSnapshot::samples(lang)) {
            const auto body = PillView{sample.state, lang, sample.microphone}.body();
            ASSERT_TRUE(body);
            const auto size =
                pngSize(test::readFile(out / std::string(toString(lang)) / (sample.name + ".png")));
            // The 16 is the 8-point margin on both sides. For example, a 200-point body at scale 2
            // gives lround(216 * 2) = 432 pixels; the height uses the fixed pill height the same
            // way.
            EXPECT_EQ(size.first, std::lround((body->width() + 16) * scale)) << sample.name;
            EXPECT_EQ(size.second, std::lround((PillLayout::height + 16) * scale)) << sample.name;
        }
    }
    const std::size_t rows = PillSnapshot::samples(PillLang::ru).size();
    const auto sheet = PillSnapshot::sheetSize(rows);
    EXPECT_EQ(
        pngSize(test::readFile(out / "sheet-ru.png")),
        (std::pair{int(std::lround(sheet.width * scale)), int(std::lround(sheet.height * scale))}));
    // 16-point margins and gaps around three columns of 170, 452 and 452 points make 1138 points
    // of width.
    EXPECT_EQ(sheet.width, 16 + 170 + 16 + 452 + 16 + 452 + 16);
    // Each row is 68 points, with 12 between rows and 16 above and below. For example, 3 rows give
    // 16 + 204 + 24 + 16 = 260 points.
    EXPECT_EQ(sheet.height, 16 + double(rows) * 68 + double(rows - 1) * 12 + 16);
}

TEST(PillSnapshot, AFailureStopsTheExportAndKeepsWhatWasWritten) {
    test::TempDir dir;
    const fs::path out = dir.path() / "export";
    fs::create_directories(out);
    // A file where the folder should go stops even a process that may write anywhere.
    test::writeFile(out / "ru", "in the way");
    // Languages are exported in the order given. English completes before creating the ru folder
    // fails on the regular file already at that path.
    auto result = PillSnapshot::writeAll(out, 1, {PillLang::en, PillLang::ru});
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, PillSnapshot::SnapshotError::Kind::fileSystem);
    // The stem names the path that could not be made, not an image inside it.
    EXPECT_EQ(result.failure->stem, (out / "ru").string());
    EXPECT_NE(result.failure->error, 0);
    // English whole, with its sheet.
    ASSERT_EQ(result.written.size(), expectedNames(PillLang::en).size() + 1);
    EXPECT_EQ(result.written.back(), out / "sheet-en.png");
    for (const auto& file : result.written)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // The file in the way is left untouched.
    EXPECT_EQ(test::readFile(out / "ru"), "in the way");
}

TEST(PillSnapshot, NoLanguagesWriteNothing) {
    test::TempDir dir;
    // With no languages to export, writeAll does not even create the output folder.
    auto result = PillSnapshot::writeAll(dir.path() / "export", 2, {});
    EXPECT_TRUE(result.written.empty());
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(fs::exists(dir.path() / "export"));
}

} // namespace
} // namespace talverin
