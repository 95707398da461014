// Finding files, and finding names that are still free.
#pragma once

#include <optional>

#include "platform/basics.h"

namespace kolvane::util {

/// Whether the path names something that is not a folder.
bool IsExistingFile(const FNString& path);

/// Looks for a file along a list of places separated by "|": C the current folder, P the host
/// program's, E<variable> the folders in a variable, S<folders>, and T<folders> with all below
/// them. When it is found, the name becomes the path at which it was. In 8.3 mode the name is
/// upper-cased whether it was found or not, so that a report of a missing file shows it so.
bool PathSearch(FNString& name, FNStringView searchSpec);

/// Fills the three or more "?" of the template so that no file has the name.
std::optional<FNString> MakeUniqueName(FNStringView nameTemplate);

/// The path without the current folder in front, or unchanged when it lies elsewhere.
FNString MakeRelativeToCwd(const FNString& path);
/// Forgets the current folder's short form that MakeRelativeToCwd keeps; each call starts so.
void ForgetCurrentFolder();

}  // namespace kolvane::util
