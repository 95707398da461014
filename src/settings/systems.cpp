// The SystemSet: one record per BEGINSYSTEM block, or per system that a host or a header names.
// Record n + 1 of the set belongs to system index n.
#include "settings/systems.h"

#include <vector>

#include "settings/options.h"
#include "swapix/record.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::settings {

namespace {

constexpr std::string_view Module = "BUILD/PARSUTIL";

#pragma pack(push, 2)
struct StoredSystem {
    u16 SystemFlags = 0;
    u16 DuplicateOf = NoIndex;
    FNCHAR Tag[NameCapacity] = {};
    FNCHAR Name[NameCapacity] = {};
    u16 Base = 0;
    u16 KeyBase = 0;
    KeyRoot Root = KeyRoot::NONE;
    FNCHAR KeyArgs[KeyArgCount][NameCapacity] = {};
};
#pragma pack(pop)

/// The system index is 16 bits wide, and its all-ones value means none.
constexpr u32 MaxSystems = NoIndex;

swapix::SXObject SystemSet;
/// The address of each record, by system index.
std::vector<swapix::SXAddress> SystemAddresses;

FNString Text(const FNCHAR* field) {
    return FNString(field, std::char_traits<FNCHAR>::length(field));
}

StoredSystem Pack(const SystemRecord& record) {
    StoredSystem stored;
    stored.SystemFlags = record.SystemFlags;
    stored.DuplicateOf = record.DuplicateOf;
    util::CopyName(stored.Tag, record.System.Tag);
    util::CopyName(stored.Name, record.System.Name);
    stored.Base = record.System.Base;
    stored.KeyBase = record.System.Lookup.Base;
    stored.Root = record.System.Lookup.Root;
    for (std::size_t i = 0; i < std::size(stored.KeyArgs); ++i) {
        util::CopyName(stored.KeyArgs[i], record.System.Lookup.Args[i]);
    }
    return stored;
}

SystemRecord Unpack(const StoredSystem& stored) {
    SystemRecord record;
    record.SystemFlags = stored.SystemFlags;
    record.DuplicateOf = stored.DuplicateOf;
    record.System.Tag = Text(stored.Tag);
    record.System.Name = Text(stored.Name);
    record.System.Base = stored.Base;
    record.System.Lookup.Base = stored.KeyBase;
    record.System.Lookup.Root = stored.Root;
    for (std::size_t i = 0; i < std::size(stored.KeyArgs); ++i) {
        record.System.Lookup.Args[i] = Text(stored.KeyArgs[i]);
    }
    return record;
}

swapix::SXAddress AddressOf(u16 systemIndex) {
    util::Require(systemIndex < SystemAddresses.size(), Module);
    return SystemAddresses[systemIndex];
}

}  // namespace

void CreateSystemSet() {
    swapix::SXObjectCreate(SystemSet, {.FixedLength = sizeof(StoredSystem)});
    SystemAddresses.clear();
}

u16 SystemCount() {
    return static_cast<u16>(SystemAddresses.size());
}

u16 AddSystemRecord(const SystemRecord& record) {
    if (SystemAddresses.size() >= MaxSystems) {
        util::PrintError(util::ERR_FORMAT_LIMIT, {"systems", MaxSystems});
    }
    SystemAddresses.push_back(swapix::SXAppend(SystemSet, Pack(record)));
    SetBits(Call.PatchFlags, PatchFlag::SYSTEMS);
    return static_cast<u16>(SystemAddresses.size() - 1);
}

SystemRecord LoadSystemRecord(u16 systemIndex) {
    return Unpack(swapix::SXLoad<StoredSystem>(SystemSet, AddressOf(systemIndex)));
}

void StoreSystemRecord(u16 systemIndex, const SystemRecord& record) {
    const StoredSystem stored = Pack(record);
    swapix::SXChange<StoredSystem>(SystemSet, AddressOf(systemIndex),
                                   [&](StoredSystem& s) { s = stored; });
}

std::optional<SystemRecord> GetCurrentSystemRecord() {
    if (Call.SystemIndex == NoIndex) {
        return std::nullopt;
    }
    return LoadSystemRecord(Call.SystemIndex);
}

}  // namespace kolvane::settings
