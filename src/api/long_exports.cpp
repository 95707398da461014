// The five long exports. Each checks its arguments behind the gate, then runs its work in the frame
// of RunLongCall.
//
// The work of an export stands in the layer that does it.
#include "api/call_frame.h"
#include "api/driven.h"
#include "language/command_file.h"
#include "settings/options.h"
#include "settings/string_pool.h"
#include "util/messages.h"

namespace kolvane::api {
namespace {

using settings::InterfaceFormat;

bool IsMultiCallFormat() {
    return settings::Process.ApiFormat == InterfaceFormat::PATCH;
}

bool AreNames(u32 count, const FNCHAR* const* names) {
    if (count == 0) {
        return true;
    }
    if (names == nullptr) {
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        if (!IsText(names[i])) {
            return false;
        }
    }
    return true;
}

bool AreTextsOrNull(const FNCHAR* const* texts, std::size_t maxLength) {
    for (; texts != nullptr && *texts != nullptr; ++texts) {
        if (!IsText(*texts, maxLength)) {
            return false;
        }
    }
    return true;
}

bool IsSystemList(const SystemList* systems) {
    return systems == nullptr || systems->Count == 0 ||
           (AreNames(systems->Count, systems->Tags) && AreNames(systems->Count, systems->Names) &&
            systems->Values != nullptr);
}

bool IsDirectoryList(const DirectoryNameList* directories) {
    return directories == nullptr || AreNames(directories->Count, directories->Names);
}

bool IsPassword(const char* password) {
    return password == nullptr || std::string_view(password).size() <= MaxNameLength;
}

bool AcceptsHeader(const FNCHAR* patchName, const FNCHAR* backupDirectory,
                   const SystemList* systems, const DirectoryNameList* directories,
                   const FNCHAR* const* comments, const char* password) {
    return IsMultiCallFormat() && IsText(patchName) && IsTextOrNull(backupDirectory) &&
           IsSystemList(systems) && IsDirectoryList(directories) &&
           AreTextsOrNull(comments, MaxNameLength) && IsPassword(password);
}

bool AcceptsComparison(const FNCHAR* patchName, const FileLists* files, const FNCHAR* entryName,
                       const FNCHAR* runBefore, const FNCHAR* runAfter) {
    if (files == nullptr || !IsText(patchName) || !IsTextOrNull(entryName) ||
        !IsTextOrNull(runBefore, settings::MaxPoolStringLength) ||
        !IsTextOrNull(runAfter, settings::MaxPoolStringLength) ||
        !AreNames(files->OldCount, files->OldNames) ||
        !AreNames(files->NewCount, files->NewNames)) {
        return false;
    }
    // An entry is made of at least one file.
    if (files->OldCount == 0 && files->NewCount == 0) {
        return false;
    }
    // This format describes a file by its size alone, so it cannot hold a group.
    return settings::Process.ApiFormat != InterfaceFormat::MINIMAL_ENTRY ||
           (files->OldCount <= 1 && files->NewCount <= 1);
}

bool AcceptsImport(const FNCHAR* patchName, const ImportSpec* spec) {
    if (!IsMultiCallFormat() || !IsText(patchName) || spec == nullptr ||
        !IsText(spec->PatchFileName)) {
        return false;
    }
    switch (spec->Mode) {
        case KOLVANE_IMPORT_BY_ENTRY_NAME:
        case KOLVANE_IMPORT_BY_FILE_NAME:
            return IsText(spec->Select.Name);
        case KOLVANE_IMPORT_BY_INDEX:
            return true;
        default:
            return false;
    }
}

}  // namespace
}  // namespace kolvane::api

using namespace kolvane;

int32_t KolvaneBuildParseFile(uint32_t handle, ProgressCallback progress, StatusCallback status,
                              WarningCallback warning, const FNCHAR* commandFile) {
    return api::RunLongCall(
        handle, {progress, status, warning},
        [&] { return api::IsMultiCallFormat() && api::IsText(commandFile); },
        [&] { language::BuildFromCommandFile(commandFile); });
}

int32_t KolvaneBuildWriteHeader(uint32_t handle, const FNCHAR* patchName, uint32_t flags,
                                uint32_t platform, uint16_t behaviour,
                                const FNCHAR* backupDirectory, const SystemList* systems,
                                const DirectoryNameList* directories, const FNCHAR* const* comments,
                                const char* password) {
    return api::RunLongCall(
        handle, {},
        [&] {
            return api::AcceptsHeader(patchName, backupDirectory, systems, directories, comments,
                                      password);
        },
        [&] {
            api::WriteHeader({patchName, flags, platform, behaviour, backupDirectory, systems,
                              directories, comments, password});
        });
}

int32_t KolvaneBuildCompareFiles(uint32_t handle, ProgressCallback progress,
                                 const FNCHAR* patchName, const FileLists* files,
                                 const FNCHAR* entryName, uint32_t directoryId,
                                 uint32_t systemIndex, uint16_t attributes, const FNCHAR* runBefore,
                                 const FNCHAR* runAfter, uint32_t behaviourMask,
                                 uint16_t behaviourValues, uint32_t options) {
    return api::RunLongCall(
        handle, {.Progress = progress},
        [&] { return api::AcceptsComparison(patchName, files, entryName, runBefore, runAfter); },
        [&] {
            api::CompareFiles({patchName, files, entryName, directoryId, systemIndex, attributes,
                               runBefore, runAfter, behaviourMask, behaviourValues, options});
        });
}

int32_t KolvaneBuildImportPatch(uint32_t handle, const FNCHAR* patchName, const ImportSpec* spec) {
    return api::RunLongCall(
        handle, {}, [&] { return api::AcceptsImport(patchName, spec); },
        [&] { api::ImportPatch(patchName, *spec); });
}

int32_t KolvaneBuildTempFile(uint32_t handle, const FNCHAR* patchName, const FNCHAR* fileName) {
    return api::RunLongCall(
        handle, {},
        [&] { return api::IsMultiCallFormat() && api::IsText(patchName) && api::IsText(fileName); },
        [&] { api::AddTempFile(patchName, fileName); });
}
