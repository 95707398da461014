// The flag words that the build collects and the patch header stores.
#pragma once

#include "platform/basics.h"

namespace kolvane::settings {

/// Format levels, by what they bring.
namespace Level {
inline constexpr u32 OLD_LAYOUT = 210;  ///< read, never written
inline constexpr u32 RUNS = 400;
inline constexpr u32 KEY_BLOCK = 500;
inline constexpr u32 FIRST_DIFFERENCES = 510;
inline constexpr u32 INSTALLER_STRINGS = 650;  ///< and SumEntryAmount2
inline constexpr u32 MEMBERSHIP = 800;
inline constexpr u32 BEHAVIOUR2 = 900;  ///< and odd seconds
inline constexpr u32 LATEST = 900;
}  // namespace Level

namespace PatchFlag {
inline constexpr u16 BACKUP_DIR = 0x0001;
inline constexpr u16 COMMENTS = 0x0002;
inline constexpr u16 MESSAGE = 0x0004;
inline constexpr u16 PASSWORD = 0x0008;
inline constexpr u16 UNDO = 0x0010;
inline constexpr u16 USER_LEVEL = 0x0060;
inline constexpr int USER_LEVEL_SHIFT = 5;
inline constexpr u16 VERBOSE = 0x0080;
inline constexpr u16 HISTORY = 0x0100;
inline constexpr u16 DIRECTORIES = 0x0200;
inline constexpr u16 ERROR_FILE = 0x0400;
inline constexpr u16 SYSTEMS = 0x0800;
inline constexpr u16 CONFIRM = 0x1000;
inline constexpr u16 ALLOW_DUPLICATES = 0x2000;
inline constexpr u16 HOST_DEFINED = 0x4000;
inline constexpr u16 EXT_FLAGS = 0x8000;
}  // namespace PatchFlag

namespace PatchFlag2 {
inline constexpr u16 NO_TZ_CHECK = 0x0001;
inline constexpr u16 NO_SPLIT = 0x0002;
inline constexpr u16 ENTRY_COUNT = 0x0004;
inline constexpr u16 PACKED_STRINGS = 0x0008;
inline constexpr u16 KEY_BLOCK = 0x0010;
inline constexpr u16 DO_BEFORE = 0x0020;
inline constexpr u16 DO_AFTER = 0x0040;
inline constexpr u16 INSTALLER_STRINGS = 0x0080;
inline constexpr u16 RECYCLE_BIN = 0x0100;
inline constexpr u16 TEMP_DIR = 0x0200;
inline constexpr u16 HEADER_STRINGS = 0x0400;
inline constexpr u16 DEL_DIR_ON_CONFLICT = 0x0800;
inline constexpr u16 DEL_DIR_ON_EMPTY = 0x1000;
}  // namespace PatchFlag2

namespace ExtFlag {
inline constexpr u32 PLATFORM = 0x00007;
inline constexpr u32 LONG_NAMES = 0x10000;
}  // namespace ExtFlag

/// The behaviour word of an entry, and the header's default for it.
namespace BehaviourBit {
inline constexpr u16 BACKUP = 0x0001;
inline constexpr u16 CHECK_ATTRIBUTE = 0x0002;
inline constexpr u16 CHECK_TIME_DATE = 0x0004;
inline constexpr u16 IGNORE_MISSING = 0x0008;
inline constexpr u16 PATH_SEARCH = 0x0010;
inline constexpr u16 SUBDIR_SEARCH = 0x0020;
inline constexpr u16 DIRECTORY_KIND = 0x00C0;
inline constexpr int DIRECTORY_KIND_SHIFT = 6;
inline constexpr u16 CREATE_SUBDIR = 0x0100;
inline constexpr u16 NO_PATCH_WARNINGS = 0x0200;
inline constexpr u16 MEMBERSHIP = 0x0400;
inline constexpr u16 SHARED_FILE = 0x0800;
inline constexpr u16 SELF_REG = 0x1000;
inline constexpr u16 MSI_FILE = 0x2000;
inline constexpr u16 UPDATE_TIME_STAMP = 0x4000;
inline constexpr u16 IGNORE_DIR_INFO = 0x8000;
}  // namespace BehaviourBit

namespace Behaviour2Bit {
inline constexpr u16 RECURSIVE = 0x0001;
inline constexpr u16 IGNORE_CHECKSUM = 0x0002;
inline constexpr u16 SELF_REG_WARNINGS = 0x0004;
}  // namespace Behaviour2Bit

enum class UserLevel : u16 { NONE, BACKUP, BASIC, ADVANCED };

constexpr u16 UserLevelBits(UserLevel level) {
    return static_cast<u16>(static_cast<u16>(level) << PatchFlag::USER_LEVEL_SHIFT);
}

/// How the applying program reads an entry's directory id.
enum class DirectoryKind : u16 { NONE, ADD_WITH_FILE, ADD_TO_DIR };

constexpr DirectoryKind DirectoryKindOf(u16 behaviour) {
    return static_cast<DirectoryKind>((behaviour & BehaviourBit::DIRECTORY_KIND) >>
                                      BehaviourBit::DIRECTORY_KIND_SHIFT);
}

constexpr u16 WithDirectoryKind(u16 behaviour, DirectoryKind kind) {
    return static_cast<u16>((behaviour & ~BehaviourBit::DIRECTORY_KIND) |
                            static_cast<u16>(kind) << BehaviourBit::DIRECTORY_KIND_SHIFT);
}

}  // namespace kolvane::settings
