// Times one build from a command file, the way a host runs it, and reports what the call cost.
//
//     kvbench COMMANDFILE [MEMORYKB]
//
// Prints one line: the call's result, its wall-clock seconds, the peak working set of the process
// and the working set before the call, in bytes. MEMORYKB, when given, bounds the comparison's
// memory first. Exits with 0 only when the patch was made.
#include <kolvane/build.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/system.h"

namespace {

// Command-file names of the benchmark are ASCII.
std::u16string Widen(const char* text) {
    std::u16string wide;
    for (; *text != 0; ++text) {
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kMinArguments = 2;
    constexpr int kMaxArguments = 3;
    if (argc < kMinArguments || argc > kMaxArguments) {
        std::fprintf(stderr, "usage: kvbench COMMANDFILE [MEMORYKB]\n");
        return 2;
    }
    const std::u16string commandFile = Widen(argv[1]);
    const std::uint32_t build = KolvaneBuildOpen();
    if (argc == kMaxArguments &&
        KolvaneBuildSetMemorySize(
            build, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), nullptr) != 0) {
        std::fprintf(stderr, "the memory size was refused\n");
        KolvaneBuildClose(build);
        return 2;
    }
    const std::uint64_t before = kolvane::test::WorkingSetBytes();
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = KolvaneBuildParseFile(
        build, nullptr, nullptr, nullptr, reinterpret_cast<const FNCHAR*>(commandFile.c_str()));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::uint64_t peak = kolvane::test::PeakWorkingSetBytes();
    if (result > 0) {
        std::string text;
        for (const FNCHAR* c = KolvaneBuildGetErrorString(build); c != nullptr && *c != 0; ++c) {
            text.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        }
        std::fprintf(stderr, "build failed with %d: %s\n", static_cast<int>(result), text.c_str());
    }
    KolvaneBuildClose(build);
    std::printf("result=%d seconds=%.3f peak=%llu before=%llu\n", static_cast<int>(result),
                elapsed.count(), static_cast<unsigned long long>(peak),
                static_cast<unsigned long long>(before));
    return result > 0 ? 1 : 0;
}
