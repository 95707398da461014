// The main road as a host walks it: load the library, open a build, hand it a command file, and
// check with the tests' own applier that the patch turns the old tree into the new one byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "end_to_end/exports.h"
#include "end_to_end/host_files.h"
#include "kolvane/build.h"
#include "support/applier/apply.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace kolvane::test {
namespace {

using applier::ApplyPatch;
using applier::UpperCasePaths;

std::string Narrow(const FNCHAR* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

struct Trees {
    Tree Old;
    Tree New;
};

// The forms that the header announces.
constexpr std::uint32_t LongNamesStored = 0x10000;  // ExtFlags
constexpr std::uint16_t WideStrings = 0x0008;       // Flags2
constexpr std::uint16_t StoredRaw = 0x0001;         // EntryFlags

/// Changed, added, deleted, empty and same-named files, nested folders; with long and non-ASCII
/// names unless the build is an 8.3 one.
Trees MakeTrees(bool longNames) {
    Trees t;
    const std::string table = RandomBytes(70000, 7);
    std::string changedTable = table;
    for (std::size_t at = 100; at < changedTable.size(); at += 5003) {
        changedTable[at] = static_cast<char>(changedTable[at] + 1);
    }
    changedTable.insert(30000, "a piece that is new in this version");
    const std::string text = [] {
        std::string lines;
        for (int i = 0; i < 3000; ++i) {
            lines += "line " + std::to_string(i) + "\r\n";
        }
        return lines;
    }();
    std::string changedText = text;
    changedText.replace(changedText.find("line 1500"), 9, "line fifteen hundred");

    t.Old = {{"readme.txt", "Version 1 of the program.\r\n"},
             {"empty.txt", ""},
             {"same.txt", "Same in both.\r\n"},
             {"data/table.bin", table},
             {"data/gone.txt", "Gone in version 2.\r\n"},
             {"a/config.ini", "[a]\r\nvalue=1\r\n"},
             {"b/config.ini", "[b]\r\nvalue=1\r\n"},
             {"deep/er/and/deeper/leaf.dat", text},
             {"tozero.bin", RandomBytes(3000, 11)}};
    t.New = {{"readme.txt", "Version 2 of the program, with a longer note.\r\n"},
             {"empty.txt", ""},
             {"same.txt", "Same in both.\r\n"},
             {"data/table.bin", changedTable},
             {"a/config.ini", "[a]\r\nvalue=2\r\n"},
             {"b/config.ini", "[b]\r\nvalue=3\r\n"},
             {"deep/er/and/deeper/leaf.dat", changedText},
             {"tozero.bin", ""},
             {"lib/added.dll", RandomBytes(5000, 13)},
             {"lib/nested/empty.dat", ""},
             {"added.txt", "New in version 2.\r\n"}};
    if (longNames) {
        t.Old["A long name for the release notes of the program.txt"] = text.substr(0, 4000);
        t.New["A long name for the release notes of the program.txt"] = changedText.substr(0, 4100);
        t.Old["Überblick/größe.txt"] = "alt\r\n";
        t.New["Überblick/größe.txt"] = "neu und größer\r\n";
        t.New["Überblick/nouveauté.txt"] = "ajouté\r\n";
        t.Old["data/Ελληνικά.txt"] = "παλιό\r\n";
    }
    return t;
}

/// Runs one command-file build in a fresh sandbox and returns its result.
class CommandFileBuild : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = api_.Open();
        ASSERT_NE(handle_, KOLVANE_NO_HANDLE);
    }
    void TearDown() override {
        // The format level lasts for the process; the next test starts from the latest again.
        api_.SetPatchVersion(99999);
        EXPECT_EQ(api_.Close(handle_), KOLVANE_DONE);
    }

    /// The command file of the issue, with `extra` statements before FILE.
    int32_t Build(const Trees& trees, const std::string& extra, ProgressCallback progress = nullptr,
                  StatusCallback status = nullptr, WarningCallback warning = nullptr) {
        WriteTree("old", trees.Old);
        WriteTree("new", trees.New);
        if (touch_) {
            touch_();
        }
        WriteWholeFile("make.txt", "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT " + output_ + "\r\n" +
                                       (unicode_ ? "UNICODE\r\n" : "") + "NOAUTOMATCH\r\n" + extra +
                                       "FILE *\r\n");
        const int32_t result = api_.ParseFile(handle_, progress, status, warning, u"make.txt");
        report_ = "result " + std::to_string(result) + ": " + Narrow(api_.ErrorString(handle_));
        for (;;) {
            WarningRecord record{.Size = sizeof(WarningRecord)};
            const int32_t more = api_.Warning(handle_, &record);
            if (record.Text == nullptr) {
                break;
            }
            report_ += "\nwarning " + std::to_string(record.Number) + ": " + Narrow(record.Text);
            if (more != KOLVANE_WARNINGS) {
                break;
            }
        }
        return result;
    }

    /// The patch's bytes; fails the test when there is none.
    std::string Patch() const { return Output(".KVN"); }
    std::string Document() const { return Output(".KVD"); }

    std::string Output(const std::string& extension) const {
        // Names are case-blind on the library's side, and it may change their case.
        const std::string wanted = applier::UpperCasePath(output_ + extension);
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (applier::UpperCasePath(name) == wanted) {
                return ReadWholeFile(name);
            }
        }
        ADD_FAILURE() << "no " << extension << " file; " << report_;
        return {};
    }

    /// The patch and documentation files in the folder, of whatever name.
    static std::vector<std::string> Outputs() {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = applier::UpperCasePath(entry.path().filename().string());
            const bool output = name.ends_with(".KVN") || name.ends_with(".KVD");
            if (entry.is_regular_file() && output) {
                found.push_back(name);
            }
        }
        std::ranges::sort(found);
        return found;
    }

    static void RemoveOutputs() {
        for (const std::string& name : Outputs()) {
            std::filesystem::remove(name);
        }
    }

    /// Scratch files that the build left: in the temporary folder, or its copies in this one.
    std::vector<std::string> LeftOver() const {
        std::vector<std::string> found;
        for (const auto& [name, contents] : folder_.ScratchFiles()) {
            found.push_back("tmp/" + name);
        }
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            const bool copy = name.size() == 8 && (name.rfind("KV", 0) == 0);
            const bool map = name.rfind("kmd", 0) == 0 || name.rfind("KMD", 0) == 0;
            if (entry.is_regular_file() && (copy || map)) {
                found.push_back(name);
            }
        }
        return found;
    }

    void ExpectRoundTrip(const Trees& trees, bool longNames) {
        const std::string patch = Patch();
        if (patch.empty()) {
            return;
        }
        try {
            const Tree applied = ApplyPatch(patch, ReadTree("old"));
            if (longNames) {
                EXPECT_EQ(applied, trees.New);
            } else {
                EXPECT_EQ(UpperCasePaths(applied), UpperCasePaths(trees.New));
            }
        } catch (const applier::FormatError& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(LeftOver(), std::vector<std::string>{});
    }

    Exports api_;
    Sandbox folder_;
    bool unicode_ = true;
    std::string output_ = "update";
    /// Runs between writing the trees and the build.
    std::function<void()> touch_;
    uint32_t handle_ = 0;
    std::string report_;
};

TEST_F(CommandFileBuild, LongNamesRoundTrip) {
    const Trees trees = MakeTrees(true);
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    const applier::Patch patch = applier::ReadPatch(Patch());
    EXPECT_NE(patch.Head.ExtFlags & LongNamesStored, 0u);
    EXPECT_NE(patch.Head.Flags2 & WideStrings, 0u);
    for (const applier::Entry& entry : patch.Entries) {
        EXPECT_EQ(entry.Flags & StoredRaw, 0u);
    }
    ExpectRoundTrip(trees, true);
}

TEST_F(CommandFileBuild, ShortNamesRoundTrip) {
    const Trees trees = MakeTrees(false);
    ASSERT_EQ(Build(trees, "NOLONGNAMES\r\n"), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Head.ExtFlags & LongNamesStored, 0u);
    ExpectRoundTrip(trees, false);
}

// An 8.3 build takes the current folder by its short path, whatever its long name holds: here a
// blank, an apostrophe and components longer than 8.3. Where the folder has no short name, it
// cannot be named in 8.3 form, and the build ends with error 5, which names it.
TEST_F(CommandFileBuild, ShortNamesFromALongFolder) {
    const std::filesystem::path sandbox = std::filesystem::current_path();
    const std::filesystem::path folder = "John Doe's long folder";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    const Trees trees = MakeTrees(false);
    const int32_t result = Build(trees, "NOLONGNAMES\r\n");
    if (HasShortName(".")) {
        EXPECT_EQ(result, KOLVANE_DONE) << report_;
        ExpectRoundTrip(trees, false);
    } else {
        EXPECT_EQ(result, 5) << report_;
        EXPECT_NE(report_.find(folder.string()), std::string::npos) << report_;
    }
    std::filesystem::current_path(sandbox);
}

TEST_F(CommandFileBuild, NarrowStringsRoundTrip) {
    Trees trees = MakeTrees(true);
    // Narrow strings are in the OEM code page, which has no Greek.
    trees.Old.erase("data/Ελληνικά.txt");
    unicode_ = false;
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Head.Flags2 & WideStrings, 0u);
    ExpectRoundTrip(trees, true);
}

TEST_F(CommandFileBuild, ImportedEntriesRoundTrip) {
    const Trees trees = MakeTrees(true);
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    // The earlier patch's entries claim their files, so FILE * finds nothing left to compare.
    output_ = "second";
    ASSERT_EQ(Build(trees, "IMPORT update.KVN\r\n"), KOLVANE_DONE) << report_;
    ExpectRoundTrip(trees, true);
}

TEST_F(CommandFileBuild, UncompressedRoundTrip) {
    const Trees trees = MakeTrees(true);
    ASSERT_EQ(Build(trees, "NOCOMPRESS\r\n"), KOLVANE_DONE) << report_;
    for (const applier::Entry& entry : applier::ReadPatch(Patch()).Entries) {
        EXPECT_NE(entry.Flags & StoredRaw, 0u);
    }
    ExpectRoundTrip(trees, true);
}

TEST_F(CommandFileBuild, FilesServedByTheHost) {
    HostFiles host;
    ASSERT_EQ(api_.SetOpen(handle_, host.Open), KOLVANE_DONE);
    ASSERT_EQ(api_.SetDirWalk(handle_, host.DirWalk), KOLVANE_DONE);
    ASSERT_EQ(api_.SetAttribGet(handle_, host.Attrib), KOLVANE_DONE);
    const Trees trees = MakeTrees(true);
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    ExpectRoundTrip(trees, true);
    EXPECT_GT(host.Asked(), 0u) << "the host was never asked";
    EXPECT_EQ(api_.SetOpen(handle_, nullptr), KOLVANE_DONE);
    EXPECT_EQ(api_.SetDirWalk(handle_, nullptr), KOLVANE_DONE);
    EXPECT_EQ(api_.SetAttribGet(handle_, nullptr), KOLVANE_DONE);
}

// ---- Seeded round trips: files of several kinds, mutated as new versions of files are ----

/// Little-endian counters, runs of zeros and of 16- and 32-bit patterns: the material of runs and
/// of value corrections.
std::string Structured(std::size_t count, std::mt19937& random) {
    std::string bytes;
    while (bytes.size() < count) {
        switch (random() % 4) {
            case 0:
                for (std::uint32_t i = 0, v = random(); i < 64; ++i, v += 3) {
                    bytes.append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
                }
                break;
            case 1:
                bytes.append(100 + random() % 3000, '\0');
                break;
            case 2: {
                const std::uint32_t pattern = random();
                const int width = random() % 2 == 0 ? 2 : 4;
                for (std::size_t i = 0, n = 50 + random() % 2000; i < n; ++i) {
                    bytes.push_back(static_cast<char>(pattern >> (8 * (i % width))));
                }
                break;
            }
            default:
                bytes += RandomBytes(1 + random() % 500, random());
        }
    }
    bytes.resize(count);
    return bytes;
}

/// A later version: bytes changed, blocks inserted, removed, repeated, zeroed or filled, and
/// 32-bit values raised by one amount.
std::string Mutated(std::string bytes, std::mt19937& random) {
    for (int step = 0, steps = 1 + random() % 12; step < steps; ++step) {
        const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
        const std::size_t length = std::min<std::size_t>(bytes.size() - at, random() % 4000);
        switch (random() % 7) {
            case 0:
                for (std::size_t i = at; i < at + length; i += 1 + random() % 97) {
                    bytes[i] = static_cast<char>(bytes[i] ^ (1 + random() % 255));
                }
                break;
            case 1:
                bytes.insert(at, RandomBytes(random() % 3000, random()));
                break;
            case 2:
                bytes.erase(at, length);
                break;
            case 3:
                bytes.insert(random() % (bytes.size() + 1), bytes.substr(at, length));
                break;
            case 4:
                std::fill_n(bytes.begin() + at, length, '\0');
                break;
            case 5:
                std::fill_n(bytes.begin() + at, length, static_cast<char>(random()));
                break;
            default:
                for (std::size_t i = at; i + 4 <= at + length; i += 4 * (1 + random() % 8)) {
                    bytes[i] = static_cast<char>(bytes[i] + 7);
                }
        }
    }
    return bytes;
}

Trees SeededTrees(std::uint32_t seed) {
    std::mt19937 random(seed);
    Trees t;
    for (int i = 0; i < 10; ++i) {
        // Executables are compared tolerantly, with corrections; the rest exactly.
        static constexpr const char* Extensions[] = {".exe", ".dll", ".dat"};
        const std::string name =
            "dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + Extensions[i % 3];
        const std::size_t size = i == 0 ? 0 : random() % (i == 9 ? 2500000 : 200000);
        const std::string old = i % 2 == 0 ? Structured(size, random) : RandomBytes(size, random());
        switch (random() % 8) {
            case 0:
                t.Old[name] = old;  // deleted
                break;
            case 1:
                t.New[name] = old;  // added
                break;
            default:
                t.Old[name] = old;
                t.New[name] = Mutated(old, random);
        }
    }
    return t;
}

TEST_F(CommandFileBuild, SeededRoundTrips) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Trees trees = SeededTrees(seed);
        std::filesystem::remove_all("old");
        std::filesystem::remove_all("new");
        ASSERT_EQ(Build(trees, seed % 2 == 0 ? "NOCOMPRESS\r\n" : ""), KOLVANE_DONE) << report_;
        ExpectRoundTrip(trees, true);
    }
}

TEST_F(CommandFileBuild, DatesThatCountMakeEntriesWithoutData) {
    // A change of date alone counts with CHECKTIMEDATE, and a change of the name's case never
    // does: one modify entry without data, from which the applier keeps the old bytes.
    Trees trees;
    trees.Old = {{"dated.txt", "same bytes\r\n"}, {"sub/Case.TXT", "same bytes too\r\n"}};
    trees.New = {{"dated.txt", "same bytes\r\n"}, {"sub/CASE.txt", "same bytes too\r\n"}};
    touch_ = [] {
        const std::filesystem::path dated = "new/dated.txt";
        std::filesystem::last_write_time(
            dated, std::filesystem::last_write_time(dated) - std::chrono::hours(50));
    };
    ASSERT_EQ(Build(trees, "CHECKTIMEDATE\r\n"), KOLVANE_DONE) << report_;
    const applier::Patch patch = applier::ReadPatch(Patch());
    ASSERT_EQ(patch.Entries.size(), 1u);
    EXPECT_EQ(patch.Entries[0].Content.ChangeFlags, 0x08);
    Trees expected = trees;
    expected.New = {{"dated.txt", "same bytes\r\n"}, {"sub/Case.TXT", "same bytes too\r\n"}};
    ExpectRoundTrip(expected, true);
}

TEST_F(CommandFileBuild, GroupOfFilesRoundTrip) {
    // One entry for all of them: several old files, so every copy names the file it copies from.
    const std::string first = RandomBytes(20000, 21);
    const std::string second = RandomBytes(15000, 22);
    Trees trees;
    trees.Old = {{"g1.bin", first}, {"g2.bin", second}, {"g3.bin", RandomBytes(9000, 23)}};
    trees.New = {{"g1.bin", first.substr(0, 8000) + "new" + second.substr(100, 5000)},
                 {"g2.bin", second + first.substr(3000, 4000)},
                 {"g4.bin", first.substr(12000) + second.substr(0, 6000)}};
    ASSERT_EQ(Build(trees, "BEGINFILE\r\nGROUP\r\nNAME bundle\r\nFILE g*.bin\r\nENDFILE\r\n"),
              KOLVANE_DONE)
        << report_;
    const applier::Patch patch = applier::ReadPatch(Patch());
    ASSERT_EQ(patch.Entries.size(), 1u);
    EXPECT_EQ(patch.Entries[0].Content.Items[0].size(), 3u);
    EXPECT_EQ(patch.Entries[0].Content.Items[1].size(), 3u);
    ExpectRoundTrip(trees, true);
}

// The new side places each file of a group on an 8-byte boundary and the old side does not, so a
// file of 5 bytes puts the next one at 8 on one side and at 5 on the other.
TEST_F(CommandFileBuild, AGroupOfUnchangedFilesMakesNoEntry) {
    const std::string group = "BEGINFILE\r\nGROUP\r\nNAME bundle\r\nFILE g*.txt\r\nENDFILE\r\n";
    Trees trees;
    trees.Old = {{"g1.txt", "five!"}, {"g2.txt", "3b!"}};
    trees.New = trees.Old;
    ASSERT_EQ(Build(trees, group), KOLVANE_DONE) << report_;
    EXPECT_EQ(Outputs(), std::vector<std::string>{"UPDATE.KVD"}) << "a patch file, so an entry";

    RemoveOutputs();
    trees.New["g2.txt"] = "3c!";
    ASSERT_EQ(Build(trees, group), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Entries.size(), 1u);
    ExpectRoundTrip(trees, true);
}

// Each new file of an entry begins its rows of the serialization table with the entry's name.
TEST_F(CommandFileBuild, TheDocumentNamesTheEntryAtTheFirstRangeOfEachFile) {
    Trees trees;
    trees.Old = {{"g1.bin", RandomBytes(300, 51)}, {"g2.bin", RandomBytes(300, 52)}};
    trees.New = {{"g1.bin", RandomBytes(300, 53)}, {"g2.bin", RandomBytes(300, 54)}};
    ASSERT_EQ(Build(trees,
                    "BEGINFILE\r\nGROUP\r\nNAME bundle\r\nFILE g*.bin\r\n"
                    "IGNOREBYTES 16 4\r\nIGNOREBYTES 32 8\r\nENDFILE\r\n"),
              KOLVANE_DONE)
        << report_;
    const std::string document = Document();
    const std::string rows =
        "  Entry Name     Action  Position  Length  Position  Input File    Position \r\n"
        " -------------------------------------------------------------------------- \r\n"
        "| bundle       | IGNORE |    10H |     4H |        |              |        |\r\n"
        "|              |--------|--------|--------|--------|--------------|-------- \r\n"
        "|              | IGNORE |    20H |     8H |        |              |        |\r\n"
        "|--------------|--------|--------|--------|--------|--------------|-------- \r\n"
        "| bundle       | IGNORE |    10H |     4H |        |              |        |\r\n"
        "|              |--------|--------|--------|--------|--------------|-------- \r\n"
        "|              | IGNORE |    20H |     8H |        |              |        |\r\n"
        " -------------------------------------------------------------------------- \r\n";
    EXPECT_NE(document.find(rows), std::string::npos) << document;
}

TEST_F(CommandFileBuild, ReadOnlyFilesRoundTrip) {
    // Files are only read, so neither side needs write access.
    const Trees trees = MakeTrees(true);
    const std::vector<std::string> readOnly = {"old/readme.txt", "old/data/table.bin",
                                               "new/data/table.bin", "new/lib/added.dll"};
    const auto allow = [&](std::filesystem::perms perms) {
        for (const std::string& path : readOnly) {
            std::filesystem::permissions(path, perms);
        }
    };
    touch_ = [&] { allow(std::filesystem::perms::owner_read); };
    const int32_t result = Build(trees, "");
    allow(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(result, KOLVANE_DONE) << report_;
    ExpectRoundTrip(trees, true);
    // The added file's item carries the attribute, for the applying program to set.
    constexpr std::uint16_t ReadOnlyAttribute = 0x01;
    bool found = false;
    for (const applier::Entry& entry : applier::ReadPatch(Patch()).Entries) {
        for (const applier::Item& item : entry.Content.Items[1]) {
            if (item.LongName == u"added.dll") {
                found = true;
                EXPECT_EQ(item.Attributes & ReadOnlyAttribute, ReadOnlyAttribute);
            }
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CommandFileBuild, FailuresAreReportedAndLeaveNoScratchFile) {
    const Trees trees = MakeTrees(false);
    struct Case {
        const char* What;
        std::string Extra;
        std::function<void()> Before;
    } cases[] = {
        {"a stray character between statements", "NOCOMPRESS ]\r\n", nullptr},
        {"an unknown keyword", "NOSUCHTHING\r\n", nullptr},
        {"a patch that cannot be created", "",
         [] { std::filesystem::create_directory("UPDATE.KVN"); }},
    };
    for (Case& c : cases) {
        touch_ = c.Before;
        const int32_t result = Build(trees, c.Extra);
        EXPECT_GT(result, 0) << c.What << ": " << report_;
        EXPECT_NE(Narrow(api_.ErrorString(handle_)), "") << c.What;
        EXPECT_EQ(LeftOver(), std::vector<std::string>{}) << c.What;
        std::filesystem::remove_all("UPDATE.KVN");
    }
}

TEST_F(CommandFileBuild, ManyFilesRoundTrip) {
    // Enough records that the trees, lists and actions span many pages of the store.
    Trees trees;
    for (int i = 0; i < 1500; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = std::string("d")
                                     .append(std::to_string(i % 37))
                                     .append("/s")
                                     .append(std::to_string(i % 5))
                                     .append("/file number ")
                                     .append(number)
                                     .append(".txt");
        const std::string text = std::string("contents of ").append(number).append("\r\n");
        if (i % 11 != 1) {
            trees.Old[name] = text;
        }
        if (i % 13 != 2) {
            trees.New[name] = i % 3 == 0 ? text + "changed\r\n" : text;
        }
    }
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    ExpectRoundTrip(trees, true);
}

// The n-th report asks to stop, for n = 1, 2, ... until the build no longer reaches it; 0 never.
int stopAt = 0;
int reports = 0;
bool Stops() {
    return ++reports == stopAt;
}
int32_t StopProgress(uint32_t) {
    return Stops() ? 1 : 0;
}
int32_t StopStatus(const FNCHAR*, uint32_t) {
    return Stops() ? 1 : 0;
}
int32_t StopWarning(WarningRecord*) {
    return Stops() ? 1 : 0;
}

TEST_F(CommandFileBuild, StopFromACallbackLeavesNoScratchFile) {
    const Trees trees = MakeTrees(true);
    struct Case {
        const char* Callback;
        ProgressCallback Progress;
        StatusCallback Status;
        WarningCallback Warning;
        std::string Extra;  ///< what makes the callback be called
    } cases[] = {{"progress", StopProgress, nullptr, nullptr, ""},
                 {"status", nullptr, StopStatus, nullptr, ""},
                 {"warning", nullptr, nullptr, StopWarning, "DELETE nothing.xyz\r\n"}};
    for (const Case& c : cases) {
        stopAt = 0;
        const int32_t unstopped = Build(trees, c.Extra, c.Progress, c.Status, c.Warning);
        EXPECT_EQ(unstopped, KOLVANE_DONE) << c.Callback << " " << report_;
        for (stopAt = 1;; stopAt = stopAt < 8 ? stopAt + 1 : stopAt * 2) {
            reports = 0;
            RemoveOutputs();
            const int32_t result = Build(trees, c.Extra, c.Progress, c.Status, c.Warning);
            if (reports < stopAt) {
                EXPECT_EQ(result, unstopped) << c.Callback << " " << report_;
                break;
            }
            EXPECT_EQ(result, KOLVANE_STOPPED) << c.Callback << " stop at " << stopAt;
            EXPECT_EQ(LeftOver(), std::vector<std::string>{})
                << c.Callback << " stop at " << stopAt;
            // Not even a patch whose writing had begun.
            EXPECT_EQ(Outputs(), std::vector<std::string>{}) << c.Callback << " stop at " << stopAt;
        }
        EXPECT_GT(stopAt, 1) << c.Callback << " was never called";
    }
}

// A format level asked for by a statement stays for the later builds of the process, as one asked
// for by the host does.
TEST_F(CommandFileBuild, AFormatLevelOfAStatementLastsForTheProcess) {
    const Trees trees = MakeTrees(true);
    ASSERT_EQ(Build(trees, "PATCHFORMAT 600\r\n"), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Head.Version, 600u);
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Head.Version, 600u) << "the next build";
    ExpectRoundTrip(trees, true);
    ASSERT_EQ(api_.SetPatchVersion(99999), KOLVANE_DONE);
    ASSERT_EQ(Build(trees, ""), KOLVANE_DONE) << report_;
    EXPECT_EQ(applier::ReadPatch(Patch()).Head.Version, 900u) << "the host's request replaces it";
}

// The report of a line that breaks the grammar is the whole error text: it has no header.
TEST_F(CommandFileBuild, AParseErrorShowsTheLineAndNoHeader) {
    Trees trees;
    trees.Old = {{"a.txt", "a"}};
    trees.New = {{"a.txt", "b"}};
    ASSERT_EQ(Build(trees, "NOSUCHTHING here\r\n"), 37) << report_;
    const std::string text = Narrow(api_.ErrorString(handle_));
    EXPECT_EQ(text.rfind("\nInput Parsing Error.", 0), 0u) << text;
    EXPECT_NE(text.find("NOSUCHTHING here"), std::string::npos) << text;
    EXPECT_EQ(text.find("emk"), std::string::npos) << text;
}

uint32_t statusKinds = 0;
int32_t NoteStatusKind(const FNCHAR*, uint32_t kind) {
    statusKinds |= kind < 32 ? 1u << kind : 0x80000000u;
    return 0;
}

// Without a debug log and with the default verbosity the host hears of every action: its word,
// its entry name and its files, an imported patch's name, the end of each action, and the sizes.
TEST_F(CommandFileBuild, TheStatusCallbackHearsEveryKindWithoutALog) {
    Trees first;
    first.Old = {{"imported.txt", "before\r\n"}};
    first.New = {{"imported.txt", "after, and longer\r\n"}};
    output_ = "first";
    ASSERT_EQ(Build(first, ""), KOLVANE_DONE) << report_;
    Trees trees = MakeTrees(true);
    trees.Old.insert(first.Old.begin(), first.Old.end());
    trees.New.insert(first.New.begin(), first.New.end());
    output_ = "update";
    statusKinds = 0;
    ASSERT_EQ(Build(trees, "IMPORT first.KVN\r\n", nullptr, NoteStatusKind), KOLVANE_DONE)
        << report_;
    EXPECT_EQ(statusKinds, 0x7Fu) << "kinds 0 to 6, and no other";
    ExpectRoundTrip(trees, true);

    statusKinds = 0;
    ASSERT_EQ(Build(trees, "QUIET\r\nIMPORT first.KVN\r\n", nullptr, NoteStatusKind), KOLVANE_DONE)
        << report_;
    EXPECT_EQ(statusKinds, 0x70u) << "quiet: only the import's name, the ends and the sizes";
}

// An existing output stays until the walk of the actions begins, which removes it unless every
// build gets a name of its own; what a failed walk had written of its own outputs goes too.
TEST_F(CommandFileBuild, AFailedBuildLeavesTheOutputsThatItDidNotReplace) {
    const Trees trees = MakeTrees(true);
    const std::vector<std::string> outputs = {"UPDATE.KVD", "UPDATE.KVN"};
    stopAt = 0;
    reports = 0;
    ASSERT_EQ(Build(trees, "", nullptr, StopStatus), KOLVANE_DONE) << report_;
    // The last report comes after every entry has been written.
    const int lastReport = reports;
    ASSERT_EQ(Outputs(), outputs);
    const std::string patch = Patch();

    EXPECT_GT(Build(trees, "NOSUCHTHING\r\n"), 0);
    EXPECT_EQ(Outputs(), outputs) << "a build that fails before its walk";
    EXPECT_TRUE(Patch() == patch);

    stopAt = lastReport;
    reports = 0;
    EXPECT_EQ(Build(trees, "UNIQUE\r\n", nullptr, StopStatus), KOLVANE_STOPPED);
    EXPECT_EQ(Outputs(), outputs) << "a build whose outputs have names of their own";
    EXPECT_TRUE(Patch() == patch);

    reports = 0;
    EXPECT_EQ(Build(trees, "", nullptr, StopStatus), KOLVANE_STOPPED);
    EXPECT_EQ(Outputs(), std::vector<std::string>{}) << "a build stopped in its walk";
    EXPECT_EQ(LeftOver(), std::vector<std::string>{});
}

/// The entry's name where it is given, else its first file's long name.
std::string EntryName(const applier::Entry& entry) {
    const auto narrow = [](const std::u16string& text) {
        return std::string(text.begin(), text.end());
    };
    if (entry.HasName) {
        return narrow(entry.Name);
    }
    const auto& items = entry.Content.Items;
    return narrow((items[1].empty() ? items[0] : items[1]).front().LongName);
}

std::vector<int> WarningNumbers(const std::string& report) {
    // Each record is "warning N: " and its text, which names the warning in words of its own.
    std::vector<int> numbers;
    constexpr std::string_view Lead = "\nwarning ";
    for (std::size_t at = report.find(Lead); at != std::string::npos;
         at = report.find(Lead, at + 1)) {
        const char first = report[at + Lead.size()];
        if (first >= '0' && first <= '9') {
            numbers.push_back(std::stoi(report.substr(at + Lead.size())));
        }
    }
    return numbers;
}

// Each file goes where its statements put it: a pattern with letters between its stars is
// narrower than one without them; equal patterns tie (warning 1, and the first keeps its files),
// and a fixed folder beats any folder, so a catch-all leaves a block its files, name and ranges;
// a drive in a block's name is no path; and the twin of an added file, which an action that writes
// nothing holds, does not take the block's name.
TEST_F(CommandFileBuild, EveryFileGoesWhereItsStatementsPutIt) {
    Trees trees;
    trees.Old = {{"ax.txt", "old ax\r\n"},
                 {"b.txt", "old b\r\n"},
                 {"bin/lib.dll", "LIB0 old lib"},
                 {"top.dll", "old top"},
                 {"both.dll", "old both"}};
    trees.New = {{"ax.txt", "new ax\r\n"},
                 {"b.txt", "new b\r\n"},
                 {"bin/lib.dll", "LIB1 new lib"},
                 {"top.dll", "new top"},
                 {"both.dll", "new both"}};
    ASSERT_EQ(Build(trees,
                    "FILE *x*.txt\r\nIGNORE *.txt\r\n"
                    "BEGINFILE\r\nNAME C:\\Library\r\nFILE bin\\*.dll\r\nIGNOREBYTES 0 4\r\n"
                    "ENDFILE\r\n"
                    "BEGINFILE\r\nNAME C:Added\r\nADD both.dll\r\nENDFILE\r\n"
                    "FILE *.dll\r\nFILE *.DLL\r\n"),
              KOLVANE_WARNINGS)
        << report_;
    // Warning 8 for the added file that the old tree has too, warning 1 for each side of top.dll.
    EXPECT_EQ(WarningNumbers(report_), (std::vector<int>{8, 1, 1})) << report_;
    const applier::Patch patch = applier::ReadPatch(Patch());
    std::vector<std::string> entries;
    for (const applier::Entry& entry : patch.Entries) {
        entries.push_back(std::to_string(entry.Type) + " " + EntryName(entry) + " " +
                          std::to_string(entry.Content.Items[0].size()) + ":" +
                          std::to_string(entry.Content.Items[1].size()));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"4 ax.txt 1:1", "4 Library 1:1", "2 Added 0:1",
                                                 "4 top.dll 1:1"}));
    ASSERT_EQ(patch.Entries.size(), 4u);
    const auto& ranges = patch.Entries[1].Content.Ranges;
    ASSERT_EQ(ranges[0].size(), 1u);
    EXPECT_EQ(ranges[0][0].Position, 0u);
    EXPECT_EQ(ranges[0][0].Length, 4u);
    EXPECT_TRUE(ranges[1].empty());
}

// Byte ranges whose bytes are not zero, so that a checksum that leaves them out differs from one
// that does not. The patch is applied to an installation whose ranges hold bytes of its own: the
// ignored ones do not matter, the retained ones stay (at their new place), and the read ones come
// from the input file. A file that differs only in ignored bytes and its date keeps its bytes. A
// file with ignored and retained bytes gets its whole checksum, so the installation's retained
// bytes must be those of the release for the applier to find it.
TEST_F(CommandFileBuild, ByteRangesRoundTrip) {
    std::string config = RandomBytes(3000, 41);
    config.replace(200, 12, "MACHINE-AAAA");
    std::string newConfig = config;
    newConfig.replace(200, 12, "MACHINE-BBBB");
    newConfig[2500] ^= 0x11;
    std::string serial = RandomBytes(4000, 42);
    serial.replace(1000, 16, "OLD-SERIAL-12345");
    std::string newSerial = serial.substr(0, 500) + RandomBytes(50, 43) + serial.substr(500);
    newSerial.replace(1050, 16, "NEW-SERIAL-99999");
    newSerial[3500] ^= 0x22;
    const std::string stamp = RandomBytes(2000, 44);
    std::string newStamp = stamp;
    newStamp.replace(300, 10, "BUILDSTAMP");
    newStamp[1500] ^= 0x33;
    std::string dated = RandomBytes(1000, 45);
    dated.replace(600, 8, "OLDBYTES");
    std::string newDated = dated;
    newDated.replace(600, 8, "NEWBYTES");
    std::string both = RandomBytes(1500, 46);
    both.replace(100, 8, "IGNORED1");
    both.replace(900, 8, "RETAINED");
    std::string newBoth = both;
    newBoth.replace(100, 8, "IGNORED2");
    newBoth[1200] ^= 0x44;
    Trees trees;
    trees.Old = {{"config.bin", config},
                 {"serial.dat", serial},
                 {"stamp.dat", stamp},
                 {"dated.bin", dated},
                 {"both.bin", both}};
    trees.New = {{"config.bin", newConfig},
                 {"serial.dat", newSerial},
                 {"stamp.dat", newStamp},
                 {"dated.bin", newDated},
                 {"both.bin", newBoth}};
    touch_ = [] {
        const std::filesystem::path file = "new/dated.bin";
        std::filesystem::last_write_time(
            file, std::filesystem::last_write_time(file) - std::chrono::hours(50));
    };
    ASSERT_EQ(Build(trees,
                    "CHECKTIMEDATE\r\n"
                    "BEGINFILE\r\nFILE dated.bin\r\nIGNOREBYTES 600 8\r\nENDFILE\r\n"
                    "BEGINFILE\r\nFILE both.bin\r\nIGNOREBYTES 100 8\r\nRETAINBYTES 900 8\r\n"
                    "ENDFILE\r\n"
                    "BEGINFILE\r\nFILE config.bin\r\nIGNOREBYTES 200 12\r\nENDFILE\r\n"
                    "BEGINFILE\r\nFILE serial.dat\r\nRETAINBYTES 1000 16 1050\r\nENDFILE\r\n"
                    "BEGINFILE\r\nFILE stamp.dat\r\nREADBYTES stamp.key 4 10 300\r\n"
                    "ENDFILE\r\n"),
              KOLVANE_DONE)
        << report_;

    Tree installed = trees.Old;
    installed["config.bin"].replace(200, 12, "MACHINE-CCCC");
    installed["serial.dat"].replace(1000, 16, "OWN-SERIAL-55555");
    installed["dated.bin"].replace(600, 8, "OWNBYTES");
    installed["both.bin"].replace(100, 8, "IGNORED3");
    const Tree inputs = {{"STAMP.KEY", "0123456789ABCDEF"}};
    Tree expected = trees.New;
    expected["serial.dat"].replace(1050, 16, "OWN-SERIAL-55555");
    expected["stamp.dat"].replace(300, 10, "456789ABCD");
    expected["dated.bin"] = installed["dated.bin"];
    try {
        EXPECT_EQ(UpperCasePaths(ApplyPatch(Patch(), installed, inputs)), UpperCasePaths(expected));
    } catch (const applier::FormatError& error) {
        ADD_FAILURE() << error.what();
    }
}

}  // namespace
}  // namespace kolvane::test
