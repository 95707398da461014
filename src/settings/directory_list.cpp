// The DirectoryList: folder names by kind and system, in the order of their creation; a record's
// index is its directory id. An index in memory finds a name at once, however many folders a
// build adds, and lives exactly as long as the list.
#include "settings/directory_list.h"

#include <unordered_map>

#include "settings/lists.h"
#include "swapix/object.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::settings {

namespace {

constexpr std::string_view Module = "BUILD/PARSUTIL";

#pragma pack(push, 2)
struct DirectoryRecord {
    u32 Kind = 0;  ///< bits 0-1 the DirectoryKind
    i16 SystemIndex = -1;
    FNCHAR Name[NameCapacity + 1] = {};
};
#pragma pack(pop)

/// Ids are 16 bits wide, and the all-ones id means none.
constexpr u32 MaxDirectories = NoIndex;

swapix::SXObject DirectoryList;
u16 Count = 0;
/// The id of each record, by kind, system and upper-case name.
std::unordered_map<FNString, u16> Index;

FNString IndexKey(FNStringView name, DirectoryKind kind, u16 systemIndex) {
    FNString key;
    key += static_cast<FNCHAR>(kind);
    key += static_cast<FNCHAR>(systemIndex);
    key += util::ToUpper(name);
    return key;
}

u32 AddressOf(u16 id) {
    return u32{id} * static_cast<u32>(sizeof(DirectoryRecord));
}

}  // namespace

void CreateDirectoryList() {
    swapix::SXObjectCreate(DirectoryList);
    Count = 0;
    Index.clear();
}

std::optional<u16> FindOrAddDirectory(FNStringView name, DirectoryKind kind, u16 systemIndex) {
    if (!util::ParsePath(name)) {
        return std::nullopt;
    }
    const FNString key = IndexKey(name, kind, systemIndex);
    if (const auto found = Index.find(key); found != Index.end()) {
        return found->second;
    }
    if (Count >= MaxDirectories) {
        util::PrintError(util::ERR_FORMAT_LIMIT, {"directories", MaxDirectories});
    }
    DirectoryRecord record;
    record.Kind = static_cast<u32>(kind);
    record.SystemIndex = static_cast<i16>(systemIndex);
    util::CopyName(record.Name, name);
    swapix::SXWriteValue(DirectoryList, AddressOf(Count), record);
    Index.emplace(key, Count);
    return Count++;
}

u16 DirectoryCount() {
    return Count;
}

FNString DirectoryName(u16 id) {
    util::Require(id < Count, Module);
    const auto record = swapix::SXReadValue<DirectoryRecord>(DirectoryList, AddressOf(id));
    return FNString(record.Name, std::char_traits<FNCHAR>::length(record.Name));
}

}  // namespace kolvane::settings
