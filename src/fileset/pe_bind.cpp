// The bytes of a PE image that binding its imports rewrites: the header checksum, the bound-import
// directory entry, the rest of the headers, and the import section or directory.
//
// The image is untrusted: every field is read through one bounded reader, and a read that passes
// the end of the file drops the whole image (no ranges at all). Offsets are computed in 64 bits;
// a range that ends past the file is kept, like any other range, for the size check to report.
#include <optional>

#include "fileset/byte_handling_store.h"
#include "util/file_system.h"

namespace kolvane::fileset {

namespace {

namespace Pe {
inline constexpr u16 DOS_MAGIC = 0x5A4D;  // "MZ"
inline constexpr u32 NEW_HEADER_OFFSET = 0x3C;
inline constexpr u32 SIGNATURE = 0x00004550;  // "PE\0\0"
inline constexpr u32 SIGNATURE_SIZE = 4;
inline constexpr u32 SECTION_COUNT = 2;   // in the file header
inline constexpr u32 OPTIONAL_SIZE = 16;  // in the file header
inline constexpr u32 FILE_HEADER_SIZE = 20;
inline constexpr u32 OPTIONAL_MAGIC = 0;  // in the optional header
inline constexpr u16 MAGIC_PE32_PLUS = 0x20B;
inline constexpr u32 CHECKSUM = 64;  // in the optional header
inline constexpr u32 CHECKSUM_SIZE = 4;
inline constexpr u32 SIZE_OF_HEADERS = 60;  // in the optional header
inline constexpr u32 DIRECTORY_PE32 = 96;   // the data directory, in the optional header
inline constexpr u32 DIRECTORY_PE32_PLUS = 112;
inline constexpr u32 DIRECTORY_ENTRY_SIZE = 8;
inline constexpr u32 DIRECTORY_ENTRIES = 16;
inline constexpr u32 IMPORT_ENTRY = 1;
inline constexpr u32 BOUND_IMPORT_ENTRY = 11;
inline constexpr u32 SECTION_HEADER_SIZE = 40;
inline constexpr u32 SECTION_NAME_SIZE = 8;
inline constexpr u32 SECTION_VIRTUAL_SIZE = 8;
inline constexpr u32 SECTION_VIRTUAL_ADDRESS = 12;
inline constexpr u32 SECTION_RAW_SIZE = 16;
inline constexpr u32 SECTION_RAW_POINTER = 20;
inline constexpr char IMPORT_SECTION[] = ".idata";
}  // namespace Pe

/// Reads little-endian fields at file offsets, never past the file's end.
struct ImageReader {
    util::Stream& File;
    u64 Size;

    template <typename Number>
    std::optional<Number> At(u64 offset) {
        u8 bytes[sizeof(Number)];
        if (offset > Size || Size - offset < sizeof bytes || !File.Seek(offset) ||
            File.Read(bytes) != sizeof bytes) {
            return std::nullopt;
        }
        return LoadLittle<Number>(bytes);
    }

    bool NameAt(u64 offset, char (&name)[Pe::SECTION_NAME_SIZE]) {
        if (offset > Size || Size - offset < sizeof name || !File.Seek(offset)) {
            return false;
        }
        return File.Read({reinterpret_cast<u8*>(name), sizeof name}) == sizeof name;
    }
};

struct Range {
    u64 Position;
    u64 Length;
};

struct ImportSection {
    u64 HeaderOffset;
    u32 RawSize;
    u32 RawPointer;
};

bool IsImportSectionName(const char (&name)[Pe::SECTION_NAME_SIZE]) {
    constexpr std::size_t length = sizeof Pe::IMPORT_SECTION - 1;
    return std::memcmp(name, Pe::IMPORT_SECTION, length) == 0 && name[length] == '\0';
}

/// Where the headers of a PE image put what the ranges are made of.
struct PeLayout {
    u64 Optional = 0;   ///< the optional header
    u64 Directory = 0;  ///< its data directory
    u64 Sections = 0;   ///< the section table
    u16 SectionCount = 0;
    u16 OptionalSize = 0;
    u32 HeadersSize = 0;

    u64 SectionHeader(u32 index) const { return Sections + u64{index} * Pe::SECTION_HEADER_SIZE; }
};

std::optional<PeLayout> ReadLayout(ImageReader& image) {
    const auto magic = image.At<u16>(0);
    const auto newHeader = image.At<u32>(Pe::NEW_HEADER_OFFSET);
    if (!magic || *magic != Pe::DOS_MAGIC || !newHeader) {
        return std::nullopt;
    }
    const u64 n = *newHeader;
    const auto signature = image.At<u32>(n);
    if (!signature || *signature != Pe::SIGNATURE) {
        return std::nullopt;
    }
    const u64 c = n + Pe::SIGNATURE_SIZE;
    const auto sections = image.At<u16>(c + Pe::SECTION_COUNT);
    const auto optionalSize = image.At<u16>(c + Pe::OPTIONAL_SIZE);
    const u64 o = c + Pe::FILE_HEADER_SIZE;
    const auto optionalMagic = image.At<u16>(o + Pe::OPTIONAL_MAGIC);
    const auto headersSize = image.At<u32>(o + Pe::SIZE_OF_HEADERS);
    if (!sections || !optionalSize || !optionalMagic || !headersSize) {
        return std::nullopt;
    }
    const bool plus = *optionalMagic == Pe::MAGIC_PE32_PLUS;
    return PeLayout{.Optional = o,
                    .Directory = o + (plus ? Pe::DIRECTORY_PE32_PLUS : Pe::DIRECTORY_PE32),
                    .Sections = o + *optionalSize,
                    .SectionCount = *sections,
                    .OptionalSize = *optionalSize,
                    .HeadersSize = *headersSize};
}

/// The section named for imports. False when the section table is cut short.
bool FindNamedImportSection(ImageReader& image, const PeLayout& pe,
                            std::optional<ImportSection>& found) {
    for (u32 i = 0; i < pe.SectionCount && !found; ++i) {
        char name[Pe::SECTION_NAME_SIZE];
        if (!image.NameAt(pe.SectionHeader(i), name)) {
            return false;
        }
        if (IsImportSectionName(name)) {
            found = ImportSection{pe.SectionHeader(i), 0, 0};
        }
    }
    return true;
}

/// The import directory, and the section that holds it. False when the image is cut short.
bool FindImportDirectory(ImageReader& image, const PeLayout& pe,
                         std::optional<ImportSection>& found, u32& importRva, u32& importSize) {
    const u64 fullDirectory =
        pe.Directory - pe.Optional + Pe::DIRECTORY_ENTRIES * Pe::DIRECTORY_ENTRY_SIZE;
    if (pe.OptionalSize < fullDirectory) {
        return true;
    }
    const u64 entry = pe.Directory + Pe::IMPORT_ENTRY * Pe::DIRECTORY_ENTRY_SIZE;
    const auto rva = image.At<u32>(entry);
    const auto size = image.At<u32>(entry + sizeof(u32));
    if (!rva || !size) {
        return false;
    }
    importRva = *rva;
    importSize = *size;
    for (u32 i = 0; i < pe.SectionCount && importRva != 0 && !found; ++i) {
        const u64 header = pe.SectionHeader(i);
        const auto virtualSize = image.At<u32>(header + Pe::SECTION_VIRTUAL_SIZE);
        const auto virtualAddress = image.At<u32>(header + Pe::SECTION_VIRTUAL_ADDRESS);
        if (!virtualSize || !virtualAddress) {
            return false;
        }
        if (*virtualAddress <= importRva && importRva < u64{*virtualAddress} + *virtualSize) {
            found = ImportSection{header, 0, 0};
        }
    }
    return true;
}

bool ReadSectionBytes(ImageReader& image, ImportSection& section) {
    const auto rawSize = image.At<u32>(section.HeaderOffset + Pe::SECTION_RAW_SIZE);
    const auto rawPointer = image.At<u32>(section.HeaderOffset + Pe::SECTION_RAW_POINTER);
    if (!rawSize || !rawPointer) {
        return false;
    }
    section.RawSize = *rawSize;
    section.RawPointer = *rawPointer;
    return true;
}

/// The ranges, in their order; none when the file is no PE image or is cut short.
std::optional<std::vector<Range>> BindRanges(ImageReader& image) {
    const std::optional<PeLayout> pe = ReadLayout(image);
    std::optional<ImportSection> importSection;
    u32 importRva = 0;
    u32 importSize = 0;
    if (!pe || !FindNamedImportSection(image, *pe, importSection) ||
        (!importSection &&
         !FindImportDirectory(image, *pe, importSection, importRva, importSize)) ||
        (importSection && !ReadSectionBytes(image, *importSection))) {
        return std::nullopt;
    }
    std::vector<Range> ranges;
    ranges.push_back({pe->Optional + Pe::CHECKSUM, Pe::CHECKSUM_SIZE});
    ranges.push_back({pe->Directory + Pe::BOUND_IMPORT_ENTRY * Pe::DIRECTORY_ENTRY_SIZE,
                      Pe::DIRECTORY_ENTRY_SIZE});
    const u64 tableEnd = pe->SectionHeader(pe->SectionCount);
    if (pe->HeadersSize > tableEnd) {
        ranges.push_back({tableEnd, pe->HeadersSize - tableEnd});
    }
    if (importSection) {
        ranges.push_back({importSection->HeaderOffset, Pe::SECTION_HEADER_SIZE});
        ranges.push_back({importSection->RawPointer, importSection->RawSize});
    } else if (importRva != 0 && importSize != 0 && u64{importRva} + importSize < image.Size) {
        ranges.push_back({importRva, importSize});
    }
    return ranges;
}

}  // namespace

void AddPeBindIgnoreRanges(settings::ListHeader& ignore, const FNString& path) {
    util::Stream file = util::FNfopen(path, platform::OpenMode::READ);
    if (!file.IsOpen()) {
        return;
    }
    const auto size = file.Size();
    if (!size) {
        return;
    }
    ImageReader image{file, *size};
    const auto ranges = BindRanges(image);
    file.Close();
    if (!ranges) {
        return;
    }
    for (const Range& range : *ranges) {
        // A field beyond 4 GiB lies beyond every file that a patch can hold.
        if (range.Position <= UINT32_MAX && range.Length <= UINT32_MAX) {
            AddIgnoreRange(ignore, static_cast<u32>(range.Position),
                           static_cast<u32>(range.Length));
        }
    }
}

}  // namespace kolvane::fileset
