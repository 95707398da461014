// Listing a folder into FoundFileRecords.
//
// Each entry's Name is its 8.3 name: the short name that the volume gives it, or else its long
// name when that has at most 12 characters, or else the first 6 characters of the long name and
// the generated-name counter. Those rules alone can give two entries of one folder the same Name
// (a generated name that another entry really has, two long names that the OEM code page spells
// alike), and the tree scan would then lose one of the files. So a listing is read to its end
// before any record is handed on: names that the entries really have are reserved first, in the
// order listed, and every entry whose name is taken already, or does not fit the 13 bytes of Name,
// gets a generated name that no other entry of the listing has. Names are compared as the trees
// compare them, ignoring the case of A to Z.
#include "util/listing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "util/file_system.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::util {
namespace {

inline constexpr std::size_t MaxShortNameBytes = ShortNameCapacity - 1;
/// A long name of up to this many characters serves as its own 8.3 name.
inline constexpr std::size_t MaxNameAsShort = 12;
inline constexpr std::size_t GeneratedPrefixLength = 6;
inline constexpr u32 GeneratedCounterLimit = 99999;

inline constexpr u32 ListedAttributes =
    FileAttribute::HIDDEN | FileAttribute::SYSTEM | FileAttribute::IS_DIR;

/// Stands for the last-write time when that cannot be converted.
inline constexpr DosStamp UnknownStamp{0x0020, 0};

/// Process-wide, as the names it makes may already stand in trees of this call.
u32 GeneratedNameCounter = 0;

/// The text of a fixed field, which a host may have filled without a terminator.
template <std::size_t Size>
FNStringView FieldText(const FNCHAR (&field)[Size]) {
    const FNCHAR* end = std::find(field, field + Size, u'\0');
    return {field, static_cast<std::size_t>(end - field)};
}

u64 FileTimeOf(const uint32_t (&time)[2]) {
    return FromHalves(time[1], time[0]);
}

DosStamp PackedStamp(u64 fileTime, bool markOddSecond) {
    const std::optional<platform::LocalTime> local = platform::ToLocalTime(fileTime);
    if (!local) {
        return UnknownStamp;
    }
    constexpr u16 DosEpochYear = 1980;
    constexpr u16 YearMask = 0x7F;
    constexpr u16 OddSecondBit = 0x8000;
    DosStamp stamp{
        .Date = static_cast<u16>(((local->Year - DosEpochYear) & YearMask) << 9 |
                                 local->Month << 5 | local->Day),
        .Time = static_cast<u16>(local->Hour << 11 | local->Minute << 5 | local->Second / 2)};
    if (markOddSecond && local->Second % 2 != 0) {
        stamp.Date ^= OddSecondBit;
    }
    return stamp;
}

/// What a record needs of a found entry. A listing keeps these rather than the large FindData.
struct EntryFacts {
    u32 Attributes = 0;
    u32 Size = 0;  ///< saturated
    u64 Written = 0;
    u64 Created = 0;
    u64 Accessed = 0;
    FNString LongName;
    FNString ShortName;
};

/// None for an entry whose long name has no terminator in its field, as a host may give one.
std::optional<EntryFacts> FactsOf(const FindData& data) {
    const FNStringView longName = FieldText(data.Name);
    if (longName.size() > MaxNameLength) {
        return std::nullopt;
    }
    // A size that does not fit in 32 bits saturates, and so stays above MaxFileSize.
    constexpr u32 SaturatedSize = 0xFFFFFFFF;
    return EntryFacts{.Attributes = data.Attributes,
                      .Size = data.SizeHigh != 0 ? SaturatedSize : data.SizeLow,
                      .Written = FileTimeOf(data.WriteTime),
                      .Created = FileTimeOf(data.CreationTime),
                      .Accessed = FileTimeOf(data.AccessTime),
                      .LongName = FNString(longName),
                      .ShortName = FNString(FieldText(data.ShortName))};
}

/// Everything but the Name.
void FillFromEntry(FoundFileRecord& record, const EntryFacts& entry, bool allStamps,
                   bool markOddSeconds, bool withLongName) {
    record.Attributes = static_cast<u8>(entry.Attributes);
    record.Size = entry.Size;
    record.Written = PackedStamp(entry.Written, markOddSeconds);
    if (allStamps) {
        record.Created = PackedStamp(entry.Created, markOddSeconds);
        record.Accessed = PackedStamp(entry.Accessed, markOddSeconds);
    }
    if (withLongName) {
        std::copy(entry.LongName.begin(), entry.LongName.end(), record.LongName);
    }
}

void SetName(FoundFileRecord& record, std::string_view oem) {
    std::copy(oem.begin(), oem.end(), record.Name);
}

/// The OEM form of the longest start of `name`, at most `maxCharacters` long, that fits in
/// `maxBytes`: a character is never split.
std::string OemStart(FNStringView name, std::size_t maxCharacters, std::size_t maxBytes) {
    for (std::size_t length = std::min(name.size(), maxCharacters);; --length) {
        std::string oem = FNtoOem(name.substr(0, length));
        if (oem.size() <= maxBytes || length == 0) {
            return oem;
        }
    }
}

/// One entry of a listing, read before any is handed on.
struct ListedEntry {
    EntryFacts Facts;
    /// The 8.3 name that the entry really has, in OEM, if any fits Name.
    std::optional<std::string> OwnName;
};

std::string NameKey(std::string_view oem) {
    return ToUpper(oem);
}

std::optional<std::string> FittingOem(FNStringView name) {
    std::string oem = FNtoOem(name);
    if (oem.empty() || oem.size() > MaxShortNameBytes || oem.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return oem;
}

/// The entry's own 8.3 name: in 8.3 mode the last component of its short path, in long-name mode
/// its short name or a long name that is short enough.
std::optional<std::string> OwnShortName(const FNString& folder, const EntryFacts& entry,
                                        const ListingOptions& options) {
    if (!LongNameMode) {
        const std::optional<FNString> path = FNshortpath(JoinPath(folder, entry.LongName));
        return FittingOem(path                      ? FNnamePart(*path)
                          : entry.ShortName.empty() ? FNStringView(entry.LongName)
                                                    : FNStringView(entry.ShortName));
    }
    if (!options.IgnoreShortName && !entry.ShortName.empty()) {
        return FittingOem(entry.ShortName);
    }
    if (entry.LongName.size() <= MaxNameAsShort) {
        return FittingOem(entry.LongName);
    }
    return std::nullopt;
}

/// The first 6 characters of the long name and the counter, which then advances; none when no
/// counter value gives a name that is free.
std::optional<std::string> GeneratedName(FNStringView longName,
                                         const std::unordered_set<std::string>& taken) {
    for (u32 attempt = 0; attempt <= GeneratedCounterLimit; ++attempt) {
        const std::string digits = std::to_string(GeneratedNameCounter);
        GeneratedNameCounter =
            GeneratedNameCounter >= GeneratedCounterLimit ? 0 : GeneratedNameCounter + 1;
        std::string name =
            OemStart(longName, GeneratedPrefixLength, MaxShortNameBytes - digits.size()) + digits;
        if (!taken.contains(NameKey(name))) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<ListedEntry> ReadListing(const FNString& folder, const ListingOptions& options,
                                     bool& listed) {
    std::vector<ListedEntry> entries;
    FNString pattern = folder;
    if (!pattern.ends_with(u'\\')) {
        pattern += u'\\';
    }
    pattern += u"*.*";
    FindState search;
    if (!FNfindfirst(pattern, ListedAttributes, search)) {
        // An empty folder, such as the root of an empty volume, has no entries at all.
        const std::optional<FileStatus> status = FNstat(folder);
        listed = !search.Failed && status && status->IsDirectory;
        return entries;
    }
    do {
        std::optional<EntryFacts> facts = FactsOf(search.Data);
        if (facts && facts->LongName != u"." && facts->LongName != u"..") {
            std::optional<std::string> ownName = OwnShortName(folder, *facts, options);
            entries.push_back({std::move(*facts), std::move(ownName)});
        }
    } while (FNfindnext(search));
    // A search that broke off would pass for a folder without the rest of its files.
    listed = !search.Failed;
    FNfindclose(search);
    return entries;
}

}  // namespace

bool ListDirectory(const FNString& folder, const ListingOptions& options,
                   const std::function<void(const FoundFileRecord&)>& visit) {
    bool listed = false;
    const std::vector<ListedEntry> entries = ReadListing(folder, options, listed);

    // The first entry to have a name keeps it.
    std::unordered_map<std::string, std::size_t> owners;
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].OwnName) {
            std::string key = NameKey(*entries[i].OwnName);
            owners.try_emplace(key, i);
            taken.insert(std::move(key));
        }
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = entries[i];
        FoundFileRecord record;
        FillFromEntry(record, entry.Facts, LongNameMode, LongNameMode && options.MarkOddSeconds,
                      LongNameMode);
        const auto owner = entry.OwnName ? owners.find(NameKey(*entry.OwnName)) : owners.end();
        if (owner != owners.end() && owner->second == i) {
            SetName(record, *entry.OwnName);
        } else {
            const std::optional<std::string> name = GeneratedName(entry.Facts.LongName, taken);
            if (!name) {
                return false;
            }
            taken.insert(NameKey(*name));
            SetName(record, *name);
        }
        visit(record);
    }
    return listed;
}

FoundFileRecord FindDataToDirRecord(const FindData& data, const ListingOptions& options) {
    FoundFileRecord record;
    const std::optional<EntryFacts> entry = FactsOf(data);
    if (!entry) {
        return record;  // nameless, which the caller refuses
    }
    FillFromEntry(record, *entry, true, options.MarkOddSeconds, true);
    SetName(record, entry->ShortName.empty()
                        ? OemStart(entry->LongName, MaxNameAsShort, MaxShortNameBytes)
                        : OemStart(entry->ShortName, entry->ShortName.size(), MaxShortNameBytes));
    return record;
}

}  // namespace kolvane::util
