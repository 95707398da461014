// The command file and a registry script, both written by the release engineer and not trusted.
// The input is the command file, then optionally a NUL byte and the script.
#include "fileset/data_sets.h"
#include "fuzz_call.h"
#include "language/command_records.h"
#include "language/parser.h"
#include "language/registry_script.h"
#include "support/sandbox.h"

namespace kolvane::fuzz {
namespace {

/// Hands out the text line by line as the command file's stream would.
language::LineSource LinesOf(std::string_view text) {
    return [text](std::size_t limit) mutable -> std::optional<std::string> {
        if (text.empty()) {
            return std::nullopt;
        }
        const std::size_t end = text.find('\n');
        const std::size_t length = std::min(end == text.npos ? text.size() : end + 1, limit);
        std::string line(text.substr(0, length));
        text.remove_prefix(length);
        return line;
    };
}

}  // namespace
}  // namespace kolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolvane;
    const std::string_view input = fuzz::AsText(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view commands = input.substr(0, split);
    fuzz::RunInCall([&] {
        if (split != input.npos) {
            test::WriteWholeFile("S.REG", input.substr(split + 1));
            language::LoadRegistryScript(fuzz::Name("S.REG"));
        }
        fileset::CreateDataSets();
        language::ResetCommandStreams();
        language::ScannerState scanner{.NextLine = fuzz::LinesOf(commands)};
        language::ParseCommands(scanner);
    });
    return 0;
}
