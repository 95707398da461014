// An imported patch as the IMPORT statement of a whole command-file build meets it: read, its
// entries claimed and copied into a new patch. An input of odd length is imported into a history
// patch instead.
#include "fileset/data_sets.h"
#include "fuzz_call.h"
#include "language/command_file.h"
#include "output/data_sets.h"
#include "support/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolvane;
    fuzz::RunInCall([&] {
        fileset::CreateDataSets();
        output::CreateDataSets();
        test::WriteWholeFile("IN.KVN", fuzz::AsText(data, size));
        const bool history = size % 2 != 0;
        test::WriteWholeFile("MAKE.TXT", history ? "OUTPUT OUT\r\nHISTORY\r\nIMPORT IN.KVN\r\n"
                                                 : "OUTPUT OUT\r\nIMPORT IN.KVN\r\n");
        language::BuildFromCommandFile(fuzz::Name("MAKE.TXT"));
    });
    return 0;
}
