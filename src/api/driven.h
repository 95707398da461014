// Builds that the host drives call by call: a header first, then one entry per call.
//
// Each function is the work of one long export and runs inside its frame, after the arguments were
// checked. An appending call reopens the patch, takes over its header's settings, cuts the end
// marker off, writes one entry and puts the marker back; a call that fails leaves the patch as it
// was (the patch file's release does that).
#pragma once

#include "platform/basics.h"

namespace kolvane::api {

struct HeaderArguments {
    const FNCHAR* PatchName;
    u32 Flags;
    u32 Platform;
    u16 Behaviour;
    const FNCHAR* BackupDirectory;
    const SystemList* Systems;
    const DirectoryNameList* Directories;
    const FNCHAR* const* Comments;
    const char* Password;
};
void WriteHeader(const HeaderArguments& arguments);

struct CompareArguments {
    const FNCHAR* PatchName;
    const FileLists* Files;
    const FNCHAR* EntryName;
    u32 DirectoryId;
    u32 SystemIndex;
    u16 Attributes;
    const FNCHAR* RunBefore;
    const FNCHAR* RunAfter;
    u32 BehaviourMask;
    u16 BehaviourValues;
    u32 Options;
};
void CompareFiles(const CompareArguments& arguments);

/// Copies the entry of an earlier patch that `spec` selects.
void ImportPatch(const FNCHAR* patchName, const ImportSpec& spec);

void AddTempFile(const FNCHAR* patchName, const FNCHAR* fileName);

}  // namespace kolvane::api
