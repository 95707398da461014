// The compare driver, from an action to a modify entry that the tests' own applier applies.
#include "output/compare.h"

#include <gmock/gmock.h>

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
