// The tests' own reader of change streams: rebuilds the new files of a modify entry from its old
// files, as the applying program does. It knows nothing of the library and checks everything it
// can: that each byte of a new file is placed exactly once, that copies stay inside their old
// files, and that the stream ends where it says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::test {

struct AppliedStream {
    bool Ok = false;
    std::string Error;  ///< what was wrong, and where
    std::vector<std::string> NewFiles;
};

/// The new files' sizes come from the entry, as the stream does not carry them.
AppliedStream ApplyChangeStream(const std::vector<std::string>& oldFiles,
                                const std::vector<std::size_t>& newSizes, std::string_view stream);

}  // namespace kolvane::test
