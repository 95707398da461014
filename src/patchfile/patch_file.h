// The patch file of the running call, from opening to closing.
//
// A failed write, seek or close ends the call, and so does a file that outgrows its signed 32-bit
// positions. When the call fails, a patch that was being appended to is put back as it was, and a
// patch that the call created is removed.
#pragma once

#include "patchfile/records.h"
#include "util/stream.h"

namespace kolvane::patchfile {

/// PatchName, with ".KVN" when it has no extension.
FNString PatchPath();

/// The patch file, positioned at its end. The first use in a call creates it and writes the header.
util::Stream& OpenPatchFile();
bool IsPatchFileOpen();

/// Opens the existing patch that PatchName names and cuts its end marker off. Call.PatchFormat
/// becomes the file's level; taking over the header's other settings is up to the caller.
PatchFileHeader OpenPatchForAppending();

/// Appends the end marker and puts the final totals into the header, where the interface format
/// has them, and closes the file.
void ClosePatchFile();

// Checked operations, on the patch file or on a scratch stream that stands in for it.
void WritePatchBytes(util::Stream& file, Bytes bytes);
void SeekInPatch(util::Stream& file, u32 position);
u32 PatchPosition(const util::Stream& file);
/// Hands what is buffered to the system.
void FlushPatch(util::Stream& file);

}  // namespace kolvane::patchfile
