// The compare driver, from an action to a modify entry that the tests' own applier applies.
#include "output/compare.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "fileset/byte_handling.h"
#include "fileset/fileset_fixture.h"
#include "patchfile/patch_file.h"
#include "platform/posix/simulation.h"
#include "support/applier/apply.h"

namespace kolvane::output {
namespace {

using namespace kolvane::test;

class CompareTest : public FileSetFixture {
protected:
    CompareTest() { settings::Call.PatchName = u"OUT"; }

    static fileset::ActionEntry OnlyAction() {
        const fileset::ActionEntry action = fileset::LoadAction(fileset::ActionHead());
        EXPECT_EQ(action.Next, swapix::SXNone);
        return action;
    }

    /// Compares the trees' one file and returns the patch's bytes, or nothing when none was
    /// written.
    std::string Patch(const Tree& oldTree, const Tree& newTree, EntrySizes& sizes,
                      const std::vector<fileset::ByteHandling>& ranges = {}) {
        Scan(oldTree, newTree);
        settings::Block.InsideFileBlock = !ranges.empty();
        for (const fileset::ByteHandling& range : ranges) {
            fileset::AddByteHandling(settings::Block.PendingByteHandling, range);
        }
        Run("FILE " + newTree.begin()->first);
        settings::Block = {};
        sizes = FileCompare(OnlyAction());
        if (!patchfile::IsPatchFileOpen()) {
            return {};
        }
        patchfile::ClosePatchFile();
        return ReadWholeFile("OUT.KVN");
    }
};

TEST_F(CompareTest, AModifiedFileIsRebuiltByTheApplier) {
    const std::string old = RandomBytes(30000, 1) + std::string(5000, '\0') + RandomBytes(9000, 2);
    std::string fresh = old;
    fresh.insert(12345, "inserted bytes");
    fresh[40000] ^= 0x40;
    fresh.erase(100, 50);
    for (const bool compress : {false, true}) {
        for (const char* name : {"A.DAT", "A.EXE"}) {
            SCOPED_TRACE(testing::Message() << name << " compress " << compress);
            settings::Call.PatchName = u"OUT";
            settings::Call.Compress = compress;
            settings::Call.TestPatches = true;
            EntrySizes sizes;
            const std::string patch = Patch({{name, old}}, {{name, fresh}}, sizes);
            EXPECT_EQ(sizes.InputSize, RoundUp<u32>(static_cast<u32>(fresh.size()), 8));
            EXPECT_GT(sizes.PatchSize, 0u);
            EXPECT_LT(sizes.PatchSize, fresh.size() / 4);
            EXPECT_EQ(applier::ApplyPatch(patch, applier::UpperCasePaths({{name, old}})),
                      applier::UpperCasePaths({{name, fresh}}));
            std::filesystem::remove_all("old");
            std::filesystem::remove_all("new");
            std::filesystem::remove("OUT.KVN");
            EndCall();
            BeginCall();
            fileset::CreateDataSets();
        }
    }
}

TEST_F(CompareTest, EqualFilesNeedNoPatch) {
    EntrySizes sizes;
    EXPECT_EQ(Patch({{"A.DAT", "same bytes"}}, {{"A.DAT", "same bytes"}}, sizes), "");
    EXPECT_EQ(sizes.PatchSize, 0u);
    EXPECT_TRUE(Folder.ScratchFiles().empty());
}

// The first encoding takes more than 40 % of the new size, so the all-new-data one is tried too.
TEST_F(CompareTest, AnUnrelatedNewFileIsRebuiltAndTheScratchCopyIsGone) {
    const std::string old = RandomBytes(20000, 3);
    const std::string fresh = RandomBytes(20003, 5);
    EntrySizes sizes;
    const std::string patch = Patch({{"A.DAT", old}}, {{"A.DAT", fresh}}, sizes);
    EXPECT_GT(sizes.PatchSize, fresh.size() * 4 / 10);
    EXPECT_LT(sizes.PatchSize, patch.size());
    EXPECT_EQ(applier::ApplyPatch(patch, applier::UpperCasePaths({{"A.DAT", old}})),
              applier::UpperCasePaths({{"A.DAT", fresh}}));
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::StartsWith("KV")));
    }
}

// The bounds of both rules belong to the first entry: at exactly 40 % no second encoding is
// tried, and one of exactly 95 % of the first does not replace it.
TEST(AllNewData, IsTriedAboveFortyPercentAndKeptBelowNinetyFive) {
    struct Case {
        u32 Part;
        u32 Whole;
        bool Tried;
        bool Replaces;
    };
    const Case cases[] = {
        {474, 500, true, true},
        {475, 500, true, false},
        {476, 500, true, false},
        {400, 1000, false, true},
        {401, 1000, true, true},
        // Above 1 MB both count in whole units of 256 bytes, so that these differ from what the
        // bytes alone would give: 2 MB is 8192 units, 95 % of it 7782.4, 40 % 3276.8.
        {1992447, 2097152, true, true},   // 7782 units, though above 95 % in bytes
        {1992448, 2097152, true, false},  // 7783 units
        {838911, 2097152, false, true},   // 3276 units, though above 40 % in bytes
        {839168, 2097152, true, true},    // 3278 units
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AllNewDataTried(c.Part, c.Whole), c.Tried) << c.Part << " of " << c.Whole;
        EXPECT_EQ(AllNewDataReplaces(c.Part, c.Whole), c.Replaces) << c.Part << " of " << c.Whole;
    }
}

std::vector<std::string> steps;
void NoteStep(u32 level, const char* text) {
    if (level == static_cast<u32>(util::DebugLevel::STEP)) {
        steps.emplace_back(text);
    }
}

/// The steps that the driver reports from the comparison's end on; the engine's own lie before.
std::vector<std::string> DriverStepsAfterTheEngine() {
    const auto ended = std::ranges::find(steps, "-->Compare Ended");
    return {ended == steps.end() ? steps.begin() : ended + 1, steps.end()};
}

// Each stage of the driver tells the debug hook when it begins, on every road through it.
class CompareStepsTest : public CompareTest {
protected:
    CompareStepsTest() {
        steps.clear();
        util::DebugHook = NoteStep;
    }
    ~CompareStepsTest() override { util::DebugHook = nullptr; }
};

TEST_F(CompareStepsTest, WhenNoPatchIsNeeded) {
    EntrySizes sizes;
    Patch({{"A.DAT", "same bytes"}}, {{"A.DAT", "same bytes"}}, sizes);
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Build Portion list for old and new files",
                                        "Cleanup and free data structures",
                                        "Free Up File Contents Data Sets", "FileCompare Done"}));
}

TEST_F(CompareStepsTest, WhenTheAllNewDataEncodingIsTried) {
    // Unrelated bytes in one portion.
    settings::Call.Compress = true;
    EntrySizes sizes;
    Patch({{"B.DAT", RandomBytes(3000, 3)}}, {{"B.DAT", RandomBytes(3001, 5)}}, sizes);
    EXPECT_EQ(DriverStepsAfterTheEngine(),
              (std::vector<std::string>{
                  "Cleanup and free data structures", "Clear old file contents and BuildOutputList",
                  "WriteChangedRecord", "Empty Out SwapixSet Structures", "Build ADD Patches",
                  "AddPatch", "AddPatch: BuildOutputList", "Release Other Swapix Sets",
                  "Free Up File Contents Data Sets", "FileCompare Done"}));
}

TEST_F(CompareTest, EqualChecksumsBesideIgnoredBytesDoNotMakeFilesEqual) {
    // One bit flipped at two places 930 bytes apart: the checksums agree, the files do not.
    std::string old = RandomBytes(2000, 9);
    std::string fresh = old;
    fresh[10] ^= 0x01;
    fresh[940] ^= 0x01;
    EntrySizes sizes;
    const std::string patch = Patch({{"A.DAT", old}}, {{"A.DAT", fresh}}, sizes,
                                    {{.Type = fileset::ByteHandlingType::BYTE_HANDLING_IGNORE,
                                      .Position = 1500,
                                      .Length = 20,
                                      .NewPosition = 1500}});
    ASSERT_GT(sizes.PatchSize, 0u);
    EXPECT_EQ(applier::ApplyPatch(patch, applier::UpperCasePaths({{"A.DAT", old}})),
              applier::UpperCasePaths({{"A.DAT", fresh}}));
}

TEST_F(CompareTest, RetainedBytesAreCopiedFromTheirOldFile) {
    // The new file holds other bytes where the old file's are kept.
    std::string old = RandomBytes(3000, 6);
    old.replace(100, 10, "RETAINED-1");
    std::string fresh = RandomBytes(500, 7) + old;
    fresh.replace(2000, 10, "PLACEHOLDR");
    EntrySizes sizes;
    const std::string patch = Patch({{"A.DAT", old}}, {{"A.DAT", fresh}}, sizes,
                                    {{.Type = fileset::ByteHandlingType::BYTE_HANDLING_RETAIN,
                                      .Position = 100,
                                      .Length = 10,
                                      .NewPosition = 2000}});
    std::string applied = fresh;
    applied.replace(2000, 10, "RETAINED-1");
    EXPECT_EQ(applier::ApplyPatch(patch, applier::UpperCasePaths({{"A.DAT", old}})),
              applier::UpperCasePaths({{"A.DAT", applied}}));
}

}  // namespace
}  // namespace kolvane::output
