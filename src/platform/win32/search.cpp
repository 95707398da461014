/*
 * Lists the entries that match a pattern, through either the narrow or the wide search functions,
 * and delivers both kinds as the same wide FindData. FindFirst starts a search and gives its first
 * entry, and FindNext continues with the same family of functions, which the SearchState behind
 * the Search remembers. When either fails, SearchEnded tells a plain end from an error.
 */
#include <algorithm>

#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

// CopyWide copies the whole record as bytes, which is right only while both structures agree in
// size and in the place of the names.
static_assert(sizeof(WIN32_FIND_DATAW) == sizeof(FindData));
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == offsetof(FindData, Name));
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == offsetof(FindData, ShortName));

void CopyWide(const WIN32_FIND_DATAW& found, FindData& data) {
    std::memcpy(&data, &found, sizeof data);
}

// Reads at most N bytes, so a name that fills its array needs no terminator. A converted name that
// is too long is cut to M - 1 characters, which leaves room for the terminator: an array of 14
// holds 13.
template <std::size_t N, std::size_t M>
void CopyName(const char (&from)[N], FNCHAR (&to)[M], UINT page) {
    const FNString name = win32::WideFrom(std::string_view(from, strnlen(from, N)), page);
    const std::size_t length = std::min(name.size(), M - 1);
    std::copy_n(name.begin(), length, to);
    to[length] = u'\0';
}

/// The narrow functions' entry in the wide record, names converted from their code page.
void CopyNarrow(const WIN32_FIND_DATAA& found, FindData& data) {
    // Clears what an earlier entry left in the caller's record, as not every field need be set
    // below.
    data = FindData{};
    data.Attributes = found.dwFileAttributes;
    std::memcpy(data.CreationTime, &found.ftCreationTime, sizeof data.CreationTime);
    std::memcpy(data.AccessTime, &found.ftLastAccessTime, sizeof data.AccessTime);
    std::memcpy(data.WriteTime, &found.ftLastWriteTime, sizeof data.WriteTime);
    data.SizeHigh = found.nFileSizeHigh;
    data.SizeLow = found.nFileSizeLow;
    // Read anew for each entry, because SetFileApiCodePage may change the page during a search.
    const UINT page = win32::NarrowFilePage();
    CopyName(found.cFileName, data.Name, page);
    CopyName(found.cAlternateFileName, data.ShortName, page);
}

// A Search owns one of these on the heap; the flag decides which record type FindNext must pass
// with the handle.
struct SearchState {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    bool Narrow = false;
};

const SearchState& StateOf(const Search& search) {
    return *static_cast<const SearchState*>(search.get());
}

}  // namespace

void SearchCloser::operator()(void* handle) const noexcept {
    auto* state = static_cast<SearchState*>(handle);
    // Search handles are closed with FindClose; CloseHandle does not accept them.
    FindClose(state->Handle);
    delete state;
}

Search FindFirst(SystemName pattern, FindData& data) {
    if (pattern.Narrow != nullptr) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA(pattern.Narrow, &found);
        if (search == INVALID_HANDLE_VALUE) {
            return {};
        }
        // The caller's record is written only on success, so a failed search leaves it as it was.
        CopyNarrow(found, data);
        return Search(new SearchState{search, true});
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(win32::Wide(pattern.Wide), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return {};
    }
    CopyWide(found, data);
    return Search(new SearchState{search, false});
}

bool FindNext(const Search& search, FindData& data) {
    const SearchState& state = StateOf(search);
    if (state.Narrow) {
        WIN32_FIND_DATAA found{};
        if (!FindNextFileA(state.Handle, &found)) {
            return false;
        }
        CopyNarrow(found, data);
        return true;
    }
    WIN32_FIND_DATAW found{};
    if (!FindNextFileW(state.Handle, &found)) {
        return false;
    }
    CopyWide(found, data);
    return true;
}

// Call this directly after FindFirst or FindNext fails, as it judges by the last error. A first
// search without a match leaves ERROR_FILE_NOT_FOUND, and running out of entries leaves
// ERROR_NO_MORE_FILES; any other code is a real failure.
bool SearchEnded() {
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND;
}

}  // namespace kolvane::platform
