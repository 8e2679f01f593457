// labels: tsan
#include "TalverinCore/HistoryStore.h"

#include "Runtime/EventLoop.h"
#include "Runtime/ThreadQueues.h"
#include "Runtime/VirtualWorld.h"
#include "TalverinCore/CoreLog.h"
#include "Runtime/PrivateFile.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talverin {
namespace {

using test::LogLines;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::permissions;
using test::readFile;
using test::writeFile;

// 2026-03-05T14:07:09.000Z, and instants counted from it in seconds.
Wire::Date at(double seconds) {
    // The offset is converted to milliseconds and truncated toward zero, so at(1.5) lies 1500 ms
    // after the base instant and at(-1000) lies 1000 seconds before it.
    return Wire::Date::fromMillisecondsSince1970(1772719629000 +
                                                 static_cast<std::int64_t>(seconds * 1000));
}

// Bundle ID, the inserted flag and the clean mode are fixed; most tests vary only the id and the
// date.
HistoryItem makeItem(std::string id, Wire::Date date, std::string clean = "some words",
                     std::string appName = "Notes", std::string raw = "raw words") {
    return HistoryItem{
        std::move(id),  date, std::move(appName),  "org.example.notes", std::move(clean),
        std::move(raw), true, DictationMode::clean};
}

// Ids in order, so tests compare the order of items without comparing whole items.
std::vector<std::string> idsOf(const std::vector<HistoryItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    return ids;
}

std::string fileWith(const std::vector<HistoryItem>& items) {
    // Produces the exact bytes the store writes for these items; the result is dereferenced, so
    // encodeFile is expected to succeed for the items the tests give it.
    return *HistoryStore::encodeFile(items);
}

std::vector<std::string> temporaryFilesBeside(const fs::path& file) {
    // Collects files beside the history file whose names start with its own name followed by
    // ".tmp."; the error_code overload of the iterator does not throw, so a missing folder just
    // gives an empty list.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".tmp."))
            names.push_back(entry.path().string());
    return names;
}

// Members initialise in declaration order, so url is read from defaultURL only after temp exists
// and points into the temporary data folder, as the first test checks.
class HistoryStoreTest : public testing::Test {
protected:
    test::TempDir temp;
    VirtualWorld world;
    LogLines log;
    const fs::path url = HistoryStore::defaultURL();

    // Creates the folder so tests can write the file straight away; tests that need no folder
    // remove it again.
    void SetUp() override { fs::create_directories(url.parent_path()); }
};

TEST_F(HistoryStoreTest, TheDefaultFileLivesInTheDataFolder) {
    EXPECT_EQ(HistoryStore::defaultURL(), temp.dataHome() / "Talverin" / "history.json");
}

TEST_F(HistoryStoreTest, NoFileIsAnEmptyHistoryWithoutALogLine) {
    // The folder is empty at this point, so fs::remove deletes it and the store starts with
    // neither folder nor file.
    fs::remove(url.parent_path());
    HistoryStore store(url);
    EXPECT_TRUE(store.items().empty());
    EXPECT_EQ(log.take(), std::vector<std::string>{});
    EXPECT_EQ(store.url(), url);
}

TEST_F(HistoryStoreTest, LoadingSortsStablyAndKeepsThe500Newest) {
    // 600 items in a shuffled order, with runs of equal dates.
    std::vector<HistoryItem> items;
    // i / 3 is integer division, so every three consecutive items share a date: i0 to i2 at 0, i3
    // to i5 at 1, up to i597 to i599 at 199.
    for (int i = 0; i < 600; ++i)
        items.push_back(makeItem("i" + std::to_string(i), at(i / 3)));
    // A fixed seed keeps the shuffle, and with it the expected order within each date, the same on
    // every run.
    std::shuffle(items.begin(), items.end(), std::mt19937(7));
    writeFile(url, fileWith(items));

    HistoryStore store(url);
    ASSERT_EQ(store.items().size(), 500u);
    // Newest first; within a date, the order of the file.
    std::vector<HistoryItem> expected = items;
    // Sorting stably by descending date keeps the file's order within equal dates, the order the
    // store must reproduce.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
    expected.resize(500);
    EXPECT_EQ(idsOf(store.items()), idsOf(expected));
    // The 100 oldest dropped items are the 99 dated 0 to 32 plus one of the three dated 33, so the
    // last kept item is dated 33; which of the three goes depends on their shuffled order in the
    // file.
    EXPECT_EQ(store.items().back().date, at(33)) << "the 100 oldest are gone";
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

// The damaged copies beside the history file, by name.
std::vector<std::string> asideCopiesBeside(const fs::path& file) {
    std::vector<std::string> names;
    // Matches the timestamped names and the plain history.corrupt.json alike; sorting keeps
    // comparisons independent of directory order.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("history.corrupt"))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// 2026-06-10 23:28:05 UTC, as the set-aside names spell it.
const WallTime asideTime(std::chrono::seconds(1'781'134'085));
const std::string asideStamp = "20260610T232805Z";

// Sets the clock to the set-aside second and takes every name a copy beside the file could
// have in it.
void takeEveryAsideName(VirtualWorld& world, const fs::path& file) {
    // The set-aside name is built from the wall clock's second, so fixing the clock first makes
    // every candidate name predictable.
    world.setWallClock(asideTime);
    writeFile(file.parent_path() / ("history.corrupt-" + asideStamp + ".json"), "taken");
    // Fills the unsuffixed name and suffixes 2 through 1000, every name these tests expect the
    // store to try within one second, so any set-aside finds its names taken.
    for (int n = 2; n <= 1000; ++n)
        writeFile(file.parent_path() /
                      ("history.corrupt-" + asideStamp + "-" + std::to_string(n) + ".json"),
                  "taken");
}

// What did not read is kept in a copy before any save can write the file without it; the file
// is written back at once, so the next launch reads it whole and makes no second copy.
TEST_F(HistoryStoreTest, ElementsThatDoNotReadAreDroppedCountedAndKeptInACopy) {
    world.setWallClock(asideTime);
    const std::string first = *Wire::encoder().encode(makeItem("a", at(2)));
    const std::string second = *Wire::encoder().encode(makeItem("b", at(1)));
    // Between the two good items sit three elements that do not read, an object with only an id,
    // one with a null date and the number 42; version 7 and the extra key do not stop the file as
    // a whole from decoding.
    const std::string bytes = R"({"version":7,"items":[)" + first + R"(,{"id":"broken"},)" +
                              second + R"(,{"id":"c","date":null},42],"extra":true})";
    writeFile(url, bytes);
    {
        HistoryStore store(url);
        EXPECT_EQ(idsOf(store.items()), (std::vector<std::string>{"a", "b"}));
        // flush waits for the write-back queued at load, so the log taken next holds everything
        // the load produced.
        store.flush();
        EXPECT_EQ(log.take(), std::vector<std::string>{
                                  "History: dropped 3 unreadable items; the original is set "
                                  "aside as history.corrupt-" +
                                  asideStamp + ".json"});
    }
    // The set-aside copy holds the original bytes, the unreadable elements included.
    EXPECT_EQ(readFile(url.parent_path() / ("history.corrupt-" + asideStamp + ".json")), bytes);
    // The rewritten file decodes with nothing dropped, which is why the next load below makes no
    // second copy.
    auto saved = HistoryStore::decodeFile(readFile(url));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->dropped, 0u);
    EXPECT_EQ(idsOf(saved->items), (std::vector<std::string>{"a", "b"}));

    HistoryStore again(url);
    again.flush();
    EXPECT_EQ(idsOf(again.items()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.take(), std::vector<std::string>{});
    EXPECT_EQ(asideCopiesBeside(url).size(), 1u);
}

// With every name for the copy taken, the file is all that holds the dropped items.
TEST_F(HistoryStoreTest, ElementsThatDoNotReadAndCannotBeCopiedKeepTheFileAsItIs) {
    // With every name taken, copying the damaged file fails with EEXIST, as the first expected log
    // line shows.
    takeEveryAsideName(world, url);
    const std::string bytes = R"({"version":1,"items":[)" +
                              *Wire::encoder().encode(makeItem("a", at(0))) +
                              R"(,{"id":"precious"}]})";
    writeFile(url, bytes);
    {
        HistoryStore store(url);
        EXPECT_EQ(idsOf(store.items()), std::vector<std::string>{"a"});
        // The append and the flush still run, but the second log line shows the save was skipped,
        // which leaves the file's bytes as they were.
        store.append(makeItem("b", at(1)));
        store.flush();
        EXPECT_EQ(log.take(),
                  (std::vector<std::string>{
                      "History: dropped 1 unreadable items; the file could not be copied (EEXIST "
                      "17): kept as it is, nothing is saved this run",
                      "History: not saved (the file could not be read at launch)"}));
    }
    EXPECT_EQ(readFile(url), bytes);
}

// Damaged files one after another within the same second, the first meeting a copy that an
// earlier run set aside then and the name an older build used: every copy survives, each under
// a name of its own, and each save after a set-aside starts a fresh file.
TEST_F(HistoryStoreTest, EveryFileThatDoesNotDecodeIsSetAsideAndNoneReplacesAnother) {
    world.setWallClock(asideTime);
    // A copy already at this second's unsuffixed name makes the first new copy take suffix 2.
    const fs::path earlier = url.parent_path() / ("history.corrupt-" + asideStamp + ".json");
    // asideCopiesBeside counts this plain name too, but it must be left untouched.
    const fs::path olderBuild = url.parent_path() / "history.corrupt.json";
    writeFile(earlier, "an earlier corrupt file");
    writeFile(olderBuild, "left by an older build");
    const std::string item = *Wire::encoder().encode(makeItem("a", at(0)));
    // Each entry must fail to decode as a whole, unlike single bad items, which are only dropped:
    // an empty file, text that is not JSON, an array root, a missing, null, fractional or quoted
    // version, items that are not an array or are absent, a cut-off object, and nesting 600 levels
    // deep.
    const std::string files[] = {
        "",
        "not json",
        "[]",
        R"({"items":[)" + item + "]}",                   // no version
        R"({"items":[)" + item + R"(],"version":null})", // a null version
        R"({"items":[)" + item + R"(],"version":1.5})",  // not a whole number
        R"({"items":[)" + item + R"(],"version":"1"})",  // a text
        R"({"items":{},"version":1})",                   // items not an array
        R"({"version":1})",                              // no items
        R"({"items":[)" + item + R"(],"version":1)",     // cut short
        std::string(600, '[') + std::string(600, ']'),   // too deep to read
    };
    // Suffixes count up by one per file from 2, because every earlier copy from this same second
    // is still there.
    int number = 2;
    for (const std::string& bytes : files) {
        SCOPED_TRACE(bytes.substr(0, 80));
        const fs::path aside = url.parent_path() / ("history.corrupt-" + asideStamp + "-" +
                                                    std::to_string(number++) + ".json");
        writeFile(url, bytes);
        {
            HistoryStore store(url);
            EXPECT_TRUE(store.items().empty());
            // The log gives the damaged file's size in bytes; for the empty entry that is 0.
            EXPECT_EQ(log.take(), std::vector<std::string>{"History: the file did not decode (" +
                                                           std::to_string(bytes.size()) +
                                                           " bytes): set aside, starting empty"});
            // The damaged file is moved aside, not copied, so nothing exists at url until the next
            // save.
            EXPECT_FALSE(fs::exists(url));
            EXPECT_EQ(readFile(aside), bytes);

            // The save after a set-aside writes a fresh file holding only the new item, not
            // anything from the damaged one.
            store.append(makeItem("new", at(5)));
            store.flush();
        }
        auto saved = HistoryStore::decodeFile(readFile(url));
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(idsOf(saved->items), std::vector<std::string>{"new"});
        EXPECT_EQ(readFile(aside), bytes) << "the save leaves the set-aside file alone";
    }
    // Eleven new copies, plus the earlier copy and the file at the older build's name.
    EXPECT_EQ(asideCopiesBeside(url).size(), std::size(files) + 2);
    EXPECT_EQ(readFile(earlier), "an earlier corrupt file");
    EXPECT_EQ(readFile(olderBuild), "left by an older build");

    // A later second gets a name of its own, without a number.
    world.setWallClock(asideTime + std::chrono::seconds(1));
    writeFile(url, "not json either");
    HistoryStore store(url);
    EXPECT_EQ(readFile(url.parent_path() / "history.corrupt-20260610T232806Z.json"),
              "not json either");
}

TEST_F(HistoryStoreTest, AFileThatDoesNotDecodeAndCannotBeSetAsideIsKeptAndNothingIsSaved) {
    // Every name the copy could take in this second is taken, so the damaged file stays where
    // it is: the only copy of the history.
    takeEveryAsideName(world, url);
    // A snapshot of the copies, to show afterwards that none was added or overwritten.
    const auto copiesBefore = asideCopiesBeside(url);
    // The version is missing and the object is never closed, so the whole file fails to decode.
    const std::string bytes = R"({"items":[{"id":"precious"}])";
    writeFile(url, bytes);
    {
        HistoryStore store(url);
        EXPECT_TRUE(store.items().empty());
        EXPECT_EQ(log.take(),
                  std::vector<std::string>{"History: the file did not decode (" +
                                           std::to_string(bytes.size()) +
                                           " bytes) and could not be set aside: kept as it is, "
                                           "nothing is saved this run"});
        store.append(makeItem("a", at(0)));
        // clear followed by flush would otherwise write an empty history; here nothing is written
        // at all.
        store.clear();
        store.flush();
        EXPECT_EQ(log.take(), std::vector<std::string>{
                                  "History: not saved (the file could not be read at launch)"});
    }
    EXPECT_EQ(readFile(url), bytes);
    EXPECT_EQ(asideCopiesBeside(url), copiesBefore);
    // The highest suffix still holds its placeholder, so the store did not write over a taken
    // name.
    EXPECT_EQ(readFile(url.parent_path() / ("history.corrupt-" + asideStamp + "-1000.json")),
              "taken");
}

// The file exists but cannot be read: it must survive the run untouched.
void expectKeptAndNeverSaved(HistoryStore& store, LogLines& log, const std::string& reason) {
    // Expects a store whose file existed but could not be read: no items and one launch line
    // naming the errno; then appends, a delete, a clear and a flush must all leave the file alone,
    // with the skipped save logged once though several saves were asked for.
    EXPECT_TRUE(store.items().empty());
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"History: could not read history.json (" + reason +
                                       "): kept as it is, nothing is saved this run"});
    store.append(makeItem("a", at(0)));
    store.append(makeItem("b", at(1)));
    // deleteItem still works on the in-memory items and returns true for an id that is present.
    EXPECT_TRUE(store.deleteItem("a"));
    store.clear();
    store.flush();
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"History: not saved (the file could not be read at launch)"})
        << "one line, the first time a save is skipped";
}

TEST_F(HistoryStoreTest, AFolderInPlaceOfTheFileIsKeptAndNothingIsSaved) {
    // A directory at the file's path makes the read at launch fail with EISDIR.
    fs::create_directories(url);
    writeFile(url / "keep.txt", "precious");
    HistoryStore store(url);
    expectKeptAndNeverSaved(store, log, "EISDIR 21");
    EXPECT_TRUE(fs::is_directory(url));
    EXPECT_EQ(readFile(url / "keep.txt"), "precious");
    // Unlike a file that reads but does not decode, a path that cannot be read gets no set-aside
    // copy.
    EXPECT_EQ(asideCopiesBeside(url), std::vector<std::string>{});
}

TEST_F(HistoryStoreTest, AFileWithoutReadPermissionIsKeptAndNothingIsSaved) {
    const std::string bytes = fileWith({makeItem("precious", at(0))});
    writeFile(url, bytes);
    ::chmod(url.c_str(), 0);
    // Root reads anything, so the store runs in a child that gives up root first. The child
    // reports its log lines and its verdict through a pipe.
    int channel[2];
    // The pipe carries the child's report to the parent, which reads until the child's end is
    // closed.
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its read end and the parent later closes its write end, so the parent sees
    // end of file once the child exits.
    if (child == 0) {
        ::close(channel[0]);
        // When running as root the child switches to gid and uid 65534, the group first because
        // after setuid a non-root process may no longer change its group; exit code 3 marks a
        // failed switch.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        std::string report;
        {
            // A fresh VirtualWorld and LogLines in the child capture its log lines for the report.
            VirtualWorld childWorld;
            LogLines childLog;
            HistoryStore store(url);
            store.append(makeItem("a", at(0)));
            store.append(makeItem("b", at(1)));
            store.flush();
            for (const auto& line : childLog.take())
                report += line + "\n";
            // This line confirms the appends still took effect in memory although nothing was
            // saved.
            if (!store.items().empty())
                report += "items kept in memory\n";
        }
        // _exit skips destructors and atexit handlers inherited from the parent; exit code 4 marks
        // a short write of the report.
        const bool sent = ::write(channel[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 0 means the child switched user where needed and sent its whole report.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report,
              "History: could not read history.json (EACCES 13): kept as it is, nothing is saved "
              "this run\n"
              "History: not saved (the file could not be read at launch)\n"
              "items kept in memory\n");
    EXPECT_EQ(readFile(url), bytes);
    // Mode 0 is still in place, so the store did not change the unreadable file's permissions.
    EXPECT_EQ(permissions(url), 0u);
}

TEST_F(HistoryStoreTest, SavesWriteAPrivateFileInAPrivateFolder) {
    // Removing the folder makes the save create it, so its mode comes from the store.
    fs::remove(url.parent_path());
    // With umask 0 the modes checked below are exactly the ones the store asks for, not ones
    // narrowed by the process mask.
    const mode_t savedMask = ::umask(0);
    {
        HistoryStore store(url);
        // The clean text holds a slash, which appears escaped as \/ in the exact bytes expected
        // below.
        store.append(makeItem("a", at(0), "Hi/there"));
        store.flush();
        EXPECT_EQ(readFile(url), fileWith(store.items()));
    }
    ::umask(savedMask);
    EXPECT_EQ(permissions(url), 0600u);
    EXPECT_EQ(permissions(url.parent_path()), 0700u);
    // The keys appear in sorted order, with version after items.
    EXPECT_EQ(readFile(url),
              R"({"items":[{"appName":"Notes","bundleID":"org.example.notes","clean":"Hi\/there",)"
              R"("date":"2026-03-05T14:07:09.000Z","id":"a","inserted":true,"mode":"clean",)"
              R"("raw":"raw words"}],"version":1})");

    // A folder and a file left open to others by something else are closed again.
    ::chmod(url.parent_path().c_str(), 0755);
    ::chmod(url.c_str(), 0644);
    // Opening and saving again must tighten the folder back to 0700 and the file back to 0600.
    HistoryStore store(url);
    store.clear();
    store.flush();
    EXPECT_EQ(permissions(url), 0600u);
    EXPECT_EQ(permissions(url.parent_path()), 0700u);
    EXPECT_EQ(readFile(url), R"({"items":[],"version":1})");
    // A finished save leaves no temporary file behind.
    EXPECT_EQ(temporaryFilesBeside(url), std::vector<std::string>{});
}

TEST_F(HistoryStoreTest, LeftoverTemporaryFilesAreRemovedAtLoad) {
    writeFile(url, fileWith({makeItem("a", at(0))}));
    // Both names follow the temporary-file pattern and are removed at load, whatever they hold;
    // notes.txt does not match and stays.
    writeFile(url.string() + ".tmp.Ab12Cd", "{\"items\":[");
    writeFile(url.string() + ".tmp.zzzzzz", "");
    writeFile(url.parent_path() / "notes.txt", "not ours");
    HistoryStore store(url);
    EXPECT_EQ(temporaryFilesBeside(url), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(url.parent_path() / "notes.txt"));
    EXPECT_EQ(idsOf(store.items()), std::vector<std::string>{"a"});
}

TEST_F(HistoryStoreTest, AFailedSaveIsLoggedWithTheErrnoNameAndKeepsTheItems) {
    HistoryStore store(url);
    // Something takes the folder's place after the launch.
    fs::remove_all(url.parent_path());
    writeFile(url.parent_path(), "in the way");
    store.append(makeItem("a", at(0)));
    store.flush();
    EXPECT_EQ(log.take(), std::vector<std::string>{"History: save failed (ENOTDIR 20)"});
    EXPECT_EQ(idsOf(store.items()), std::vector<std::string>{"a"});
    // describe renders an errno value as its symbolic name followed by the number.
    EXPECT_EQ(PrivateFile::describe(28), "ENOSPC 28");
    EXPECT_EQ(PrivateFile::describe(13), "EACCES 13");
}

TEST_F(HistoryStoreTest, EachSaveWritesTheItemsAsTheyWereWhenItWasQueued) {
    HistoryStore store(url);
    store.append(makeItem("a", at(0)));
    store.append(makeItem("b", at(1)));
    // Each append only queues a save; nothing is written until the world runs a step or flush is
    // called.
    EXPECT_FALSE(fs::exists(url)) << "saving never blocks the caller";
    // Each step runs one queued save, and the first writes the items as they were at the first
    // append, holding only a.
    ASSERT_TRUE(world.step());
    EXPECT_EQ(readFile(url), fileWith({makeItem("a", at(0))}));
    ASSERT_TRUE(world.step());
    EXPECT_EQ(readFile(url), fileWith(store.items()));

    // flush() waits for every queued save without the world running.
    store.append(makeItem("c", at(2)));
    // flush runs the queued save itself, leaving nothing pending in the world.
    store.flush();
    EXPECT_EQ(readFile(url), fileWith(store.items()));
    EXPECT_EQ(world.pending(), 0u);
}

TEST_F(HistoryStoreTest, AppendPlacesReplacesAndTrims) {
    HistoryStore store(url);
    // An append that trims nothing returns an empty list of trimmed ids.
    EXPECT_EQ(store.append(makeItem("a", at(10))), std::vector<std::string>{});
    store.append(makeItem("b", at(10))); // same date: goes before "a"
    store.append(makeItem("c", at(20))); // newer: first
    store.append(makeItem("d", at(5)));  // older than all: last
    store.append(makeItem("e", at(10))); // before every item of its date
    // Items run newest first and, within a date, the latest append comes first, which puts e, b, a
    // at date 10 between c and d.
    EXPECT_EQ(idsOf(store.items()), (std::vector<std::string>{"c", "e", "b", "a", "d"}));

    // The same id again replaces the item and moves it to its new date's place.
    store.append(makeItem("a", at(30), "changed"));
    // Replacing a takes it out from between b and d and puts it first, at date 30.
    EXPECT_EQ(idsOf(store.items()), (std::vector<std::string>{"a", "c", "e", "b", "d"}));
    EXPECT_EQ(store.item("a")->clean, "changed");
    EXPECT_EQ(store.item("missing"), std::nullopt);

    store.flush();
    auto saved = HistoryStore::decodeFile(readFile(url));
    ASSERT_TRUE(saved.ok());
    // The saved file decodes to the same items in the same order as memory.
    EXPECT_EQ(saved->items, store.items());
}

TEST_F(HistoryStoreTest, TheItemPastTheCapIsTrimmedAndItsIdReturned) {
    std::vector<HistoryItem> full;
    // Dates 499 down to 0, newest first, fill the 500-item cap exactly.
    for (int i = 499; i >= 0; --i)
        full.push_back(makeItem("n" + std::to_string(i), at(i)));
    writeFile(url, fileWith(full));
    HistoryStore store(url);
    ASSERT_EQ(store.items().size(), 500u);

    // The newest item goes first and n0, dated 0 and so the oldest, is trimmed and its id
    // returned.
    EXPECT_EQ(store.append(makeItem("newest", at(1000))), std::vector<std::string>{"n0"});
    EXPECT_EQ(store.items().size(), 500u);
    EXPECT_EQ(store.items().front().id, "newest");
    EXPECT_EQ(store.items().back().id, "n1");
    // Appending again an id that is already there trims nothing.
    EXPECT_EQ(store.append(makeItem("n250", at(2000))), std::vector<std::string>{});
    // An item older than everything in a full history is itself the one trimmed.
    EXPECT_EQ(store.append(makeItem("ancient", at(-1000))), std::vector<std::string>{"ancient"});
    // The too-old item was never kept, so item() finds nothing for it.
    EXPECT_FALSE(store.item("ancient"));

    store.flush();
    auto saved = HistoryStore::decodeFile(readFile(url));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->items, store.items());
}

TEST_F(HistoryStoreTest, DeleteSavesOnlyWhenSomethingWentAndClearAlwaysSaves) {
    HistoryStore store(url);
    // Deleting an absent id returns false and queues no save, as pending confirms.
    EXPECT_FALSE(store.deleteItem("nothing"));
    EXPECT_EQ(world.pending(), 0u) << "no save queued";
    store.clear();
    store.flush();
    EXPECT_EQ(readFile(url), R"({"items":[],"version":1})") << "clearing nothing still saves";

    store.append(makeItem("a", at(0)));
    store.append(makeItem("b", at(1)));
    store.flush();
    EXPECT_TRUE(store.deleteItem("a"));
    store.flush();
    EXPECT_EQ(readFile(url), fileWith({makeItem("b", at(1))}));
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST_F(HistoryStoreTest, ListFiltersByQueryLimitAndBefore) {
    HistoryStore store(url);
    store.append(makeItem("hello", at(4), "Hello World", "Notes", "hello world"));
    store.append(makeItem("milk", at(3), "Buy milk", "Mail", "buy milk"));
    store.append(makeItem("street", at(2), "Straße", "Notes", "strasse"));
    store.append(makeItem("cafe", at(1), "caf\u00E9", "Editor", "cafe"));
    store.append(makeItem("end", at(0), "end", "Notes", "x"));

    struct Case {
        std::optional<std::string> query;
        std::optional<std::int64_t> limit;
        std::optional<Wire::Date> before;
        std::vector<std::string> ids;
    };
    // Each case gives query, limit and before, and the ids expected newest first.
    const std::vector<std::string> all = {"hello", "milk", "street", "cafe", "end"};
    // A blank query matches everything; limits 0 and -7 both give one item; the query is trimmed
    // and matched without regard to case; "milk buy" spans clean and raw and "milk mail" spans raw
    // and the app name, while "milkbuy" and a doubled space inside the query find nothing; the
    // decomposed spelling of café still finds the item.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, all},
        {" \t\n ", std::nullopt, std::nullopt, all},
        {"", 0, std::nullopt, {"hello"}},
        {"", -7, std::nullopt, {"hello"}},
        {"", 2, std::nullopt, {"hello", "milk"}},
        {"  WORLD\n", std::nullopt, std::nullopt, {"hello"}},
        {"notes", std::nullopt, std::nullopt, {"hello", "street", "end"}},
        {"notes", 2, std::nullopt, {"hello", "street"}},
        // The fields are joined by single spaces: clean, raw, application.
        {"milk buy", std::nullopt, std::nullopt, {"milk"}},
        {"milk mail", std::nullopt, std::nullopt, {"milk"}},
        {"milkbuy", std::nullopt, std::nullopt, {}},
        {"milk  buy", std::nullopt, std::nullopt, {}},
        {"STRASSE", std::nullopt, std::nullopt, {"street"}},
        {"cafe\u0301", std::nullopt, std::nullopt, {"cafe"}},
        // Only items strictly older than `before`.
        {std::nullopt, std::nullopt, at(3), {"street", "cafe", "end"}},
        {"notes", 1, at(3), {"street"}},
        {std::nullopt, std::nullopt, at(-1), {}},
    };
    for (const auto& [query, limit, before, ids] : cases) {
        SCOPED_TRACE(query.value_or("<none>") + " limit " +
                     (limit ? std::to_string(*limit) : "none") + " before " +
                     (before ? before->iso8601() : "none"));
        EXPECT_EQ(idsOf(store.list(query, limit, before)), ids);
    }
}

TEST_F(HistoryStoreTest, ListPagesDefaultTo50AndNeverExceedTheCap) {
    std::vector<HistoryItem> many;
    // 520 items in the file load as the 500 newest, n20 to n519.
    for (int i = 0; i < 520; ++i)
        many.push_back(makeItem("n" + std::to_string(i), at(i)));
    writeFile(url, fileWith(many));
    HistoryStore store(url);
    // No limit gives a page of 50; 1000 and the int64 maximum both give all 500 kept items; the
    // int64 minimum gives one item, as 0 and -7 did in the previous test.
    EXPECT_EQ(store.list(std::nullopt, std::nullopt, std::nullopt).size(), 50u);
    EXPECT_EQ(store.list(std::nullopt, 1000, std::nullopt).size(), 500u);
    EXPECT_EQ(
        store.list(std::nullopt, std::numeric_limits<std::int64_t>::max(), std::nullopt).size(),
        500u);
    EXPECT_EQ(
        store.list(std::nullopt, std::numeric_limits<std::int64_t>::min(), std::nullopt).size(),
        1u);
}

// Sets $TZ for one test and puts it back afterwards.
class ScopedTimeZone {
public:
    // Keeps any existing TZ so the destructor can restore it; tzset makes the C library read TZ
    // again at once.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // Without a saved value TZ is unset rather than set empty, returning to the state before
        // the test.
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_saved;
};

Wire::Date utc(const char* text) {
    // The parse result is dereferenced, so each text given here must be a valid date.
    return *Wire::date(text);
}

TEST_F(HistoryStoreTest, WordsTodayCountsFromTheLocalMidnightAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        const char* now;
        const char* startOfDay;
        const char* dayBefore;  // a moment of the previous local day that naive arithmetic
                                // would count as today
        const char* earlyToday; // a moment of today that naive arithmetic would miss or
                                // count as yesterday
    };
    const Case cases[] = {
        // Spring forward: the day has 23 hours; midnight was still in winter time.
        {"Europe/Berlin", "2026-03-29T20:00:00Z", "2026-03-28T23:00:00Z", "2026-03-28T22:30:00Z",
         "2026-03-28T23:00:00Z"},
        // Fall back: the day has 25 hours; midnight was still in summer time.
        {"Europe/Berlin", "2026-10-25T22:30:00Z", "2026-10-24T22:00:00Z", "2026-10-24T21:59:59Z",
         "2026-10-24T22:10:00Z"},
        // Havana springs forward at midnight itself: that day begins at 01:00.
        {"America/Havana", "2025-03-09T15:00:00Z", "2025-03-09T05:00:00Z", "2025-03-09T04:30:00Z",
         "2025-03-09T05:00:00Z"},
        {"UTC", "2026-03-05T00:00:30Z", "2026-03-05T00:00:00Z", "2026-03-04T23:59:59.999Z",
         "2026-03-05T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.now);
        ScopedTimeZone zone(c.zone);
        const Wire::Date now = utc(c.now);
        // startOfDay must use the offset in force at local midnight, not at now: in the first
        // Berlin case midnight fell under UTC+1, so the day starts at 23:00Z on the previous UTC
        // day, an hour away from what the later UTC+2 offset would give.
        EXPECT_EQ(Calendar::current().startOfDay(now).iso8601(), utc(c.startOfDay).iso8601());

        HistoryStore store(url);
        // Each case reopens the same file, so clear removes the previous case's items.
        store.clear();
        // Items up to one minute ahead of now still count as today; one millisecond more and the
        // item is skipped.
        const Wire::Date aMinuteAhead(now.time() + 60s);
        const Wire::Date justPastAMinute(now.time() + 60s + 1ms);
        store.append(makeItem("ahead", aMinuteAhead, "one two"));             // counts
        store.append(makeItem("future", justPastAMinute, "skip skip skip"));  // skipped
        // "three-in-one it's" counts as two words, so hyphens and apostrophes join a word; today
        // totals 2 + 2 + 1 = 5 from ahead, now and early.
        store.append(makeItem("now", now, "three-in-one it's"));              // 2 words
        store.append(makeItem("early", utc(c.earlyToday), "four"));           // counts
        store.append(makeItem("before", utc(c.dayBefore), "no no no no no")); // yesterday
        EXPECT_EQ(store.wordsToday(now, Calendar::current()), 5);
        // Finishes this case's queued saves before the next case opens the same file.
        store.flush();
    }
}

TEST_F(HistoryStoreTest, WordsTodayStopsAtTheFirstItemOfAnEarlierDay) {
    ScopedTimeZone zone("UTC");
    HistoryStore store(url);
    const Wire::Date now = utc("2026-03-05T12:00:00Z");
    store.append(makeItem("today", utc("2026-03-05T08:00:00Z"), "a b"));
    store.append(makeItem("yesterday", utc("2026-03-04T23:00:00Z"), "c d e"));
    store.append(makeItem("future", utc("2026-03-06T12:00:00Z"), "f g h i"));
    // With now at 12:00 the future item is skipped, today adds 2 and yesterday ends the walk; with
    // now half an hour after the yesterday item, both later items lie more than a minute ahead, so
    // only its 3 words count.
    EXPECT_EQ(store.wordsToday(now, Calendar::current()), 2);
    EXPECT_EQ(store.wordsToday(utc("2026-03-04T23:30:00Z"), Calendar::current()), 3);
    store.clear();
    // An empty history counts 0 words.
    EXPECT_EQ(store.wordsToday(now, Calendar::current()), 0);
}

// An event loop whose serial queues are real threads, so that saves run beside the caller.
class ThreadedLoop final : public EventLoop {
public:
    // Installs itself as the runtime's event loop for its lifetime and reinstalls the previous one
    // when destroyed, so it must be declared before the store that uses it.
    ThreadedLoop() : m_previous(Runtime::install(this)) {}
    ~ThreadedLoop() override { Runtime::install(m_previous); }
    // post, after and runOnWorker abort, so the test stops at once if the store uses anything but
    // its serial queue.
    void post(Job) override { std::abort(); }
    void after(double, Job) override { std::abort(); }
    bool isMainThread() const override { return true; }
    double uptime() const override { return 0; }
    double continuous() const override { return 0; }
    WallTime now() const override { return std::chrono::system_clock::now(); }
    // Each serial queue runs its jobs on a real thread, letting the thread sanitizer see saves
    // running beside appends and deletes.
    std::unique_ptr<SerialQueueBackend> makeSerialQueue(std::string label) override {
        return std::make_unique<ThreadSerialQueue>(std::move(label));
    }
    void runOnWorker(Job) override { std::abort(); }

private:
    EventLoop* m_previous;
};

TEST(HistoryStoreThreads, SavesOnTheirOwnThreadNeverSeeLaterChanges) {
    test::TempDir temp;
    LogLines log;
    const fs::path url = HistoryStore::defaultURL();
    ThreadedLoop loop;
    HistoryStore store(url);
    // Appends 200-character items while earlier saves run on the queue's thread; every multiple of
    // 7 also deletes the id three back, which for i = 0 is "n-3" and matches nothing, then n4 at i
    // = 7 and n11 at i = 14.
    for (int i = 0; i < 60; ++i) {
        store.append(makeItem("n" + std::to_string(i), at(i), std::string(200, 'w')));
        if (i % 7 == 0)
            store.deleteItem("n" + std::to_string(i - 3));
    }
    store.flush();
    auto saved = HistoryStore::decodeFile(readFile(url));
    ASSERT_TRUE(saved.ok());
    // The last save must match the final items exactly, so no save wrote items changed underneath
    // it.
    EXPECT_EQ(saved->items, store.items());
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

// A save killed at any moment leaves the old file or the new one, whole. A child process keeps
// appending large items and saving; the parent kills it with SIGKILL a varying few milliseconds
// after a save it has heard of, while the next one is being encoded, written or synced, and then
// reads what is on disk. A real process has to die here, so this test waits in real time.
TEST(HistoryStoreCrash, AKillDuringASaveLeavesTheOldOrTheNewFileWhole) {
    test::TempDir temp;
    const fs::path url = HistoryStore::defaultURL();
    // The item count found on disk in the previous round; each round must find at least this many
    // plus the saves it waited for, up to the 500 cap.
    std::size_t known = 0;
    int leftoversSeen = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child appends and flushes forever, writing one byte per finished save; only the kill
        // ends it.
        if (child == 0) {
            ::close(channel[0]);
            VirtualWorld world;
            // A sink that discards every line keeps the child's log quiet.
            CoreLog::setSink([](const std::string&) {});
            HistoryStore store(url);
            for (int i = 0;; ++i) {
                store.append(makeItem("r" + std::to_string(round) + "-" + std::to_string(i),
                                      at(round * 1000 + i),
                                      std::string(4000, static_cast<char>('a' + i % 26))));
                store.flush();
                if (::write(channel[1], "s", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(channel[1]);
        // Waits for one to four finished saves, then sleeps 0 to 20 ms in steps of 4, varying
        // where in the next save the kill lands.
        const int savesToWait = 1 + round % 4;
        char byte = 0;
        for (int heard = 0; heard < savesToWait; ++heard)
            ASSERT_EQ(::read(channel[0], &byte, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 6 * 4));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(channel[0]);
        // WIFSIGNALED confirms the child died from the kill rather than exiting on its own.
        ASSERT_TRUE(WIFSIGNALED(status));

        // A kill may leave a temporary file behind, and it must already carry mode 0600.
        for (const auto& leftover : temporaryFilesBeside(url)) {
            ++leftoversSeen;
            EXPECT_EQ(permissions(leftover), 0600u) << "a half-written file is private too";
        }
        auto onDisk = HistoryStore::decodeFile(readFile(url));
        ASSERT_TRUE(onDisk.ok()) << "the file on disk is whole: " << onDisk.message();
        EXPECT_EQ(onDisk->dropped, 0u);
        // Every save the parent heard of must be on disk, so the count is at least the previous
        // one plus savesToWait, capped at 500.
        EXPECT_GE(onDisk->items.size(), std::min<std::size_t>(known + savesToWait, 500));
        known = onDisk->items.size();

        VirtualWorld world;
        LogLines log;
        // Reopening loads the same count, logs nothing and removes any temporary file the kill
        // left.
        HistoryStore reopened(url);
        EXPECT_EQ(reopened.items().size(), known);
        EXPECT_EQ(log.take(), std::vector<std::string>{});
        EXPECT_EQ(temporaryFilesBeside(url), std::vector<std::string>{});
    }
    // Only informs how many rounds left a temporary file; nothing is asserted on it.
    std::cout << "kills that left a temporary file: " << leftoversSeen << " of 12\n";
}

} // namespace
} // namespace talverin
