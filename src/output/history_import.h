// The versions of a history entry, each copied from an entry of an imported patch file as one or
// more version records.
#pragma once

#include <optional>

#include "fileset/actions.h"
#include "patchfile/records.h"
#include "util/stream.h"

namespace kolvane::output {

/// What one version gave the history entry.
struct HistoryVersion {
    u32 RecordCount = 0;
    /// From an ordinary imported entry: the behaviour words that it had, none where it had none.
    /// An imported history entry reports nothing here.
    bool Ordinary = false;
    std::optional<u16> Flags2;
    std::optional<u16> Behaviour2;
    u32 InputSize = 0;   ///< its new files
    u32 StoredSize = 0;  ///< the data of the last record written
    /// The entry as read, with this build's name suffix, for the documentation rows.
    patchfile::PatchEntryRecord Entry;
};

/// Writes the version's records at the patch file's position, as the next records of `chain`, and
/// counts them in the totals. A record that the chain cannot describe ends the call.
HistoryVersion WriteHistoryImport(const fileset::ActionEntry& version, util::Stream& patch,
                                  patchfile::VersionChain& chain);

}  // namespace kolvane::output
