// The patch header: made from the build's settings, written whole, or its totals rewritten in
// place.
#pragma once

#include "patchfile/forms.h"
#include "patchfile/records.h"
#include "util/stream.h"

namespace kolvane::patchfile {

/// The header that the running call's settings and totals give. Caps Call.PatchFormat at the
/// latest level, and moves a request for the old layout's level to the next one. Only blocks that
/// have data are announced, so that the header reads back as it was meant.
PatchFileHeader BuildPatchHeader();

/// The header in the file's bytes. Drops the blocks that its level does not know from Flags2.
util::ByteBuffer EncodePatchHeader(PatchFileHeader& header);

/// Where the totals stand in a header of this level and these flags.
struct TotalsOffsets {
    u32 MaxEntryAmount = 0;
    u32 EntryCount = 0;  ///< 0 when the header has no EntryCount
};
TotalsOffsets TotalsOffsetsOf(u32 level, u16 flags, u16 flags2);

/// Rewrites the four totals of a header in place, and leaves the file inside the header. False
/// when a seek or write failed; the clean-up of a failed call uses it too, so it reports nothing.
bool RewriteTotals(util::Stream& file, u32 level, u16 flags, u16 flags2,
                   const settings::PatchTotals& totals);

/// The reversible change that the password field's bytes undergo. It only keeps the password from
/// being read at a glance: it is no encryption.
u8 ScramblePasswordByte(u8 byte, std::size_t position);
u8 UnscramblePasswordByte(u8 byte, std::size_t position);

inline constexpr std::size_t MaxPasswordBytes = NameCapacity;

}  // namespace kolvane::patchfile
