#include "settings/open_resources.h"

#include <array>
#include <vector>

#include "util/file_system.h"

namespace kolvane::settings {

namespace {

constexpr std::size_t ResourceCount = static_cast<std::size_t>(OpenResource::OPEN_PATCH_FILE) + 1;

/// A resource is open while its slot holds a release function.
std::array<ReleaseFunction, ResourceCount> Releases{};

/// Full paths where the system gave them, so that a change of the current folder cannot misdirect
/// the removal.
std::vector<FNString> CreatedFiles;

std::size_t SlotOf(OpenResource resource) {
    return static_cast<std::size_t>(resource);
}

}  // namespace

void MarkOpen(OpenResource resource, ReleaseFunction release) noexcept {
    Releases[SlotOf(resource)] = release;
}

void MarkClosed(OpenResource resource) noexcept {
    Releases[SlotOf(resource)] = nullptr;
}

void ReleaseOpenResources() noexcept {
    for (ReleaseFunction& slot : Releases) {
        // Cleared first, so that a release that marks its own resource closed changes nothing.
        const ReleaseFunction release = std::exchange(slot, nullptr);
        if (release != nullptr) {
            release();
        }
    }
}

void MarkCreated(const FNString& path) {
    CreatedFiles.push_back(util::FNfullpath(path).value_or(path));
}

void SettleCreatedFiles(bool failed) {
    if (failed) {
        for (const FNString& path : CreatedFiles) {
            // Nothing to report to: the call has failed already.
            util::FNremove(path);
        }
    }
    CreatedFiles.clear();
}

}  // namespace kolvane::settings
