// What the other files of this layer need of the existing-file records. Private to fileset.
#pragma once

#include <vector>

#include "fileset/records.h"

namespace kolvane::fileset {

/// The record-length callback of ExistingEntries.
u16 ExistingEntryLength(const void* record);

ExistingType TypeOf(ExistingPos entry);
/// Requires an EXISTING_OTHER.
StoredOther LoadOther(ExistingPos entry);
StoredRoot LoadRoot(ExistingPos root);
StoredLfn LoadLfn(ExistingPos lfn);
void ChangeOther(ExistingPos entry, const std::function<void(StoredOther&)>& change);

bool IsDirectory(const StoredOther& other);
/// The long name in long-name builds, else the 8.3 name widened from OEM.
FNString MatchName(ExistingPos file);
FNString ShortName(const StoredOther& other);

std::vector<ExistingPos> RootsOf(settings::Side side);
bool HasChildren(ExistingPos folder);
/// Directories first, then files, each by 8.3 name.
std::vector<ExistingPos> ChildrenOf(ExistingPos folder);
/// By long name; the EXISTING_OTHER of each.
std::vector<ExistingPos> ChildrenByLongName(ExistingPos folder);
ExistingPos FindChild(ExistingPos folder, FNStringView name, bool directory);
ExistingPos FindChildByLongName(ExistingPos folder, FNStringView name);
ExistingPos ParentOf(ExistingPos entry);

/// The head of the side's chain of files with this 8.3 name, and then its members.
std::vector<ExistingPos> FilesNamed(settings::Side side, FNStringView name);
std::vector<ExistingPos> FilesWithLongName(settings::Side side, FNStringView name);
/// Every chain of the side's name index, in order of the name, each as its files in order.
void ForEachNameChain(settings::Side side, bool longNames,
                      const std::function<void(const std::vector<ExistingPos>&)>& visit);

/// While a scan runs, new files join the end of their chains, which are put in order at its end.
void DeferChainOrder(bool defer);
void SortNameChains(settings::Side side);

bool IsLongNameBuild();

/// The part of a relative path before its last backslash or colon; a colon stays.
FNString DirectoryPart(FNStringView relativePath);

}  // namespace kolvane::fileset
