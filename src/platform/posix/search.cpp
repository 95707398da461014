// Directory searches. A search reads its whole folder at the start and hands the entries out in
// the order of an NTFS folder ("." and ".." first, then by upper-cased name), so that listings are
// the same on every run.
#include <dirent.h>

#include <algorithm>
#include <vector>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

struct SearchState {
    std::vector<FindData> Entries;
    std::size_t Next = 0;
};

using posix::FILE_TIME_UNITS_PER_SECOND;

/// 100 ns units from 1601 to 1970.
constexpr u64 UNIX_EPOCH_IN_FILE_TIME =
    static_cast<u64>(posix::UNIX_EPOCH_IN_SECONDS_SINCE_1601) * FILE_TIME_UNITS_PER_SECOND;
constexpr u64 NANOSECONDS_PER_UNIT = 100;

void StoreFileTime(u32 (&halves)[2], const timespec& time) {
    const u64 value = UNIX_EPOCH_IN_FILE_TIME +
                      static_cast<u64>(time.tv_sec) * FILE_TIME_UNITS_PER_SECOND +
                      static_cast<u64>(time.tv_nsec) / NANOSECONDS_PER_UNIT;
    halves[0] = LowHalf(value);
    halves[1] = HighHalf(value);
}

/// Windows' wildcards, where "*.*" also matches names without a dot.
bool Matches(FNStringView pattern, FNStringView name) {
    if (pattern == u"*.*") {
        pattern = u"*";
    }
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = FNStringView::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || posix::FoldCase(pattern[p]) ==
                                                                    posix::FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != FNStringView::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

std::optional<FindData> Entry(const std::string& folder, const FNString& name, bool narrow) {
    struct stat status {};
    if (stat((folder + '/' + posix::ToUtf8(name)).c_str(), &status) != 0) {
        return std::nullopt;
    }
    FindData data{};
    data.Attributes = posix::AttributesOf(status, name);
    StoreFileTime(data.CreationTime, status.st_ctim);
    StoreFileTime(data.AccessTime, status.st_atim);
    StoreFileTime(data.WriteTime, status.st_mtim);
    if (!S_ISDIR(status.st_mode)) {
        const auto size = static_cast<u64>(status.st_size);
        data.SizeHigh = HighHalf(size);
        data.SizeLow = LowHalf(size);
    }
    const FNString shown = narrow ? posix::ThroughNarrow(name) : name;
    std::copy_n(shown.begin(), std::min(shown.size(), MaxNameLength), data.Name);
    return data;
}

FNString SortKey(const FindData& data) {
    FNString key(data.Name);
    if (key == u"." || key == u"..") {
        return FNString(1, u'\0') + key;
    }
    std::transform(key.begin(), key.end(), key.begin(), posix::FoldCase);
    return key;
}

std::vector<FindData> ReadFolder(const std::string& folder, FNStringView pattern, bool isRoot,
                                 bool narrow) {
    std::vector<FindData> entries;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        posix::SetLastError(posix::ErrorCode::PATH_NOT_FOUND);
        return entries;
    }
    while (const dirent* found = readdir(listing)) {
        const std::optional<FNString> name = posix::FromUtf8(found->d_name);
        const bool dots = name == u"." || name == u"..";
        if (!name || name->size() > MaxNameLength || (dots && isRoot) || !Matches(pattern, *name)) {
            continue;
        }
        if (std::optional<FindData> entry = Entry(folder, *name, narrow)) {
            entries.push_back(*entry);
        }
    }
    closedir(listing);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FindData& a, const FindData& b) { return SortKey(a) < SortKey(b); });
    if (entries.empty()) {
        posix::SetLastError(posix::ErrorCode::FILE_NOT_FOUND);
    }
    return entries;
}

}  // namespace

void SearchCloser::operator()(void* handle) const noexcept {
    posix::CountHandle(-1);
    delete static_cast<SearchState*>(handle);
}

Search FindFirst(SystemName pattern, FindData& data) {
    if (posix::Refused(Operation::LIST)) {
        return {};
    }
    const std::optional<FNString> wide = posix::Widen(pattern);
    const std::optional<FNString> absolute = wide ? posix::AbsoluteName(*wide) : std::nullopt;
    if (!absolute || !posix::HostPath(*absolute, true)) {
        return {};
    }
    const std::size_t slash = absolute->rfind(u'\\');
    const FNString folder = absolute->substr(0, std::max(slash, posix::DRIVE_LENGTH)) + u'\\';
    const FNString last = absolute->substr(slash + 1);
    const std::optional<std::string> hostFolder = posix::HostPath(folder);
    if (!hostFolder || last.empty()) {
        posix::SetLastError(posix::ErrorCode::FILE_NOT_FOUND);
        return {};
    }
    auto state = std::make_unique<SearchState>();
    state->Entries = ReadFolder(*hostFolder, last, *hostFolder == "/", pattern.Narrow != nullptr);
    if (state->Entries.empty()) {
        posix::SetLastError(posix::ErrorCode::FILE_NOT_FOUND);
        return {};
    }
    data = state->Entries[state->Next++];
    posix::CountHandle(1);
    return Search(state.release());
}

bool FindNext(const Search& search, FindData& data) {
    if (posix::Refused(Operation::LIST)) {
        return false;
    }
    auto& state = *static_cast<SearchState*>(search.get());
    if (state.Next == state.Entries.size()) {
        posix::SetLastError(posix::ErrorCode::NO_MORE_FILES);
        return false;
    }
    data = state.Entries[state.Next++];
    return true;
}

bool SearchEnded() {
    const u32 error = LastError();
    return error == posix::ErrorCode::NO_MORE_FILES || error == posix::ErrorCode::FILE_NOT_FOUND;
}

}  // namespace kolvane::platform
