// The round trip: a comparison of two files, its change stream, and the tests' own applier, which
// must rebuild the new file byte for byte.
//
// The input's first byte picks the mode and the next two bytes the old file's share of the rest.
#include <cstdio>
#include <cstdlib>

#include "diff/block_map.h"
#include "diff/change_stream.h"
#include "diff/comparison.h"
#include "diff/value_groups.h"
#include "fuzz_call.h"
#include "settings/flags.h"
#include "support/applier/change_stream.h"
#include "support/sandbox.h"

namespace kolvane::fuzz {
namespace {

using settings::NEW;
using settings::OLD;

namespace ModeBit {
// One mode byte carries all choices: 0x1D is 11101 in binary, so it sets TOLERANT and OLD_LEVEL,
// leaves SQUEEZE off and gives 0x1D >> 3 = 3 as index step. Five bits remain for the step, so it
// runs from 0 to 31 and 0 is tried too.
inline constexpr u8 TOLERANT = 0x01;
inline constexpr u8 SQUEEZE = 0x02;
inline constexpr u8 OLD_LEVEL = 0x04;  ///< a level before runs
inline constexpr u8 STEP_SHIFT = 3;    ///< the remaining bits are the index step
}  // namespace ModeBit

constexpr std::size_t HeaderSize = 3;
constexpr u32 OldLevel = 300;

diff::CompareSettings SettingsOf(u8 mode) {
    return {.IndexStep = static_cast<u32>(mode >> ModeBit::STEP_SHIFT),
            .Tolerant = (mode & ModeBit::TOLERANT) != 0,
            .PatchFormat = (mode & ModeBit::OLD_LEVEL) != 0 ? OldLevel : settings::Level::LATEST,
            .CorrectionWidth = (mode & ModeBit::SQUEEZE) != 0,
            .RaisePriority = false,
            .MemorySizeKb = 0};
}

// The set's total is read before the file is added, so the portion starts where the set ended
// until then.
void AddFile(diff::FileSetPair& sets, diff::PortionListPair& portions, settings::Side side,
             const std::string& name, std::string_view bytes) {
    test::WriteWholeFile(name, bytes);
    const u32 start = sets[side].TotalSize;
    const u32 size = static_cast<u32>(bytes.size());
    diff::AddFileToSet(sets[side], Name(name), size);
    diff::AddPortion(portions[side], start, size);
}

std::string ChangeStream(std::string_view old, std::string_view fresh,
                         const diff::CompareSettings& compare) {
    diff::FileSetPair sets;
    diff::PortionListPair portions;
    AddFile(sets, portions, OLD, "OLD", old);
    AddFile(sets, portions, NEW, "NEW", fresh);
    // Rounded only after the portion was added, which therefore keeps the file's real size, and
    // before the map is opened for that total.
    sets[NEW].TotalSize = RoundUp(sets[NEW].TotalSize, diff::BlockSize);
    diff::BlockMap& map = diff::OpenBlockMap(sets[NEW].TotalSize);
    diff::MarkFirstBlock(map, 0);
    diff::PatchList records;
    diff::ItemList corrections;
    diff::FileCompareWork(sets, portions, map, compare, records, corrections);
    diff::FileCompareCleanup();
    // Needs the wider corrections and at least one of them, and has to come before the runs are
    // collected from the same list.
    if (compare.CorrectionWidth && corrections.NextIndex != 0) {
        diff::GroupRepeatedValues(corrections, records, sets);
    }
    diff::CollectByteChangeRuns(corrections, records, sets);
    std::string stream;
    diff::WriteChangeStream([&](Bytes piece) { stream.append(piece.begin(), piece.end()); }, sets,
                            records, corrections, 1, 1);
    // Closed last, since the writer above still takes both sets.
    diff::CloseFileSet(sets[OLD]);
    diff::CloseFileSet(sets[NEW]);
    return stream;
}

}  // namespace
}  // namespace kolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolvane;
    if (size < fuzz::HeaderSize) {
        return 0;
    }
    const std::string_view rest = fuzz::AsText(data + fuzz::HeaderSize, size - fuzz::HeaderSize);
    // Low byte first: 0x10 and 0x01 give 0x0110 = 272. The shift binds tighter than the "|". If
    // fewer bytes than that follow, the old file gets them all and the new one is empty, which is
    // a valid input.
    const std::size_t share = data[1] | std::size_t{data[2]} << 8;
    const std::string old(rest.substr(0, std::min(share, rest.size())));
    const std::string fresh(rest.substr(old.size()));
    fuzz::RunInCall([&] {
        const std::string stream = fuzz::ChangeStream(old, fresh, fuzz::SettingsOf(data[0]));
        // The applier gets the old bytes, the stream and just the length of the new file, so the
        // new content can come from nowhere but the stream and the old file. A numbered error in
        // the comparison leaves the body before this point, and RunInCall accepts it unless it is
        // the internal one.
        const test::AppliedStream applied = test::ApplyChangeStream({old}, {fresh.size()}, stream);
        if (!applied.Ok || applied.NewFiles.size() != 1 || applied.NewFiles[0] != fresh) {
            std::fprintf(stderr, "fuzz finding: the stream does not rebuild the new file: %s\n",
                         applied.Error.c_str());
            std::abort();
        }
    });
    return 0;
}
