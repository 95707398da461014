// An imported patch: a file from anywhere, read record by record to its end marker.
#include "fuzz_call.h"
#include "patchfile/reader.h"
#include "settings/string_pool.h"
#include "support/sandbox.h"
#include "util/file_system.h"

namespace kolvane::fuzz {
namespace {

/// Reads the entries and the history entries' version records as an import does.
void ReadWholePatch(patchfile::PatchReader& reader) {
    if (!patchfile::ReadPatchFileHeader(reader)) {
        return;
    }
    for (;;) {
        const auto entry = patchfile::ReadPatchFileEntry(reader, patchfile::EntryCommands::POOL);
        if (!entry || entry->Type == patchfile::EntryType::PATCH_END) {
            return;
        }
        if (entry->Type != patchfile::EntryType::PATCH_HISTORY) {
            if (!patchfile::SkipEntryData(reader, *entry)) {
                return;
            }
            continue;
        }
        patchfile::VersionChain chain;
        for (u16 i = 0; i < entry->VersionCount; ++i) {
            const auto version = patchfile::ReadPatchSubRecord(reader, chain);
            if (!version || !patchfile::SkipVersionData(reader, *version)) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace kolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolvane;
    fuzz::RunInCall([&] {
        settings::CreateTextSets();
        test::WriteWholeFile("IN.KVN", fuzz::AsText(data, size));
        util::Stream stream = util::FNfopen(fuzz::Name("IN.KVN"), platform::OpenMode::READ);
        patchfile::PatchReader reader{.File = stream, .Name = fuzz::Name("IN.KVN")};
        fuzz::ReadWholePatch(reader);
    });
    return 0;
}
