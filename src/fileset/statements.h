// What the file statements do once both trees are known.
//
// `group` is the lists of the open GROUP block, which gather the files for one action at its end;
// it is null outside such a block, where each file or pair becomes an action at once.
#pragma once

#include <optional>
#include <span>

#include "fileset/file_list.h"

namespace kolvane::fileset {

using Specs = std::span<const FNString>;

void ProcessAddList(Specs specs, ClaimedFiles* group);
void ProcessDeleteList(Specs specs, ClaimedFiles* group);
void ProcessFileSpecs(Specs specs, ClaimedFiles* group);
void ProcessRename(const FNString& oldSpec, const FNString& newSpec, ClaimedFiles* group);
void IgnoreFiles(std::span<const settings::Side> sides, Specs specs);
void ProcessTempFiles(Specs names);

/// Finds one temporary file and returns its action; none after a fatal warning.
std::optional<swapix::SXAddress> CreateTempFileAction(const FNString& name);

}  // namespace kolvane::fileset
