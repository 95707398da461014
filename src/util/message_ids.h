// The names of all messages, warnings and errors.
#pragma once

#include "platform/basics.h"

namespace kolvane::util {

enum class MessageTable : u8 { UTILITY, BUILD };

struct Message {
    u16 Number;
    MessageTable Table = MessageTable::BUILD;
};

struct Warning {
    i16 Number;
    Message Text;
};

/// An error of the utilities ends the call with its number plus 100.
struct Error {
    i16 Number;
    Message Text;
};

#define MESSAGE(name, message, text) inline constexpr Message name{message};
#define WARNING(name, number, message, text) inline constexpr Warning name{number, {message}};
#define FAILURE(name, number, message, text) inline constexpr Error name{number, {message}};
#include "platform/message_table.def"
#undef MESSAGE
#undef WARNING
#undef FAILURE

// Reports that borrow another's text.
inline constexpr Warning WARN_MAPPING_FAILED{60, MSG_DETAIL};
inline constexpr Error ERR_NO_END_MARKER{21, WARN_PATCH_CORRUPTED.Text};

// The utilities' texts are not in the string table; they stand in messages.cpp.
inline constexpr Message MSG_WORD_ERROR{13, MessageTable::UTILITY};
inline constexpr Error ERR_OUT_OF_MEMORY{6, {2, MessageTable::UTILITY}};
inline constexpr Error ERR_INTERNAL{8, {10, MessageTable::UTILITY}};
inline constexpr Error ERR_INVALID_DIGIT{10, {8, MessageTable::UTILITY}};
inline constexpr Error ERR_NUMBER_TOO_LARGE{11, {9, MessageTable::UTILITY}};

}  // namespace kolvane::util
