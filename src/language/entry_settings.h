// The settings that statements make beyond single option bits: the entry name and directory of a
// file block, registry keys, and the registry scripts to compile after the parse.
#pragma once

#include <string_view>

#include "settings/flags.h"
#include "settings/systems.h"

namespace kolvane::language {

/// What the parse leaves for the rest of the command-file run.
struct ParsedOptions {
    FNString PreRegScriptName;
    FNString RegScriptName;
};
extern ParsedOptions Parsed;

/// NAME inside a file block. `written` is the name as the statement gave it.
void SetEntryName(const FNString& name, std::string_view written);

/// Whether the volume of the current folder keeps long names.
bool VolumeKeepsLongNames();

/// ADDTODIR and ADDWITHFILE inside a file block, after their own checks.
void SetBlockDirectory(const FNString& name, settings::DirectoryKind kind);

/// The key of a ROOT token such as "HKLM(Keys\App, Path)"; its Root is NONE when the token names
/// no known root. Arguments that the text lacks are empty.
settings::Key ParseKeyRoot(std::string_view text);

/// The name that a system block without SYSTEMTAG or SYSTEMNAME gets from its key.
FNString NameOfKey(const settings::Key& key);

}  // namespace kolvane::language
