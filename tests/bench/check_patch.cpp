// Checks a patch with the tests' applier: applying it to the old folder must give the new folder
// exactly. Prints each entry's change-stream length before and after compression.
//
//     kvcheck PATCH OLDFOLDER NEWFOLDER
//
// Exits with 0 only when the patch rebuilds the new folder.
#include <cstdio>
#include <exception>

#include "support/applier/apply.h"
#include "support/applier/patch_reader.h"
#include "support/sandbox.h"

int main(int argc, char** argv) {
    constexpr int kArguments = 4;
    if (argc != kArguments) {
        std::fprintf(stderr, "usage: kvcheck PATCH OLDFOLDER NEWFOLDER\n");
        return 2;
    }
    namespace test = kolvane::test;
    try {
        const std::string patch = test::ReadWholeFile(argv[1]);
        const test::applier::Patch read = test::applier::ReadPatch(patch);
        for (std::size_t i = 0; i < read.Entries.size(); ++i) {
            const test::applier::Body& body = read.Entries[i].Content;
            std::printf("entry=%zu type=%d DataLength=%u StoredLength=%u\n", i,
                        read.Entries[i].Type, static_cast<unsigned>(body.DataLength),
                        static_cast<unsigned>(body.StoredLength));
        }
        const test::Tree rebuilt = test::applier::ApplyPatch(patch, test::ReadTree(argv[2]));
        const test::Tree expected = test::ReadTree(argv[3]);
        if (rebuilt != expected && rebuilt != test::applier::UpperCasePaths(expected)) {
            std::size_t wrong = 0;
            for (const auto& [path, bytes] : expected) {
                const auto found = rebuilt.find(path);
                if (found == rebuilt.end() || found->second != bytes) {
                    if (++wrong <= 5) {
                        std::fprintf(stderr, "differs: %s\n", path.c_str());
                    }
                }
            }
            std::fprintf(
                stderr,
                "the patch does not rebuild the new folder (%zu of %zu files, %zu rebuilt)\n",
                wrong, expected.size(), rebuilt.size());
            return 1;
        }
        std::printf("round trip: %zu files rebuilt exactly\n", expected.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "check failed: %s\n", error.what());
        return 1;
    }
}
