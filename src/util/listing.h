// Lists one folder in the terms of the patch file: 8.3 names and DOS time stamps.
#pragma once

#include <functional>

#include "platform/basics.h"

namespace kolvane::util {

/// Local time in the DOS packing.
struct DosStamp {
    u16 Date = 0;
    u16 Time = 0;
    bool operator==(const DosStamp&) const = default;
};

inline constexpr std::size_t ShortNameCapacity = 14;

/// Positions in a patch are signed 32-bit numbers, which bounds the files that can go into one.
inline constexpr u32 MaxFileSize = 0x7FFFFFFF;

struct FoundFileRecord {
    char Name[ShortNameCapacity] = {};  ///< the 8.3 name, in the OEM code page
    u8 Attributes = 0;
    u32 Size = 0;  ///< saturates, so that a huge file stays above MaxFileSize
    DosStamp Written;
    DosStamp Created;  ///< in long-name mode only, like the two below
    DosStamp Accessed;
    FNCHAR LongName[NameCapacity] = {};
};

struct ListingOptions {
    /// Derive every Name from the long name, even where the volume has a short one.
    bool IgnoreShortName = false;
    /// Record an odd second, which the DOS packing loses, by flipping bit 15 of the date.
    bool MarkOddSeconds = false;
};

/// Visits every entry but "." and "..". The Names of one listing differ in more than case. False
/// when the folder cannot be listed to its end.
bool ListDirectory(const FNString& folder, const ListingOptions& options,
                   const std::function<void(const FoundFileRecord&)>& visit);

/// The record of a single entry. Without a short name, Name is the start of the long one.
FoundFileRecord FindDataToDirRecord(const FindData& data, const ListingOptions& options);

}  // namespace kolvane::util
