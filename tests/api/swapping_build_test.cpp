// A build of real size with the store held to a few arenas must swap, and give the same patch as
// the build with all the memory it wants.
#include "api/build_fixture.h"
#include "support/applier/apply.h"
#include "swapix/store.h"

namespace kolvane::test {
namespace {

using SwappingBuild = BuildFixture;

constexpr int Folders = 40;
constexpr int FilesPerFolder = 60;
constexpr int ChangedEvery = 10;

/// Many small files with shared names in many folders, a tenth of them changed, and one large
/// file with scattered edits.
void WriteTrees() {
    for (int folder = 0; folder < Folders; ++folder) {
        for (int file = 0; file < FilesPerFolder; ++file) {
            const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(file) +
                                     (file % 3 == 0 ? ".dll" : ".txt");
            const u32 seed = static_cast<u32>(folder * FilesPerFolder + file);
            const std::string old = RandomBytes(200 + seed % 1500, seed);
            WriteWholeFile("old/" + name, old);
            WriteWholeFile("new/" + name, file % ChangedEvery == 0 ? old + "changed" : old);
        }
    }
    std::string large = RandomBytes(2 * 1024 * 1024, 7);
    WriteWholeFile("old/large.bin", large);
    for (std::size_t at = 1000; at < large.size(); at += 97 * 1024) {
        large[at] ^= 0x5A;
    }
    WriteWholeFile("new/large.bin", large);
}

bool Swapped = false;

i32 NoteSwap(u32) {
    Swapped = Swapped || swapix::SXSwapFileExists();
    return 0;
}

std::string Build(u32 handle) {
    Swapped = false;
    const i32 result = KolvaneBuildParseFile(handle, NoteSwap, nullptr, nullptr, u"make.txt");
    EXPECT_TRUE(result == KOLVANE_DONE || result == KOLVANE_WARNINGS) << result;
    std::string patch = ReadWholeFile("UPDATE.KVN");
    std::remove("UPDATE.KVN");
    return patch;
}

TEST_F(SwappingBuild, GivesTheSamePatchAsOneInMemory) {
    WriteTrees();
    WriteWholeFile("make.txt",
                   "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT update\r\nLONGNAMES\r\n"
                   "FILE *\r\n");
    // The comparison's memory would follow the machine's too; only the store's may differ.
    constexpr u32 ComparisonKb = 16384;
    ASSERT_EQ(KolvaneBuildSetMemorySize(Handle, ComparisonKb, nullptr), KOLVANE_DONE);
    // Long names carry the files' last access, which the first build's reading moves.
    Build(Handle);
    const std::string inMemory = Build(Handle);
    EXPECT_FALSE(Swapped);
    platform::Machine.AvailablePhysical = 0;
    const std::string swapped = Build(Handle);
    EXPECT_TRUE(Swapped);
    EXPECT_TRUE(swapped == inMemory) << swapped.size() << " bytes against " << inMemory.size();
    EXPECT_TRUE(Folder.ScratchFiles().empty());
    const Tree applied = applier::ApplyPatch(swapped, ReadTree("old"));
    EXPECT_TRUE(applied == ReadTree("new"));
}

}  // namespace
}  // namespace kolvane::test
