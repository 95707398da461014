// Systems: installations that the applying program finds by a tag file or by a key.
#pragma once

#include <array>
#include <optional>

#include "settings/lists.h"

namespace kolvane::settings {

enum class KeyRoot : u16 {
    INI = 0,
    HKCR,
    HKCC,
    HKCU,
    HKLM,
    HKPD,
    HKDD,
    DIRECTORY,
    HKU = 9,
    NONE = 0xFFFF
};

inline constexpr std::size_t KeyArgCount = 3;

/// Where the applying program looks a folder up.
struct Key {
    KeyRoot Root = KeyRoot::NONE;
    u16 Base = 0;
    std::array<FNString, KeyArgCount> Args;  ///< the third counts for INI only
};

struct SystemDescription {
    FNString Tag;
    FNString Name;
    u16 Base = 0;
    Key Lookup;
};

namespace SystemFlag {
inline constexpr u16 DROPPED = 0x1;  ///< left out of the header
inline constexpr u16 USED = 0x2;
inline constexpr u16 BASE_GIVEN = 0x4;
inline constexpr u16 KEY_BASE_GIVEN = 0x8;
}  // namespace SystemFlag

/// A record of the SystemSet, unpacked.
struct SystemRecord {
    u16 SystemFlags = 0;
    u16 DuplicateOf = NoIndex;  ///< the index that references become in a history patch
    SystemDescription System;
};

/// Makes the SystemSet of the call that has just begun, empty.
void CreateSystemSet();

u16 SystemCount();
/// Returns the new record's system index, and announces the list in PatchFlags.
u16 AddSystemRecord(const SystemRecord& record);
SystemRecord LoadSystemRecord(u16 systemIndex);
void StoreSystemRecord(u16 systemIndex, const SystemRecord& record);

/// The record of the system block that is open now; none outside one.
std::optional<SystemRecord> GetCurrentSystemRecord();

}  // namespace kolvane::settings
