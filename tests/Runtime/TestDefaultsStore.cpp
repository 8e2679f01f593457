// labels: tsan
#include "Runtime/DefaultsStore.h"

#include "Runtime/VirtualWorld.h"

#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talverin {
namespace {

using nlohmann::json;
using test::TempDir;

// A store over the defaults file of a temporary home, with its log lines collected.
class DefaultsFile : public testing::Test {
protected:
    // The store's folder and file under the temporary home; the tests rely on
    // DefaultsStoreFile::defaultPath() naming file(), since they read and write that path directly
    // to check what the store did.
    std::filesystem::path folder() const { return temp.configHome() / "Talverin"; }
    std::filesystem::path file() const { return folder() / "defaults.json"; }

    // Each call builds a new store over the same file, so a second open() shows what a fresh load
    // finds on disk. The log function can be called from several threads in
    // ConcurrentWritersAllLand, hence the lock.
    std::unique_ptr<DefaultsStoreFile> open() {
        return std::make_unique<DefaultsStoreFile>(DefaultsStoreFile::defaultPath(),
                                                   [this](const std::string& line) {
                                                       std::lock_guard lock(logMutex);
                                                       logLines.push_back(line);
                                                   });
    }

    // std::exchange hands back every line collected so far and leaves the list empty, so each call
    // sees only the lines logged since the previous call.
    std::vector<std::string> takeLog() {
        std::lock_guard lock(logMutex);
        return std::exchange(logLines, {});
    }

    // Sorted, so that the listing can be compared with an exact expected vector whatever order the
    // directory yields.
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The temporary home, created per test, so every test starts with no defaults file and no
    // folder.
    TempDir temp;
    // Guards logLines between the store's log callback and takeLog().
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// The two DefaultsStore implementations the contract test runs against.
enum class Backend { Memory, File };

// Gives the instantiation at INSTANTIATE_TEST_SUITE_P its readable suffixes, "Memory" and "File".
void PrintTo(Backend backend, std::ostream* os) {
    *os << (backend == Backend::Memory ? "Memory" : "File");
}

// Both backends keep the same contract.
class DefaultsContract : public testing::TestWithParam<Backend> {
protected:
    // The File backend gets its own TempDir per test, so it too starts empty, as the first
    // EXPECT_FALSE(contains) in the contract test requires.
    std::unique_ptr<DefaultsStore> make() {
        if (GetParam() == Backend::Memory)
            return std::make_unique<DefaultsStoreMemory>();
        return std::make_unique<DefaultsStoreFile>(DefaultsStoreFile::defaultPath());
    }
    TempDir temp;
};

TEST_P(DefaultsContract, StoresOneLooseValuePerKey) {
    // Values of every JSON kind, including an object, null, non-ASCII text and the empty string as
    // a key, each stored as one whole value under its key.
    const std::vector<std::pair<std::string, json>> values = {
        {"settings", json{{"holdKey", "rightOption"}, {"languages", {"en", "ru"}}}},
        {"TLDuckPending", json{{"volume", 0.25}, {"muted", false}}},
        {"count", 42},
        {"flag", true},
        {"nothing", nullptr},
        {"text", "привет 👋"},
        {"", "the empty key is a key"},
    };
    auto store = make();
    for (const auto& [key, value] : values) {
        // Every key must be absent before its first set.
        EXPECT_FALSE(store->contains(key));
        EXPECT_EQ(store->get(key), std::nullopt);
        store->set(key, value);
    }
    // Overwriting replaces the value: "count" is expected to read 43, not 42.
    store->set("count", 43);
    store->remove("flag");
    // Removing a key that was never set must change nothing else and raise no failure.
    store->remove("never set");
    for (const auto& [key, value] : values) {
        const json expected = key == "count" ? json(43) : value;
        // Only "flag" was removed, so it alone reads absent; every other key keeps its value,
        // "count" its overwritten 43.
        EXPECT_EQ(store->contains(key), key != "flag") << key;
        EXPECT_EQ(store->get(key), key == "flag" ? std::nullopt : std::optional(expected)) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DefaultsContract,
                         testing::Values(Backend::Memory, Backend::File),
                         [](const auto& info) { return testing::PrintToString(info.param); });

TEST_F(DefaultsFile, ChangesAreOnDiskWhenTheCallReturns) {
    auto store = open();
    store->set("settings", json{{"soundsEnabled", true}});
    store->set("removed", 1);
    // The removal must reach the disk too: the parsed file holds "settings" only.
    store->remove("removed");

    // parse() returns a result that has ok(), message() and the object itself when dereferenced.
    const auto onDisk = DefaultsStoreFile::parse(test::readFile(file()));
    ASSERT_TRUE(onDisk.ok()) << onDisk.message();
    EXPECT_EQ(*onDisk, json({{"settings", {{"soundsEnabled", true}}}}));

    auto reloaded = open();
    EXPECT_EQ(reloaded->get("settings"), json({{"soundsEnabled", true}}));
    EXPECT_FALSE(reloaded->contains("removed"));
    // A normal load and save log nothing.
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(DefaultsFile, FileIsPrivateWhateverTheUmask) {
    // With umask 0, creation modes are not narrowed, so 0700 and 0600 can only come from the store
    // setting them itself.
    const mode_t previous = ::umask(0);
    open()->set("k", "v");
    ::umask(previous);
    EXPECT_EQ(test::permissions(folder()), 0700u);
    EXPECT_EQ(test::permissions(file()), 0600u);
    // No temporary file is left after a save.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"defaults.json"});
}

TEST_F(DefaultsFile, MissingFileIsAnEmptyStoreThatCreatesNothing) {
    auto store = open();
    EXPECT_FALSE(store->contains("settings"));
    store->remove("settings");
    // Neither reading a missing file nor removing an absent key may create even the configuration
    // home.
    EXPECT_FALSE(std::filesystem::exists(temp.configHome()));
    EXPECT_TRUE(takeLog().empty());
}

// One corrupt file: name labels the case, bytes go into the file, reason is the text expected
// inside the log line.
struct CorruptCase {
    const char* name;
    std::string bytes;
    std::string reason;
};

// Readable case names in test listings, instead of the bytes of each case.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case fails at a different stage: syntax, top-level type, emptiness, UTF-8 validity, or
// nesting depth. The last case nests 100000 arrays and expects a depth refusal rather than a stack
// overflow.
const CorruptCase corruptCases[] = {
    {"Garbage", "{not json", "invalid JSON at byte 3"},
    {"Truncated", "{\"settings\": {\"a\": 1", "invalid JSON at byte 21"},
    {"TrailingText", "{} {}", "invalid JSON at byte 4"},
    {"Array", "[1, 2]", "not a JSON object"},
    {"String", "\"settings\"", "not a JSON object"},
    {"Empty", "", "the file is empty"},
    {"IllFormedUtf8", "{\"k\": \"\xFF\"}", "invalid JSON at byte 8"},
    {"NestedFarDeeperThanTheStack",
     "{\"settings\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
     "arrays and objects nest too deeply"},
};

// The file fixture combined with one CorruptCase parameter per test.
class DefaultsCorrupt : public DefaultsFile, public testing::WithParamInterface<CorruptCase> {};

TEST_P(DefaultsCorrupt, IsSetAsideUnderItsTimeAndNeverOverwritten) {
    const auto& c = GetParam();
    VirtualWorld world;
    // The clock is fixed so that the set-aside name on the next lines, stamped with this second,
    // is known in advance.
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085))); // 2026-06-10 23:28:05 UTC
    std::filesystem::create_directories(folder());
    test::writeFile(file(), c.bytes);

    auto store = open();
    // The name for the first copy set aside in this second, with no numeric suffix.
    const std::string aside = "defaults.corrupt-20260610T232805Z.json";
    EXPECT_EQ(takeLog(), std::vector<std::string>{"Defaults: could not read defaults.json (" +
                                                  c.reason + "): set aside as " + aside});
    EXPECT_FALSE(store->contains("settings"));
    // The bad file is moved away, not copied: defaults.json no longer exists.
    EXPECT_FALSE(std::filesystem::exists(file()));

    store->set("settings", json{{"fresh", true}});
    // The first save after the load writes a new file and leaves the set-aside bytes untouched.
    EXPECT_EQ(test::readFile(folder() / aside), c.bytes);
    EXPECT_EQ(open()->get("settings"), json({{"fresh", true}}));
    EXPECT_TRUE(takeLog().empty());
}

INSTANTIATE_TEST_SUITE_P(All, DefaultsCorrupt, testing::ValuesIn(corruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Three bad files within one second, the first meeting a copy already set aside by hand:
// every earlier copy survives and each line names where its file went.
TEST_F(DefaultsFile, CorruptFilesInARowKeepEveryCopy) {
    // All three bad files are set aside in the same second, so they differ only by suffix.
    VirtualWorld world;
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085)));
    std::filesystem::create_directories(folder());
    // The unsuffixed name is already taken, so the first copy gets "-2", the next "-3", then "-4".
    test::writeFile(folder() / "defaults.corrupt-20260610T232805Z.json", "earlier");

    const std::string contents[] = {"{first", "[\"second\"]", ""};
    for (const auto& bytes : contents) {
        test::writeFile(file(), bytes);
        // Only the constructor runs; the load alone sets the bad file aside, and the store is
        // destroyed at once.
        open();
    }
    const auto log = takeLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].ends_with("set aside as defaults.corrupt-20260610T232805Z-2.json"));
    EXPECT_TRUE(log[1].ends_with("set aside as defaults.corrupt-20260610T232805Z-3.json"));
    EXPECT_TRUE(log[2].ends_with("set aside as defaults.corrupt-20260610T232805Z-4.json"));
    EXPECT_EQ(test::readFile(folder() / "defaults.corrupt-20260610T232805Z.json"), "earlier");
    EXPECT_EQ(test::readFile(folder() / "defaults.corrupt-20260610T232805Z-2.json"), "{first");
    EXPECT_EQ(test::readFile(folder() / "defaults.corrupt-20260610T232805Z-3.json"),
              "[\"second\"]");
    EXPECT_EQ(test::readFile(folder() / "defaults.corrupt-20260610T232805Z-4.json"), "");

    // A later second gets a name of its own.
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'086)));
    // One second later the unsuffixed name for the new stamp is free again.
    test::writeFile(file(), "{fourth");
    open();
    EXPECT_EQ(takeLog(), std::vector<std::string>{"Defaults: could not read defaults.json "
                                                  "(invalid JSON at byte 3): set aside as "
                                                  "defaults.corrupt-20260610T232806Z.json"});
}

// A file that is there but cannot be read may hold the user's consent, rules and words: it
// stays as it is, the store works from defaults in memory and saves nothing over it.
TEST_F(DefaultsFile, UnreadableFileStaysAndNothingIsSavedOverIt) {
    // make puts something at the defaults path that exists but cannot be read as a file; reason is
    // the system error text expected in the log.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"folder",
         [](const auto& path) {
             std::filesystem::create_directories(path / "inside");
             test::writeFile(path / "inside" / "keep", "keep");
         },
         "Is a directory"},
        {"pipe", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case built, so each case starts from an empty folder.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.make(file());
        // The listing before the load; after sets and removes it must be identical, meaning
        // nothing was set aside, written or left behind.
        const auto before = filesInFolder();

        auto store = open();
        EXPECT_EQ(takeLog(),
                  std::vector<std::string>{"Defaults: could not read defaults.json (" + c.reason +
                                           "): left in place; changes will not be saved"});
        // The store still works in memory: the value reads back though nothing reaches the disk.
        store->set("settings", json{{"fresh", true}});
        store->remove("other");
        EXPECT_EQ(store->get("settings"), json({{"fresh", true}}));
        EXPECT_TRUE(takeLog().empty());
        EXPECT_EQ(filesInFolder(), before);
        if (std::string(c.name) == "folder")
            EXPECT_EQ(test::readFile(file() / "inside" / "keep"), "keep");
    }
}

// When every name for the copy is taken, the bad file stays where it is and nothing is saved
// over it.
TEST_F(DefaultsFile, CorruptFileThatCannotBeSetAsideIsNeverOverwritten) {
    VirtualWorld world;
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085)));
    std::filesystem::create_directories(folder());
    test::writeFile(folder() / "defaults.corrupt-20260610T232805Z.json", "taken");
    // With the unsuffixed name and "-2" through "-1000" all taken, the test expects no free name
    // to remain and the error to read "File exists".
    for (int n = 2; n <= 1000; ++n)
        test::writeFile(folder() /
                            ("defaults.corrupt-20260610T232805Z-" + std::to_string(n) + ".json"),
                        "taken");
    test::writeFile(file(), "{bad");

    auto store = open();
    EXPECT_EQ(takeLog(), std::vector<std::string>{"Defaults: could not read defaults.json "
                                                  "(invalid JSON at byte 2) nor set it aside "
                                                  "(File exists): changes will not be saved"});
    store->set("settings", json{{"fresh", true}});
    // The unreadable bad file keeps its bytes after a set.
    EXPECT_EQ(test::readFile(file()), "{bad");
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(DefaultsFile, WithoutALogFunctionLinesGoToStandardError) {
    VirtualWorld world;
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085)));
    std::filesystem::create_directories(folder());
    test::writeFile(file(), "[]");
    // With no log function given, lines go to standard error, each ending in a newline.
    test::StderrCapture capture;
    DefaultsStoreFile store(DefaultsStoreFile::defaultPath());
    EXPECT_EQ(capture.text(), "Defaults: could not read defaults.json (not a JSON object): set "
                              "aside as defaults.corrupt-20260610T232805Z.json\n");
}

TEST_F(DefaultsFile, LeftoverTempFilesAreRemovedAtLoad) {
    std::filesystem::create_directories(folder());
    test::writeFile(file(), R"({"settings":{"a":1}})");
    // A leftover temporary file of the defaults file is removed at load; the one named for
    // history.json is left alone, so only the "defaults.json.tmp." prefix counts.
    test::writeFile(folder() / "defaults.json.tmp.Ab12Cd", R"({"settings":{"a":)");
    test::writeFile(folder() / "history.json.tmp.Ab12Cd", "not ours");

    auto store = open();
    EXPECT_EQ(store->get("settings"), json({{"a", 1}}));
    EXPECT_EQ(filesInFolder(),
              (std::vector<std::string>{"defaults.json", "history.json.tmp.Ab12Cd"}));
    EXPECT_TRUE(takeLog().empty());
}

// RLIMIT_FSIZE makes write(2) fail part-way with EFBIG, as a full disk would with ENOSPC.
class FileSizeLimit {
public:
    // Saves the current limit and the SIGXFSZ handler, then lowers only the soft limit to bytes,
    // keeping the hard limit from the saved copy.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignoring SIGXFSZ turns a write past the limit into an EFBIG failure instead of killing
        // the test process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit before the handler, so that no oversized write can raise the signal in
    // between.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

TEST_F(DefaultsFile, FailedWriteKeepsTheValueAndTheOldFile) {
    auto store = open();
    store->set("settings", json{{"old", true}});
    const std::string before = test::readFile(file());
    {
        // 64 bytes cannot hold the 4096-character value, so the save fails part-way.
        FileSizeLimit limit(64);
        store->set("big", std::string(4096, 'x'));
    }
    EXPECT_EQ(takeLog(), std::vector<std::string>{"Defaults: could not save defaults.json (File "
                                                  "too large)"});
    // The value stays in memory after the failed save.
    EXPECT_EQ(store->get("big"), json(std::string(4096, 'x')));
    // The old file is unchanged and the partial temporary file is gone.
    EXPECT_EQ(test::readFile(file()), before);
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"defaults.json"});

    // Setting the same value again must still write, because the disk never saw it.
    store->set("big", std::string(4096, 'x'));
    EXPECT_EQ(open()->get("big"), json(std::string(4096, 'x')));
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(DefaultsFile, FolderThatCannotBeMadeIsLoggedNotFatal) {
    std::filesystem::create_directories(temp.configHome());
    // A regular file where the folder belongs makes the folder impossible to create; the error
    // names that path with "Not a directory".
    test::writeFile(folder(), "a file where the folder belongs");
    auto store = open();
    store->set("k", 1);
    EXPECT_EQ(store->get("k"), json(1));
    EXPECT_EQ(takeLog(), std::vector<std::string>{"Defaults: could not save defaults.json (" +
                                                  folder().string() + ": Not a directory)"});
}

TEST_F(DefaultsFile, ConcurrentWritersAllLand) {
    // 8 threads of 20 distinct keys each, plus one key all of them overwrite.
    constexpr int threads = 8;
    constexpr int keysPerThread = 20;
    auto store = open();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            for (int k = 0; k < keysPerThread; ++k) {
                const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                store->set(key, json{{"thread", t}, {"key", k}});
                // Every thread writes "shared" on each step, so writes to one key race.
                store->set("shared", t);
                EXPECT_TRUE(store->contains(key));
                // The result is ignored; the read only races with the writes.
                store->get("shared");
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    const auto onDisk = DefaultsStoreFile::parse(test::readFile(file()));
    ASSERT_TRUE(onDisk.ok()) << onDisk.message();
    // 8 * 20 distinct keys plus "shared" gives 161 entries on disk.
    EXPECT_EQ(onDisk->size(), std::size_t(threads * keysPerThread + 1));
    auto reloaded = open();
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < keysPerThread; ++k)
            EXPECT_EQ(reloaded->get("t" + std::to_string(t) + "k" + std::to_string(k)),
                      json({{"thread", t}, {"key", k}}));
    // Whichever thread wrote "shared" last, memory and disk must agree.
    EXPECT_EQ(reloaded->get("shared"), store->get("shared"));
    EXPECT_TRUE(takeLog().empty());
}

// Uses the error_code overloads so a missing folder or a failed step ends the scan with false
// instead of throwing.
bool hasTempFile(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with("defaults.json.tmp."))
            return true;
    return false;
}

// The child rewrites one large record in a loop and reports each finished write on a pipe.
// After the first whole file, the parent waits until a temporary file exists and kills the
// child then, or a little later in later rounds, so the kill lands inside a write.
TEST_F(DefaultsFile, KillDuringAWriteLeavesAWholeFile) {
    // 256 KiB per record makes each write long enough for a kill to land inside it.
    constexpr std::size_t payloadSize = 256 * 1024;
    int roundsWithLeftover = 0;
    // Under load a kill can miss every write; keep going until one lands inside a write.
    for (int round = 0; round < 4 || (roundsWithLeftover == 0 && round < 40); ++round) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Child: closes the read end and logs nowhere.
        if (child == 0) {
            ::close(report[0]);
            DefaultsStoreFile store(DefaultsStoreFile::defaultPath(), [](const std::string&) {});
            for (int i = 0; i < 100000; ++i) {
                store.set(
                    "record",
                    json{{"n", i}, {"payload", std::string(payloadSize, char('a' + i % 26))}});
                // A failed report (the parent has closed its end) stops the loop.
                if (::write(report[1], "w", 1) != 1)
                    break;
            }
            ::_exit(0);
        }
        ::close(report[1]);
        char byte;
        // Blocks until the child has finished one whole write, so a complete file exists before
        // any kill.
        const bool wroteOnce = ::read(report[0], &byte, 1) == 1;
        // Bounded, so that a store that never uses a temporary file fails instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (wroteOnce && !hasTempFile(folder()) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        // An extra delay of (round % 4) * 20 directory scans: none in rounds 0, 4, 8, 60 scans in
        // round 3.
        for (int i = 0; i < (round % 4) * 20; ++i)
            hasTempFile(folder());
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(report[0]);
        // The child must have written once and must have died of the signal, not finished.
        ASSERT_TRUE(wroteOnce && WIFSIGNALED(status)) << "round " << round;

        // Whatever the moment of the kill, the defaults file parses whole.
        const auto onDisk = DefaultsStoreFile::parse(test::readFile(file()));
        ASSERT_TRUE(onDisk.ok()) << "round " << round << ": " << onDisk.message();
        // A temporary file still present means the kill landed inside a write; it is counted
        // before the next load removes it.
        roundsWithLeftover += hasTempFile(folder()) ? 1 : 0;
        auto store = open();
        const auto record = store->get("record");
        ASSERT_TRUE(record.has_value());
        // The payload letter must match its counter, e.g. n = 27 gives 'a' + 1, 'b'; a mix of two
        // records would fail this.
        const int n = (*record)["n"].get<int>();
        EXPECT_EQ((*record)["payload"], std::string(payloadSize, char('a' + n % 26)));
        // The reload removed the temporary file left by the kill.
        EXPECT_EQ(filesInFolder(), std::vector<std::string>{"defaults.json"});
        EXPECT_TRUE(takeLog().empty());
    }
    // Otherwise the kills all missed the writes and the test proved little.
    EXPECT_GT(roundsWithLeftover, 0);
}

TEST(DefaultsParse, AcceptsOnlyAnObjectOfKeys) {
    EXPECT_TRUE(DefaultsStoreFile::parse("{}").ok());
    // A leading UTF-8 byte order mark is accepted, and values may nest arrays and objects.
    EXPECT_TRUE(DefaultsStoreFile::parse("\xEF\xBB\xBF{\"a\": [1, {\"b\": null}]}").ok());
    // Refused for its nesting before any tree is built.
    const auto deep = DefaultsStoreFile::parse(std::string(5000, '[') + std::string(5000, ']'));
    ASSERT_FALSE(deep.ok());
    // The array is not an object either, yet the expected error is InvalidJson, so the depth limit
    // is checked first.
    EXPECT_EQ(deep.error(), DefaultsFileError::InvalidJson);
}

} // namespace
} // namespace talverin
