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

#pragma pack(push, 2)
struct StoredSystem {
    u16 SystemFlags = 0;
    u16 DuplicateOf = NoIndex;
    FNCHAR Tag[NameCapacity] = {};
    FNCHAR Name[NameCapacity] = {};
    u16 Base = 0;
    u16 KeyBase = 0;
    KeyRoot Root = KeyRoot::NONE;
    FNCHAR KeyArgs[3][NameCapacity] = {};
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
    util::Require(systemIndex < SystemAddresses.size(), "BUILD/PARSUTIL");
    return SystemAddresses[systemIndex];
}

/// Lets a system statement change the open block's record; outside one it only warns.
template <typename Change>
void ChangeCurrentSystem(std::string_view keyword, Change&& change) {
    if (Call.SystemIndex == NoIndex) {
        util::PrintFatalWarning(util::WARN_ONLY_IN_SYSTEM, {keyword});
        return;
    }
    SystemRecord record = LoadSystemRecord(Call.SystemIndex);
    change(record);
    StoreSystemRecord(Call.SystemIndex, record);
}

std::string_view KeyPrefix(KeyRoot root) {
    switch (root) {
        case KeyRoot::INI:
            return "INI.";
        case KeyRoot::HKCR:
            return "HKCR.";
        case KeyRoot::HKCC:
            return "HKCC.";
        case KeyRoot::HKCU:
            return "HKCU.";
        case KeyRoot::HKLM:
            return "HKLM.";
        case KeyRoot::HKPD:
            return "HKPD.";
        case KeyRoot::HKDD:
            return "HKDD.";
        case KeyRoot::DIRECTORY:
        case KeyRoot::HKU:
        case KeyRoot::NONE:
            break;
    }
    return "";
}

/// The name of a system that has none: its tag, or its key spelled out.
FNString ComposedName(const SystemDescription& system) {
    if (!system.Tag.empty()) {
        return system.Tag;
    }
    const std::string_view prefix = KeyPrefix(system.Lookup.Root);
    FNString name(prefix.begin(), prefix.end());
    name += system.Lookup.Args[0] + u"." + system.Lookup.Args[1];
    if (system.Lookup.Root == KeyRoot::INI) {
        name += u"." + system.Lookup.Args[2];
    }
    return name;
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

u16 BeginSystemBlock() {
    if (Call.SystemIndex != NoIndex) {
        util::PrintError(util::ERR_NESTED_BEGINSYSTEM);
    }
    Call.SystemIndex = AddSystemRecord({});
    return Call.SystemIndex;
}

void SetSystemTag(FNStringView tag) {
    ChangeCurrentSystem("SYSTEMTAG", [&](SystemRecord& r) { r.System.Tag = FNString(tag); });
}

void SetSystemName(FNStringView name) {
    ChangeCurrentSystem("SYSTEMNAME", [&](SystemRecord& r) { r.System.Name = FNString(name); });
}

void SetSystemBase(u16 base) {
    ChangeCurrentSystem("SYSTEMBASE", [&](SystemRecord& r) {
        r.System.Base = base;
        SetBits(r.SystemFlags, SystemFlag::BASE_GIVEN);
        if (!HasAny(r.SystemFlags, SystemFlag::KEY_BASE_GIVEN)) {
            r.System.Lookup.Base = base;
        }
    });
}

void SetSystemKeyBase(u16 base) {
    ChangeCurrentSystem("SYSTEMKEYBASE", [&](SystemRecord& r) {
        r.System.Lookup.Base = base;
        SetBits(r.SystemFlags, SystemFlag::KEY_BASE_GIVEN);
        if (!HasAny(r.SystemFlags, SystemFlag::BASE_GIVEN)) {
            r.System.Base = base;
        }
        SetBits(Process.PatchFlags2, PatchFlag2::KEY_BLOCK);
    });
}

void SetSystemKey(KeyRoot root, const std::array<FNString, 3>& args) {
    ChangeCurrentSystem("SYSTEMKEY", [&](SystemRecord& r) {
        r.System.Lookup.Root = root;
        r.System.Lookup.Args = args;
        SetBits(Process.PatchFlags2, PatchFlag2::KEY_BLOCK);
    });
}

void EndSystemBlock() {
    if (Call.SystemIndex == NoIndex) {
        util::PrintFatalWarning(util::WARN_ONLY_IN_SYSTEM, {"ENDSYSTEM"});
        return;
    }
    SystemRecord record = LoadSystemRecord(Call.SystemIndex);
    if (record.System.Tag.empty() && record.System.Lookup.Root == KeyRoot::NONE) {
        util::PrintFatalWarning(util::WARN_NO_SYSTEM_TAG);
    }
    if (record.System.Name.empty()) {
        record.System.Name = ComposedName(record.System);
        StoreSystemRecord(Call.SystemIndex, record);
    }
    Call.SystemIndex = NoIndex;
}

}  // namespace kolvane::settings
