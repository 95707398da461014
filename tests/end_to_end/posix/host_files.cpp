#include "end_to_end/host_files.h"

#include <cstdint>

namespace kolvane::test {
namespace {

std::uint32_t asked = 0;
constexpr int32_t Declined = 1;

}  // namespace

HostFiles::HostFiles() {
    asked = 0;
}

HostFiles::~HostFiles() = default;

void* HostFiles::Open(const FNCHAR*, int32_t) {
    ++asked;
    return reinterpret_cast<void*>(std::intptr_t{-1});
}

int32_t HostFiles::DirWalk(const FNCHAR*, int32_t, FindData*) {
    ++asked;
    return Declined;
}

int32_t HostFiles::Attrib(const FNCHAR*, AttribInfo*) {
    ++asked;
    return Declined;
}

std::uint32_t HostFiles::Asked() {
    return asked;
}

}  // namespace kolvane::test
