// labels: x11 atspi pulse net keyring
// links: TalverinInsertLinux
// timeout: 480
// processors: 2
//
// Dictation into the programs people type in, as a new user meets it, in both orders a user
// starts things: the program open with its main field focused before Talverin starts (a login
// that restores the session, Talverin restarted or updated), or Talverin running first and the
// user then opening the program and clicking into its field. "Dear team, " is typed into the
// field, the clipboard holds the user's "ORIGINAL", and the user dictates three times in a row
// with right Alt, then types a few more words and dictates once more. Each program runs on a
// desktop of its own (X server, window manager, buses, sound server), so the programs run side
// by side with each other and with the other tests.
#include "ProgramDictation.h"

namespace talverin {
namespace {

// What the field holds once every dictation has landed.
std::string expectedAtTheEnd() {
    std::string text = typed;
    for (int i = 0; i < inARow; ++i)
        text += std::string(i == 0 ? "" : " ") + answer;
    return text + typedBetween + " " + answer;
}

TEST_P(ProgramDictationTest, DictationsInARowAndAfterTypingLandInTheFocusedField) {
    const TargetProgram& target = std::get<0>(GetParam());
    const Order order = std::get<1>(GetParam());
    const double started = test::monotonicNow();
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    const auto start = [&] {
        clipboardOwner =
            test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
        const std::string summary = launch(&standin);
        ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;
    };
    if (order == Order::talverinFirst)
        start();
    if (HasFatalFailure())
        return;
    openProgram(target, order);
    if (HasFatalFailure())
        return;
    if (order == Order::programFirst)
        start();
    if (HasFatalFailure())
        return;

    std::vector<std::string> outcomes;
    std::vector<std::string> releaseToText;
    // What the field held before each dictation, read from outside.
    std::vector<std::string> held;
    for (int i = 1; i <= dictations; ++i) {
        SCOPED_TRACE(std::string(target.name) + ", dictation " + std::to_string(i));
        if (i > inARow) {
            type(target, typedBetween, view(target).value_or("") + typedBetween);
            if (HasFatalFailure())
                break;
        }
        // The program's stray focus event after the last change has come, as it has for a
        // user who pauses a moment.
        if (target.focusAfterEdit && edited)
            EXPECT_TRUE(focusEvents->waitForMore(program->pid(), *edited, patience))
                << target.name << ": no focus event followed the change to its document";
        const std::string before = view(target).value_or("");
        held.push_back(before);
        const std::size_t from = app->log().size();
        const std::size_t focusEventsBefore = focusEvents->sentBy(program->pid());
        hold(speech);
        const std::string line = dictationLine(from);
        // The words after what was there, a space between them where there was none.
        const std::string expected =
            before +
            (before.empty() || std::isspace(static_cast<unsigned char>(before.back())) ? "" : " ") +
            answer;
        const bool inserted = line.find("Dictation: inserted") != std::string::npos;
        if (inserted)
            edited = focusEventsBefore;
        // Inserted: the words show as soon as the program has taken them all, however they
        // were joined to what was there. Anything else put nothing into the field, which is
        // read as it is.
        const bool shown = inserted &&
                           test::waitFor(
                               [&] {
                                   const auto now = view(target);
                                   return now && *now != before && now->ends_with(answer);
                               },
                               patience) &&
                           view(target) == expected;
        releaseToText.push_back(
            shown ? std::to_string(std::lround((test::monotonicNow() - released) * 1000)) + " ms"
                  : "-");
        outcomes.push_back(line.empty() ? "<no outcome>" : line.substr(line.find("Dictation: ")));
        EXPECT_TRUE(inserted) << target.name << ", dictation " << i << ": " << line;
        EXPECT_EQ(view(target).value_or("<the field cannot be read>"), expected)
            << target.name << ", dictation " << i << ": the field's text";
    }
    EXPECT_EQ(view(target).value_or(""), expectedAtTheEnd())
        << target.name << ": the field's text after " << dictations << " dictations";

    // The user's clipboard is back once every paste has been fetched and the clipboard
    // restored: a paste that borrowed the clipboard says when it gives it back ("restore=0.8s"),
    // and each such paste ends with a line of what became of the clipboard.
    const auto lines = [&](const std::function<bool(const std::string&)>& counted) {
        std::istringstream log(app->log());
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += counted(line) ? 1 : 0;
        return n;
    };
    const auto borrowed = [](const std::string& line) {
        const auto restore = line.find(" restore=");
        return line.find("Inserter: paste") != std::string::npos && restore != std::string::npos &&
               std::isdigit(static_cast<unsigned char>(line[restore + 9]));
    };
    const auto settled = [](const std::string& line) {
        return line.find("Inserter: clipboard ") != std::string::npos;
    };
    EXPECT_TRUE(test::waitFor([&] { return lines(settled) >= lines(borrowed); }, patience))
        << target.name << ": a paste's borrowed clipboard was never given back";
    const std::string clipboard = test::pasteClipboard(server.display(), "UTF8_STRING");
    EXPECT_EQ(clipboard, userClipboard) << target.name << ": the clipboard's bytes at the end";

    // What the backend was told of the field: the text before the caret, each time.
    auto stats = standin.stats();
    EXPECT_TRUE(stats.is_object()) << target.name << ": the stand-in's record cannot be read";
    if (!stats.is_object())
        stats = {{"problems", nlohmann::json::array()}, {"dictates", nlohmann::json::array()}};
    EXPECT_EQ(stats["problems"], nlohmann::json::array()) << stats.dump(2);
    const auto& sent = stats["dictates"];
    std::vector<std::string> contexts;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string before = sent[i]["meta"].value("before", "");
        contexts.push_back(before);
        // A terminal's text runs on to the end of its screen.
        const std::string want = i < held.size() ? rtrim(held[i]) : std::string();
        // Nothing on the accessibility bus tells what xterm, QTerminal or Emacs holds.
        if (*target.accessibleName)
            EXPECT_TRUE(rtrim(before).ends_with(want))
                << target.name << ", dictation " << i + 1 << ": the context sent was \"" << before
                << "\", the field held \"" << (i < held.size() ? held[i] : "?") << "\"";
    }
    EXPECT_EQ(sent.size(), outcomes.size()) << stats.dump(2);

    // A screen reader finds in a browser's field what its title bar shows.
    if (target.view == View::title)
        EXPECT_TRUE(test::waitFor(
            [&] {
                auto read = test::readFocusedText(target.accessibleName, 40, true);
                return read && read->text == view(target);
            },
            1))
            << target.name << ": a screen reader does not read the field's text";

    std::ostringstream report;
    report << "[ program ] " << target.name << " (" << testing::PrintToString(order)
           << "): field \"" << view(target).value_or("<unread>") << "\"; clipboard \"" << clipboard
           << "\"; release->text";
    for (const auto& t : releaseToText)
        report << " " << t;
    report << "; contexts";
    for (const auto& c : contexts)
        report << " \"" << c << "\"";
    report << "; outcomes";
    for (const auto& o : outcomes)
        report << " [" << o << "]";
    report << "; " << std::lround(test::monotonicNow() - started) << " s in all";
    std::cout << report.str() << std::endl;
    if (HasFailure())
        std::cout << "The application's log:\n"
                  << app->log() << "\nThe program's output:\n"
                  << program->output() << "\nThe sound server's:\n"
                  << microphone->log() << std::endl;
    RecordProperty("summary", report.str());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgramDictationTest,
                         ::testing::Combine(::testing::ValuesIn(programs),
                                            ::testing::Values(Order::programFirst,
                                                              Order::talverinFirst)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testing::PrintToString(std::get<1>(info.param));
                         });

} // namespace
} // namespace talverin
