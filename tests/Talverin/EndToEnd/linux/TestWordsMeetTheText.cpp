// labels: x11 atspi pulse net keyring
// links: TalverinInsertLinux
// timeout: 480
// processors: 2
//
// Where the dictated words meet the text around the caret, in an editor of each toolkit that
// counts positions its own way (GTK: code points, Qt: UTF-16 units) and in a web page of each
// browser, open before Talverin starts. The user writes a line, puts the caret inside it and
// dictates: the words are joined to the text after the caret as to the text before it, as a
// typist would join them. Then, in the editors, after an emoji, the user corrects the last
// word of a dictation, and Talverin learns the correction.
#include "ProgramDictation.h"

#include "Runtime/Unicode.h"

namespace talverin {
namespace {

const TargetProgram editors[] = {programNamed("mousepad"), programNamed("kwrite")};
const TargetProgram fields[] = {programNamed("mousepad"), programNamed("kwrite"),
                                programNamed("chromium"), programNamed("firefox")};

// One line with the caret between `before` and `after`, and what the cloud answers there.
struct Meeting {
    const char* name;
    std::string before;
    std::string answer;
    std::string after;
    std::string expected;
};

const Meeting meetings[] = {
    {"a word", "Dear team, ", "Hello from hB.", "see you soon.",
     "Dear team, Hello from hB. see you soon."},
    {"a space", "Dear team, ", "Hello from hB.", " see you soon.",
     "Dear team, Hello from hB. see you soon."},
    {"punctuation", "Dear team", "and friends", ", see you soon.",
     "Dear team and friends, see you soon."},
    {"a closing quote", "She said “", "see you soon", "” and left.",
     "She said “see you soon” and left."},
    {"CJK", "東京", "大学", "駅", "東京大学駅"},
    {"nothing", "Dear team, ", "Hello from hB.", "", "Dear team, Hello from hB."},
    {"an opening quote after a comma", "Dear team,", "and then", "\"see you soon.\"",
     "Dear team, and then \"see you soon.\""},
    {"an opening quote after a letter", "Dear team", "and then", "\"see you soon.\"",
     "Dear team and then \"see you soon.\""},
    {"an opening single quote", "Dear team, ", "and then", "'see you soon.'",
     "Dear team, and then 'see you soon.'"},
    {"a possessive", "Dear ", "John", "'s team,", "Dear John's team,"},
    {"a zero-width space after a space", "Dear team, \u200B", "Hello from hB.", "",
     "Dear team, \u200BHello from hB."},
    {"a zero-width no-break space after a space", "Dear team, \uFEFF", "Hello from hB.", "",
     "Dear team, \uFEFFHello from hB."},
    {"a zero-width space after a comma", "Dear team,\u200B", "Hello from hB.", "",
     "Dear team,\u200B Hello from hB."},
};

nlohmann::json answerOf(const std::string& text) {
    return {{"status", 200},
            {"body", {{"text", text}, {"raw", text}, {"lang", "en"}, {"flags", {"fixed"}}}}};
}

class WordsMeetTheTextTest : public ProgramDesktopTest,
                             public ::testing::WithParamInterface<TargetProgram> {
protected:
    // The program's own count of positions in `text`: UTF-16 units in Qt, else code points.
    gint positions(const std::string& text) const {
        return static_cast<gint>(std::string_view(GetParam().name) == "kwrite"
                                     ? Unicode::toUtf16(text).size()
                                     : Unicode::codePointCount(text));
    }

    // The field's text over the accessibility bus: a page's title, which a browser's field is
    // otherwise read from, collapses runs of spaces.
    std::optional<std::string> fieldText() {
        TargetProgram read = GetParam();
        read.view = View::accessible;
        return view(read);
    }

    // Replaces the document with `text`, as a user selects everything and pastes a line copied
    // elsewhere (typed keys cannot carry every character here), waits until the program shows
    // it, and puts the user's own clipboard back.
    void write(const std::string& text) {
        clipboardOwner =
            test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", text);
        ASSERT_EQ(test::shell("xdotool key ctrl+a ctrl+v"), 0);
        ASSERT_TRUE(test::waitFor([&] { return fieldText() == text; }, patience))
            << "the document shows \"" << fieldText().value_or("<nothing>") << "\"";
        clipboardOwner =
            test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
    }

    // Puts the caret after `before`, as a click there does, and waits until the program says
    // it stands there.
    void caretAfter(const std::string& before) {
        AtspiAccessible* node = test::findFocusedText(GetParam().accessibleName, 40, true);
        ASSERT_TRUE(node);
        AtspiText* text = atspi_accessible_get_text_iface(node);
        ASSERT_TRUE(text);
        const gint at = positions(before);
        atspi_text_set_caret_offset(text, at, nullptr);
        const bool there = test::waitFor(
            [&] { return atspi_text_get_caret_offset(text, nullptr) == at; }, patience);
        g_object_unref(text);
        g_object_unref(node);
        ASSERT_TRUE(there) << "the caret did not go to " << at;
    }

    void start(test::StandinServer& standin) {
        openProgram(GetParam(), Order::programFirst);
        if (HasFatalFailure())
            return;
        clipboardOwner =
            test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
        const std::string summary = launch(&standin);
        ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;
    }
};

TEST_P(WordsMeetTheTextTest, TheWordsAreJoinedToTheTextAfterTheCaretAsToTheTextBefore) {
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    start(standin);
    if (HasFatalFailure())
        return;
    for (const Meeting& m : meetings) {
        SCOPED_TRACE(std::string(GetParam().name) + ", after: " + m.name);
        write(m.before + m.after);
        caretAfter(m.before);
        if (HasFatalFailure())
            return;
        standin.script({{"POST /functions/v1/dictate", {answerOf(m.answer)}}});
        const std::size_t from = app->log().size();
        hold(speech);
        const std::string outcome = dictationLine(from);
        EXPECT_NE(outcome.find("Dictation: inserted"), std::string::npos) << outcome;
        EXPECT_TRUE(test::waitFor([&] { return fieldText() == m.expected; }, patience))
            << "the document shows \"" << fieldText().value_or("<nothing>") << "\"";
        EXPECT_TRUE(clipboardGivenBack());
    }
    EXPECT_EQ(test::pasteClipboard(server.display(), "UTF8_STRING"), userClipboard);

    // Each request carried the text after the caret as its context.
    const auto stats = standin.stats();
    ASSERT_TRUE(stats.is_object());
    const auto& sent = stats["dictates"];
    ASSERT_EQ(sent.size(), std::size(meetings)) << stats.dump(2);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]["meta"].value("after", "<none>"), meetings[i].after) << meetings[i].name;
    if (HasFailure())
        std::cout << "The application's log:\n" << app->log() << std::endl;
}

// A word of a dictation corrected by the user after a character outside the Basic Multilingual
// Plane, which Qt counts as two positions and GTK as one, is learned all the same.
class CorrectionAfterAnEmojiTest : public WordsMeetTheTextTest {};

TEST_P(CorrectionAfterAnEmojiTest, ACorrectionAfterAnEmojiIsLearned) {
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    start(standin);
    if (HasFatalFailure())
        return;
    // The emoji stands among the positions the watch reads around the words, where a field
    // that counts UTF-16 units (Qt) counts it twice.
    const std::string before = "Notes for the week \U0001F600: ";
    write(before);
    standin.script({{"POST /functions/v1/dictate", {answerOf("the meeting is on Tuesday")}}});
    const std::size_t from = app->log().size();
    hold(speech);
    EXPECT_NE(dictationLine(from).find("Dictation: inserted"), std::string::npos);
    ASSERT_TRUE(test::waitFor(
        [&] { return fieldText() == before + "the meeting is on Tuesday"; }, patience))
        << "the document shows \"" << fieldText().value_or("<nothing>") << "\"";
    ASSERT_TRUE(clipboardGivenBack());

    // The user erases the misheard word and types the right one, and leaves it so.
    ASSERT_EQ(test::shell("xdotool key --delay 20 BackSpace BackSpace BackSpace BackSpace "
                          "BackSpace BackSpace BackSpace"),
              0);
    ASSERT_EQ(test::shell("xdotool type --delay 20 Thursday"), 0);
    ASSERT_TRUE(test::waitFor(
        [&] { return fieldText() == before + "the meeting is on Thursday"; }, patience));
    const auto defaults = home.configHome() / "Talverin/defaults.json";
    const auto learned = [&] {
        const auto json = nlohmann::json::parse(test::readFile(defaults), nullptr, false);
        if (!json.is_object() || !json.contains("settings"))
            return false;
        for (const auto& rule : json["settings"].value("replacements", nlohmann::json::array()))
            if (rule.dump().find("Thursday") != std::string::npos &&
                rule.dump().find("Tuesday") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitFor(learned, patience))
        << "no rule learned; the settings hold " << test::readFile(defaults) << "\n"
        << app->log();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WordsMeetTheTextTest, ::testing::ValuesIn(fields),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(EndToEnd, CorrectionAfterAnEmojiTest, ::testing::ValuesIn(editors),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talverin
