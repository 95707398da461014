// The forms in which the running call writes a patch file, and the field appenders that obey them.
//
// Records are put together in a buffer, field by field in little-endian order, and written whole.
#pragma once

#include "settings/options.h"
#include "util/encoding.h"

namespace kolvane::patchfile {

struct FileForms {
    u32 Level = settings::Level::LATEST;
    util::StringForm Strings = util::StringForm::NARROW;
    bool LongNames = false;
    settings::InterfaceFormat Format = settings::InterfaceFormat::PATCH;
};

/// As settings::Call has them now.
FileForms CurrentForms();

inline constexpr std::size_t ReservedEntryBytes = 10;

/// Ends the call when the form cannot hold the text.
void AppendString(util::ByteBuffer& output, FNStringView text, const FileForms& forms);
/// A StringPool text as a string; the empty one for none.
void AppendPoolString(util::ByteBuffer& output, settings::PoolString text, const FileForms& forms);
/// A count of list elements as a u16; ends the call when there are more.
void AppendListCount(util::ByteBuffer& output, std::size_t count, std::string_view what);
void AppendZeros(util::ByteBuffer& output, std::size_t count);

}  // namespace kolvane::patchfile
