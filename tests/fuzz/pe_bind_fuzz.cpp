// An executable under ALLOWBIND: its headers choose the ranges that the comparison ignores.
#include "fileset/byte_handling_store.h"
#include "fileset/data_sets.h"
#include "fuzz_call.h"
#include "support/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolvane;
    fuzz::RunInCall([&] {
        fileset::CreateDataSets();
        test::WriteWholeFile("IN.EXE", fuzz::AsText(data, size));
        settings::ListHeader ignore;
        fileset::AddPeBindIgnoreRanges(ignore, fuzz::Name("IN.EXE"));
    });
    return 0;
}
