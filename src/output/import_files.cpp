#include "output/import_files.h"

#include "output/data_sets.h"
#include "swapix/object.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::output {
namespace {

constexpr std::string_view Module = "BUILD/IMPORT";

/// An action keeps the index of its file as a signed 16-bit number.
constexpr u16 MaxImportFiles = 0x7FFF;

/// A record of the ImportFileInfoSet, with its names as fixed fields.
struct StoredImportFile {
    u16 Version;
    u16 PackedStrings;
    u16 LongNames;
    u16 OldFormat;
    u16 DirectoryCount;
    u16 SystemCount;
    FNCHAR AnalyzedPatchFileName[NameCapacity];
    FNCHAR NameSuffix[NameCapacity];
};
static_assert(sizeof(StoredImportFile) == 6 * sizeof(u16) + 2 * NameCapacity * sizeof(FNCHAR));

swapix::SXObject ImportFileInfoSet;

swapix::SXAddress AddressOf(u16 index) {
    return static_cast<swapix::SXAddress>(index * sizeof(StoredImportFile));
}

StoredImportFile Pack(const ImportFileInfo& info) {
    const patchfile::ImportForms& forms = info.Forms;
    StoredImportFile stored{.Version = forms.Version,
                            .PackedStrings = forms.PackedStrings,
                            .LongNames = forms.LongNames,
                            .OldFormat = forms.OldFormat,
                            .DirectoryCount = forms.DirectoryCount,
                            .SystemCount = forms.SystemCount,
                            .AnalyzedPatchFileName = {},
                            .NameSuffix = {}};
    util::CopyName(stored.AnalyzedPatchFileName, info.AnalyzedPatchFileName);
    util::CopyName(stored.NameSuffix, info.NameSuffix);
    return stored;
}

}  // namespace

void CreateDataSets() {
    swapix::SXObjectCreate(ImportFileInfoSet);
}

std::optional<u16> FindImportFileInfo(FNStringView analyzedName) {
    for (u16 index = 0; index < ImportFileInfoCount(); ++index) {
        if (util::EqualIgnoringCase(LoadImportFileInfo(index).AnalyzedPatchFileName,
                                    analyzedName)) {
            return index;
        }
    }
    return std::nullopt;
}

u16 AddImportFileInfo(const ImportFileInfo& info) {
    const u16 index = ImportFileInfoCount();
    if (index >= MaxImportFiles) {
        util::PrintError(util::ERR_FORMAT_LIMIT, {"imported patch files", MaxImportFiles});
    }
    swapix::SXWriteValue(ImportFileInfoSet, AddressOf(index), Pack(info));
    return index;
}

ImportFileInfo LoadImportFileInfo(u16 index) {
    util::Require(index < ImportFileInfoCount(), Module);
    const auto stored = swapix::SXReadValue<StoredImportFile>(ImportFileInfoSet, AddressOf(index));
    return {.Forms = {.Version = stored.Version,
                      .PackedStrings = stored.PackedStrings != 0,
                      .LongNames = stored.LongNames != 0,
                      .OldFormat = stored.OldFormat != 0,
                      .DirectoryCount = stored.DirectoryCount,
                      .SystemCount = stored.SystemCount},
            .AnalyzedPatchFileName = stored.AnalyzedPatchFileName,
            .NameSuffix = stored.NameSuffix};
}

u16 ImportFileInfoCount() {
    return static_cast<u16>(ImportFileInfoSet.Size / sizeof(StoredImportFile));
}

}  // namespace kolvane::output
