// Builds side by side in processes of their own, with one temporary folder, while the store swaps
// (which the real library under Wine cannot be made to do): no build may take a scratch file or
// a swap file from another.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "api/build_fixture.h"
#include "support/applier/apply.h"
#include "swapix/store.h"

namespace kolvane::test {
namespace {

using ConcurrentBuilds = BuildFixture;

constexpr int Processes = 8;
constexpr int Rounds = 3;
constexpr int ChangedFiles = 10;
/// Unchanged small files, enough that the store outgrows its first megabyte and swaps.
constexpr int Folders = 30;
constexpr int FilesPerFolder = 50;

/// What a worker's exit status reports, bit by bit.
enum WorkerFailure : int { BUILD_FAILED = 1, PATCH_WRONG = 2, NEVER_SWAPPED = 4 };

bool Swapped = false;

i32 NoteSwap(u32) {
    Swapped = Swapped || swapix::SXSwapFileExists();
    return 0;
}

/// Ten files with scattered edits and one rewritten with unrelated bytes, for which the
/// all-new-data encoding is tried.
void WriteTrees(int worker, int round) {
    const auto seed = static_cast<u32>(worker * 100 + round);
    Tree old;
    Tree fresh;
    for (int i = 0; i < ChangedFiles; ++i) {
        const std::string name = "bin/part" + std::to_string(i) + ".dll";
        std::string bytes = RandomBytes(20000 + 3000 * i, seed * 31 + i);
        old[name] = bytes;
        for (std::size_t at = 300 + i; at < bytes.size(); at += 2039) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        fresh[name] = bytes;
    }
    old["notes.txt"] = RandomBytes(20000, seed + 7);
    fresh["notes.txt"] = RandomBytes(20000, seed + 11);
    WriteTree("old", old);
    WriteTree("new", fresh);
}

void WriteUnchangedFiles(int worker) {
    Tree same;
    for (int folder = 0; folder < Folders; ++folder) {
        for (int file = 0; file < FilesPerFolder; ++file) {
            same["d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt"] =
                "file " + std::to_string(file) + " of worker " + std::to_string(worker);
        }
    }
    WriteTree("old", same);
    WriteTree("new", same);
}

int Work(u32 handle, int worker) {
    const std::string folder = "w" + std::to_string(worker);
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    WriteWholeFile("make.txt",
                   "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT update\r\nTESTPATCHES\r\nFILE *\r\n");
    // The store takes every frame beyond its first ones from a swap file.
    platform::Machine.AvailablePhysical = 0;
    WriteUnchangedFiles(worker);
    int failures = 0;
    for (int round = 0; round < Rounds; ++round) {
        WriteTrees(worker, round);
        Swapped = false;
        const i32 result = KolvaneBuildParseFile(handle, NoteSwap, nullptr, nullptr, u"make.txt");
        if (result != KOLVANE_DONE && result != KOLVANE_WARNINGS) {
            failures |= BUILD_FAILED;
            continue;
        }
        failures |= Swapped ? 0 : NEVER_SWAPPED;
        try {
            const Tree applied = applier::ApplyPatch(ReadWholeFile("UPDATE.KVN"), ReadTree("old"));
            failures |= applied == ReadTree("new") ? 0 : PATCH_WRONG;
        } catch (const std::exception&) {
            failures |= PATCH_WRONG;
        }
    }
    return failures;
}

TEST_F(ConcurrentBuilds, NeverTakeEachOthersScratchOrSwapFiles) {
    std::vector<pid_t> workers;
    for (int worker = 0; worker < Processes; ++worker) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(Work(Handle, worker));
        }
        workers.push_back(pid);
    }
    for (int worker = 0; worker < Processes; ++worker) {
        int status = 0;
        ASSERT_EQ(waitpid(workers[worker], &status, 0), workers[worker]);
        EXPECT_TRUE(WIFEXITED(status)) << worker;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "worker " << worker << " failed with bits " << WEXITSTATUS(status);
    }
    EXPECT_TRUE(Folder.ScratchFiles().empty());
}

}  // namespace
}  // namespace kolvane::test
