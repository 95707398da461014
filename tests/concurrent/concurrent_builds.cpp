// Builds side by side: several processes make patches at once, each in its own folder and all
// with one temporary folder, as a build server runs them. Every build must succeed and its patch
// must rebuild the new tree; a scratch file that one build takes from another shows up as a
// failed build or a patch that does not apply.
//
//     kvconcurrent FOLDER [PROCESSES [ROUNDS]]
//
// FOLDER receives one folder per process and the shared temporary folder. The program starts the
// processes itself (as copies of itself with `--worker`), waits for them and exits with 0 only
// when every build of every process succeeded and applied.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kolvane/build.h"
#include "support/applier/apply.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace test = kolvane::test;

constexpr int DefaultProcesses = 8;
constexpr int DefaultRounds = 10;
constexpr int ChangedFiles = 10;
/// The least memory size a build accepts. It bounds the comparison alone: the store follows the
/// machine's memory and does not swap here (the Linux tests make it swap).
constexpr std::uint32_t MemorySizeKb = 16384;
constexpr DWORD WorkerTimeoutMs = 20 * 60 * 1000;

std::string Narrow(const FNCHAR* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

/// Ten files with scattered edits, one rewritten with bytes that have nothing in common with its
/// old self (its entry is as large as the new file, so the all-new-data encoding is tried), one
/// added and one deleted.
void WriteTrees(int worker, int round) {
    const auto seed = static_cast<std::uint32_t>(worker * 1000 + round);
    test::Tree old;
    test::Tree fresh;
    for (int i = 0; i < ChangedFiles; ++i) {
        const std::string name = "bin/part" + std::to_string(i) + ".dll";
        std::string bytes = test::RandomBytes(40000 + 7000 * i, seed * 31 + i);
        old[name] = bytes;
        for (std::size_t at = 500 + i; at < bytes.size(); at += 4093) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        bytes.insert(bytes.size() / 2, "inserted in the new version " + std::to_string(seed));
        fresh[name] = bytes;
    }
    old["doc/notes.txt"] = test::RandomBytes(30000, seed + 7);
    fresh["doc/notes.txt"] = test::RandomBytes(30000, seed + 11);
    old["gone.txt"] = "only in the old version\r\n";
    fresh["added.bin"] = test::RandomBytes(5000, seed + 3);
    fs::remove_all("old");
    fs::remove_all("new");
    test::WriteTree("old", old);
    test::WriteTree("new", fresh);
}

/// One build; an empty result means success and a patch that applies.
std::string BuildAndCheck(std::uint32_t build, int worker, int round) {
    WriteTrees(worker, round);
    test::WriteWholeFile("make.txt",
                         "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT update\r\nTESTPATCHES\r\n"
                         "FILE *\r\n");
    fs::remove("UPDATE.KVN");
    const std::int32_t result =
        KolvaneBuildParseFile(build, nullptr, nullptr, nullptr, u"make.txt");
    if (result != KOLVANE_DONE && result != KOLVANE_WARNINGS) {
        return "result " + std::to_string(result) + ": " +
               Narrow(KolvaneBuildGetErrorString(build));
    }
    const test::Tree rebuilt =
        test::applier::ApplyPatch(test::ReadWholeFile("UPDATE.KVN"), test::ReadTree("old"));
    const test::Tree expected = test::ReadTree("new");
    if (rebuilt != expected && rebuilt != test::applier::UpperCasePaths(expected)) {
        return "the patch does not rebuild the new tree";
    }
    return {};
}

int Worker(const fs::path& folder, int worker, int rounds) {
    fs::create_directories(folder);
    fs::current_path(folder);
    const std::uint32_t build = KolvaneBuildOpen();
    if (build == KOLVANE_NO_HANDLE ||
        KolvaneBuildSetMemorySize(build, MemorySizeKb, nullptr) != 0) {
        std::fprintf(stderr, "worker %d: cannot open a build\n", worker);
        return 1;
    }
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string problem;
        try {
            problem = BuildAndCheck(build, worker, round);
        } catch (const std::exception& error) {
            problem = error.what();
        }
        if (!problem.empty()) {
            ++failed;
            std::fprintf(stderr, "worker %d, build %d: %s\n", worker, round, problem.c_str());
        }
    }
    KolvaneBuildClose(build);
    return failed == 0 ? 0 : 1;
}

/// Starts `processes` copies of this program and waits for all of them.
int Launch(const fs::path& folder, int processes, int rounds) {
    const fs::path temp = folder / "tmp";
    fs::create_directories(temp);
    // Every worker inherits the one temporary folder.
    SetEnvironmentVariableW(L"TMP", temp.wstring().c_str());
    SetEnvironmentVariableW(L"TEMP", temp.wstring().c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<PROCESS_INFORMATION> started;
    for (int worker = 0; worker < processes; ++worker) {
        const std::wstring number = std::to_wstring(worker);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --worker " + number + L" " +
                            std::to_wstring(rounds) + L" \"" + folder.wstring() + L"\\w" + number +
                            L"\"";
        STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info)) {
            std::fprintf(stderr, "cannot start worker %d\n", worker);
            return 1;
        }
        CloseHandle(info.hThread);
        started.push_back(info);
    }
    int failedWorkers = 0;
    for (const PROCESS_INFORMATION& info : started) {
        DWORD code = 1;
        if (WaitForSingleObject(info.hProcess, WorkerTimeoutMs) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(info.hProcess, &code) || code != 0) {
            ++failedWorkers;
        }
        CloseHandle(info.hProcess);
    }
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(temp)) {
        std::fprintf(stderr, "left in the temporary folder: %s\n",
                     entry.path().filename().string().c_str());
        ++left;
    }
    std::printf("%d processes x %d builds: %d processes failed, %zu scratch files left\n",
                processes, rounds, failedWorkers, left);
    const bool passed = failedWorkers == 0 && left == 0;
    if (passed) {
        fs::remove_all(folder);  // what failed stays to be looked at
    }
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--worker") {
            return Worker(fs::absolute(argv[4]), std::atoi(argv[2]), std::atoi(argv[3]));
        }
        if (argc < 2 || argc > 4) {
            std::fprintf(stderr, "usage: kvconcurrent FOLDER [PROCESSES [ROUNDS]]\n");
            return 2;
        }
        const int processes = argc > 2 ? std::atoi(argv[2]) : DefaultProcesses;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : DefaultRounds;
        const fs::path folder = fs::absolute(argv[1]);
        fs::remove_all(folder);
        return Launch(folder, processes, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
