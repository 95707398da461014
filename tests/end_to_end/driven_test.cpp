// A patch driven call by call through the loaded library, checked with the tests' applier, and a
// history patch made of such patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "end_to_end/exports.h"
#include "kolvane/build.h"
#include "support/applier/apply.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

namespace ap = applier;

class DrivenBuild : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = api_.Open();
        ASSERT_NE(handle_, KOLVANE_NO_HANDLE);
    }
    void TearDown() override {
        api_.SetPatchVersion(900);
        EXPECT_EQ(api_.Close(handle_), KOLVANE_DONE);
    }

    int32_t Header(const FNCHAR* patch) {
        return api_.WriteHeader(handle_, patch, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    }
    int32_t Compare(const FNCHAR* patch, std::vector<const FNCHAR*> oldFiles,
                    std::vector<const FNCHAR*> newFiles) {
        const FileLists lists{0, static_cast<uint32_t>(oldFiles.size()), oldFiles.data(),
                              static_cast<uint32_t>(newFiles.size()), newFiles.data()};
        return api_.CompareFiles(handle_, nullptr, patch, &lists, nullptr, KOLVANE_NONE,
                                 KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0);
    }
    int32_t Import(const FNCHAR* patch, const FNCHAR* from, int32_t mode, const FNCHAR* name,
                   uint32_t index = 0) {
        ImportSpec spec{0, from, mode, {}};
        if (mode == KOLVANE_IMPORT_BY_INDEX) {
            spec.Select.Index = index;
        } else {
            spec.Select.Name = name;
        }
        return api_.ImportPatch(handle_, patch, &spec);
    }
    int32_t Commands(const std::string& text) {
        WriteWholeFile("MAKE.TXT", text);
        return api_.ParseFile(handle_, nullptr, nullptr, nullptr, u"MAKE.TXT");
    }

    Exports api_;
    Sandbox folder_;
    uint32_t handle_ = 0;
};

TEST_F(DrivenBuild, ComparisonsImportsInEachModeAndATempFileApplyAtEachLevel) {
    const Tree v1 = {{"A.BIN", RandomBytes(4000, 1)}, {"B.TXT", "B goes.\r\n"},
                     {"X.TXT", RandomBytes(3000, 2)}, {"Y.TXT", "Y goes too.\r\n"},
                     {"P.BIN", RandomBytes(1500, 3)}, {"Q.BIN", RandomBytes(1800, 4)}};
    Tree v2 = v1;
    v2.erase("B.TXT");
    v2.erase("Y.TXT");
    v2["A.BIN"].replace(1000, 6, "sixsix");
    v2["X.TXT"].insert(200, "inserted");
    v2["P.BIN"] += "grown";
    v2["Q.BIN"][7] = 'q';
    v2["D.BIN"] = RandomBytes(2500, 5);
    v2["Z.TXT"] = "Z is new.\r\n";
    WriteTree("V1", v1);
    WriteTree("V2", v2);
    for (const uint32_t level : {900u, 600u}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(api_.SetPatchVersion(level), KOLVANE_DONE);
        // The entries that the driven patch takes from an earlier one.
        ASSERT_EQ(Header(u"SRC"), KOLVANE_DONE);
        ASSERT_EQ(Compare(u"SRC", {u"V1\\B.TXT"}, {}), KOLVANE_DONE);
        ASSERT_EQ(Compare(u"SRC", {}, {u"V2\\D.BIN"}), KOLVANE_DONE);
        ASSERT_EQ(Compare(u"SRC", {u"V1\\A.BIN"}, {u"V2\\A.BIN"}), KOLVANE_DONE);
        ASSERT_EQ(Header(u"DRIVEN"), KOLVANE_DONE);
        // The appending calls follow the file's level, not the process's.
        ASSERT_EQ(api_.SetPatchVersion(900), KOLVANE_DONE);
        WriteWholeFile("TEMP.DAT", "only while the patch runs");
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\X.TXT"}, {u"V2\\X.TXT"}), KOLVANE_DONE);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_FILE_NAME, u"a.bin"),
                  KOLVANE_DONE);
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\Y.TXT"}, {}), KOLVANE_DONE);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), KOLVANE_DONE);
        EXPECT_EQ(api_.TempFile(handle_, u"DRIVEN", u"TEMP.DAT"), KOLVANE_DONE);
        EXPECT_EQ(Compare(u"DRIVEN", {}, {u"V2\\Z.TXT"}), KOLVANE_DONE);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_ENTRY_NAME, u"D.BIN"),
                  KOLVANE_DONE);
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\P.BIN", u"V1\\Q.BIN"}, {u"V2\\P.BIN", u"V2\\Q.BIN"}),
                  KOLVANE_DONE);
        const std::string bytes = ReadWholeFile("DRIVEN.KVN");
        try {
            const ap::Patch patch = ap::ReadPatch(bytes);
            EXPECT_EQ(patch.Head.Version, level);
            EXPECT_EQ(patch.Head.EntryCount, 8u);
            EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(bytes, v1)), ap::UpperCasePaths(v2));
        } catch (const ap::FormatError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST_F(DrivenBuild, AHistoryOfThreePatchesHoldsEachChangeOfEachFile) {
    const std::string a = RandomBytes(5000, 6);
    std::string a2 = a;
    a2.replace(10, 3, "two");
    std::string a3 = a2;
    a3.insert(2500, "three");
    std::string a4 = a3 + "four";
    const std::vector<Tree> releases = {
        {{"A.BIN", a}, {"C.TXT", "C of v1.\r\n"}},
        {{"A.BIN", a2}, {"D.BIN", "D of v2.\r\n"}},
        {{"A.BIN", a3}, {"D.BIN", "D of v3, changed.\r\n"}},
        {{"A.BIN", a4}, {"C.TXT", "C is back.\r\n"}, {"D.BIN", "D of v3, changed.\r\n"}},
    };
    for (std::size_t i = 0; i < releases.size(); ++i) {
        WriteTree("V" + std::to_string(i + 1), releases[i]);
    }
    std::string imports;
    for (int i = 1; i < 4; ++i) {
        const std::string name = "P" + std::to_string(i) + std::to_string(i + 1);
        ASSERT_EQ(
            Commands("OLDDIR V" + std::to_string(i) + " /F\r\nNEWDIR V" + std::to_string(i + 1) +
                     " /F\r\nOUTPUT " + name + "\r\nNODOCFILE\r\nNOAUTOMATCH\r\nFILE *\r\n"),
            KOLVANE_DONE);
        const std::string bytes = ReadWholeFile(name + ".KVN");
        EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(bytes, releases[i - 1])),
                  ap::UpperCasePaths(releases[i]));
        imports += "IMPORT " + name + "\r\n";
    }
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\n" + imports), KOLVANE_DONE);
    try {
        const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
        struct Expected {
            std::u16string Name;
            std::vector<int> Kinds;
        };
        // C is deleted, then added again; D added, then changed.
        const std::vector<Expected> table = {
            {u"A.BIN", {4, 4, 4}}, {u"C.TXT", {3, 2}}, {u"D.BIN", {2, 4}}};
        ASSERT_EQ(history.Entries.size(), table.size());
        for (const Expected& row : table) {
            const auto entry = std::find_if(history.Entries.begin(), history.Entries.end(),
                                            [&](const ap::Entry& e) { return e.Name == row.Name; });
            ASSERT_NE(entry, history.Entries.end());
            EXPECT_EQ(entry->Type, 5);
            std::vector<int> kinds;
            for (const ap::Version& version : entry->Versions) {
                kinds.push_back(version.Kind);
            }
            EXPECT_EQ(kinds, row.Kinds);
        }
    } catch (const ap::FormatError& error) {
        ADD_FAILURE() << error.what();
    }
}

}  // namespace
}  // namespace kolvane::test
