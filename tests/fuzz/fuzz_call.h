// What every fuzz target shares: a running call around one input, in a folder of its own.
//
// A numbered error is a correct answer to bad input. An internal error, a crash, a leaked block or
// handle, or an exception of another type is a finding, and aborts the run so that the fuzzer (or
// the replay) keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/basics.h"

namespace kolvane::fuzz {

/// The bytes of the input as a string, since most targets write them to a file.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// A file name of plain ASCII as the library spells names.
FNString Name(std::string_view ascii);

/// Runs `body` inside a fresh call, with the current folder emptied first, and checks what the
/// call leaves behind.
void RunInCall(const std::function<void()>& body);

}  // namespace kolvane::fuzz
