// Registry scripts: text files of registry, INI and macro assignments that the applying program
// carries out, compiled into the byte form that the patch header stores.
//
// One compiled line is a root byte, the root's arguments as wide packed strings, a value-type byte
// and the value: a packed string, nothing (delete), a count and raw bytes (bin), a u32 (dword), or
// a count and that many packed strings (multstr).
#pragma once

#include "settings/options.h"

namespace kolvane::language {

/// Compiles the whole script. A missing file is error 40, a line that breaks the rules error 39.
settings::CompiledScript LoadRegistryScript(const FNString& name);

}  // namespace kolvane::language
