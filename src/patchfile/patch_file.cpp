// The patch file of the running call.
//
// It is opened at most once per call: created with its header at the first write, or reopened by
// an appending call, which cuts the end marker off. Closing appends the end marker and gives the
// header its final totals. A call that ends early gets its appended patch back as it was: cut to
// its old length, with the end marker; a patch that it made where no file stood is removed.
#include "patchfile/patch_file.h"

#include "patchfile/entry_writer.h"
#include "patchfile/header_writer.h"
#include "patchfile/reader.h"
#include "settings/open_resources.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/path_search.h"

namespace kolvane::patchfile {

namespace {

using settings::OpenResource;

constexpr FNStringView PatchExtension = u".KVN";
constexpr FNStringView UniqueTemplate = u"patch???.kvn";
constexpr u8 EndMarkerBytes[] = {PatchEndMarker & 0xFF, PatchEndMarker >> 8};

/// Lives from the first open in a call to the close or the end-of-call release.
struct OpenPatch {
    util::Stream File;
    bool Appending = false;
    u64 AppendedFrom = 0;                  ///< the length without the end marker, when appending
    settings::PatchTotals AppendedTotals;  ///< the header's totals before the call, when appending
    FNString AppendedPath;
    // What the closing rewrite of the header needs.
    u32 Level = 0;
    u16 Flags = 0;
    u16 Flags2 = 0;
    std::size_t HeaderLength = 0;
};
OpenPatch Patch;

[[noreturn]] void WriteFailed() {
    util::PrintError(util::ERR_WRITE_PATCH);
}

void CheckedFlush(util::Stream& file) {
    if (!file.Flush()) {
        WriteFailed();
    }
}

/// Puts an appended patch back as it was; the call has failed, so failures go unreported. The
/// closing steps may have rewritten the header's totals already.
void ReleasePatchFile() noexcept {
    if (Patch.Appending) {
        Patch.File.Recover();
        if (Patch.File.Truncate(Patch.AppendedFrom)) {
            Patch.File.Write(Bytes(EndMarkerBytes));
            RewriteTotals(Patch.File, Patch.Level, Patch.Flags, Patch.Flags2, Patch.AppendedTotals);
        }
    }
    Patch.File.Close();
    Patch = {};
}

void MarkPatchOpen() {
    settings::MarkOpen(OpenResource::OPEN_PATCH_FILE, ReleasePatchFile);
}

FNString ChosenPatchPath() {
    FNString path = PatchPath();
    const bool taken = path == u"." || path == u".." || util::FNaccess(path);
    if (settings::Call.UniqueOutputName && taken) {
        const std::optional<FNString> unique = util::MakeUniqueName(UniqueTemplate);
        if (!unique) {
            util::PrintError(util::ERR_OPEN_PATCH, {UniqueTemplate});
        }
        path = *unique;
        settings::Call.PatchName = path;
    }
    return path;
}

void WriteNewHeader() {
    PatchFileHeader header = BuildPatchHeader();
    const util::ByteBuffer bytes = EncodePatchHeader(header);
    WritePatchBytes(Patch.File, bytes);
    CheckedFlush(Patch.File);
    Patch.Level = header.Version;
    Patch.Flags = header.Flags;
    Patch.Flags2 = header.Flags2;
    Patch.HeaderLength = bytes.size();
}

/// The header again, now with the final totals. Its length cannot have changed, since only
/// fixed-width fields hold totals; anything else would mean that a setting changed meanwhile.
void RewriteHeader() {
    PatchFileHeader header = BuildPatchHeader();
    const util::ByteBuffer bytes = EncodePatchHeader(header);
    util::Require(bytes.size() == Patch.HeaderLength, "BUILD/OUT_KVN");
    SeekInPatch(Patch.File, 0);
    WritePatchBytes(Patch.File, bytes);
}

}  // namespace

FNString PatchPath() {
    FNString path = settings::Call.PatchName;
    if (util::FNnamePart(path).find(u'.') == FNStringView::npos) {
        path += PatchExtension;
    }
    return path;
}

bool IsPatchFileOpen() {
    return Patch.File.IsOpen();
}

util::Stream& OpenPatchFile() {
    if (IsPatchFileOpen()) {
        if (!Patch.File.SeekToEnd()) {
            WriteFailed();
        }
        return Patch.File;
    }
    const FNString path = ChosenPatchPath();
    const bool existed = util::FNaccess(path);
    Patch.File = util::FNfopen(path, platform::OpenMode::CREATE);
    if (!Patch.File.IsOpen()) {
        util::PrintError(util::ERR_OPEN_PATCH, {path});
    }
    MarkPatchOpen();
    if (!existed) {
        settings::MarkCreated(path);
    }
    if (settings::Call.ApiFormat == settings::InterfaceFormat::PATCH) {
        WriteNewHeader();
    }
    return Patch.File;
}

PatchFileHeader OpenPatchForAppending() {
    const FNString path = PatchPath();
    // The host is told of the patch by the name that it gave.
    const FNStringView named = settings::Call.PatchName;
    Patch.File = util::FNfopen(path, platform::OpenMode::UPDATE);
    if (!Patch.File.IsOpen()) {
        util::PrintError(util::ERR_OPEN_PATCH, {named});
    }
    // Not yet Appending: until the end marker is cut off, the file is as it was.
    MarkPatchOpen();
    PatchReader reader{.File = Patch.File, .Name = path};
    std::optional<PatchFileHeader> header = ReadPatchFileHeader(reader);
    if (header && reader.Forms.OldFormat) {
        // Entries of today's layout cannot follow a header of the old one.
        util::PrintFatalWarning(util::WARN_PATCH_VERSION, {path});
        header.reset();
    }
    if (!header) {
        util::CheckFatalWarnings();
        util::InternalError("BUILD/OUT_KVN");
    }
    const std::optional<u64> size = Patch.File.Size();
    u8 marker[sizeof EndMarkerBytes] = {};
    const bool hasMarker = size && *size >= sizeof marker &&
                           Patch.File.Seek(*size - sizeof marker) &&
                           Patch.File.Read(marker) == sizeof marker &&
                           std::equal(std::begin(marker), std::end(marker), EndMarkerBytes);
    if (!hasMarker) {
        util::PrintError(util::ERR_NO_END_MARKER, {named});
    }
    Patch.Level = header->Version;
    Patch.Flags = header->Flags;
    Patch.Flags2 = header->Flags2;
    Patch.AppendedTotals = header->Totals;
    Patch.AppendedPath = path;
    // Appending from here on: a cut that fails halfway is mended by the release too.
    Patch.AppendedFrom = *size - sizeof marker;
    Patch.Appending = true;
    if (!Patch.File.Truncate(Patch.AppendedFrom)) {
        WriteFailed();
    }

    settings::CallOptions& call = settings::Call;
    call.PatchFormat = header->Version;
    call.Totals = header->Totals;
    // What follows must be written in the forms of what is there.
    call.PackedStrings = reader.Forms.PackedStrings;
    call.LongNamesInPatch = reader.Forms.LongNames;
    return std::move(*header);
}

void ClosePatchFile() {
    if (!IsPatchFileOpen()) {
        return;
    }
    util::Stream& file = Patch.File;
    if (settings::Call.ApiFormat == settings::InterfaceFormat::PATCH) {
        if (!file.SeekToEnd()) {
            WriteFailed();
        }
        WritePatchBytes(file, EndMarkerBytes);
        if (Patch.Appending) {
            if (!RewriteTotals(file, Patch.Level, Patch.Flags, Patch.Flags2,
                               settings::Call.Totals)) {
                WriteFailed();
            }
        } else {
            RewriteHeader();
        }
    }
    CheckedFlush(file);
    if (!file.Close()) {
        // Still marked open: the release puts an appended patch back, through the file reopened.
        if (Patch.Appending) {
            Patch.File = util::FNfopen(Patch.AppendedPath, platform::OpenMode::UPDATE);
        }
        WriteFailed();
    }
    settings::MarkClosed(OpenResource::OPEN_PATCH_FILE);
    Patch = {};
}

void WritePatchBytes(util::Stream& file, Bytes bytes) {
    // Positions in a patch are signed 32-bit numbers.
    if (file.Position() + bytes.size() > util::MaxFileSize || !file.Write(bytes)) {
        WriteFailed();
    }
}

void SeekInPatch(util::Stream& file, u32 position) {
    if (!file.Seek(position)) {
        WriteFailed();
    }
}

void FlushPatch(util::Stream& file) {
    CheckedFlush(file);
}

u32 PatchPosition(const util::Stream& file) {
    const u64 position = file.Position();
    if (position > util::MaxFileSize) {
        WriteFailed();
    }
    return static_cast<u32>(position);
}

}  // namespace kolvane::patchfile
