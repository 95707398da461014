// The DirectoryList: the target folders that entries name by their directory id.
#pragma once

#include <optional>

#include "settings/flags.h"

namespace kolvane::settings {

/// Makes the DirectoryList of the call that has just begun, empty.
void CreateDirectoryList();

/// The id of the record with this kind, system and name (ignoring case), which is added when
/// missing. None when the name is no valid path; a full list ends the call.
std::optional<u16> FindOrAddDirectory(FNStringView name, DirectoryKind kind, u16 systemIndex);

u16 DirectoryCount();
FNString DirectoryName(u16 id);

}  // namespace kolvane::settings
