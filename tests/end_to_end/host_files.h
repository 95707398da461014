// A host's three file-system callbacks. On Windows they serve every request from the system
// themselves; the imitated machine has no handles that a host could make, so there they decline
// each request, which sends the library to the system.
#pragma once

#include <cstdint>

#include "kolvane/build.h"

namespace kolvane::test {

/// One set of callbacks at a time: they are plain functions, so what they count is shared.
class HostFiles {
public:
    HostFiles();
    ~HostFiles();
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

    static void* Open(const FNCHAR* path, int32_t forWrite);
    static int32_t DirWalk(const FNCHAR* pattern, int32_t op, FindData* data);
    static int32_t Attrib(const FNCHAR* path, AttribInfo* info);

    /// How many requests reached the three callbacks.
    static std::uint32_t Asked();
};

}  // namespace kolvane::test
