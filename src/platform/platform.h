// Everything that the library asks of the operating system.
//
// win32/ is the product. posix/ imitates a Windows machine closely enough for sanitizers, fuzzers
// and profilers to run whole builds. Nothing here reports an error: failure is a result.
#pragma once

#include <memory>
#include <optional>

#include "platform/basics.h"

namespace kolvane::platform {

// ---- Memory ----

/// Null when the system refuses. The block is aligned for any type and not cleared.
void* Allocate(std::size_t size);
void Release(void* block) noexcept;

struct MemoryStatus {
    u64 TotalPhysical = 0;
    u64 AvailablePhysical = 0;
    u64 AvailablePageFile = 0;
    u32 LoadPercent = 0;
};
MemoryStatus QueryMemory();

// ---- Files ----

/// A name for the system's wide file functions, or for the narrow ones in their current code page.
struct SystemName {
    SystemName(const FNCHAR* name) : Wide(name) {}
    SystemName(const char* name) : Narrow(name) {}
    const FNCHAR* Wide = nullptr;
    const char* Narrow = nullptr;
};

struct FileCloser {
    void operator()(void* handle) const noexcept;
};
/// An open file; empty when opening failed.
using File = std::unique_ptr<void, FileCloser>;

enum class OpenMode {
    READ,        ///< an existing file; others may read it meanwhile
    UPDATE,      ///< an existing file, to read and write
    CREATE,      ///< created or emptied, to read and write
    APPEND,      ///< created when missing, to write; others may read it meanwhile
    EXCLUSIVE,   ///< created when missing; nobody else can open or delete it meanwhile
    CREATE_NEW,  ///< as EXCLUSIVE, but fails when the name exists
    /// Fails when the name exists; others may read and write it meanwhile, but nobody can
    /// delete it.
    CREATE_NEW_SHARED
};

File Open(SystemName name, OpenMode mode);
/// Takes over what the host's OpenCallback returned; empty for the invalid handle.
File AdoptHostHandle(void* handle);
/// Closing through the destructor cannot tell that a delayed write failed; this can.
bool Close(File& file);

/// The bytes read, fewer than asked only at the end of the file; none after an error.
std::optional<std::size_t> Read(const File& file, MutableBytes buffer);
/// The bytes written; fewer than given means failure.
std::size_t Write(const File& file, Bytes bytes);
bool Seek(const File& file, u64 position);
std::optional<u64> SizeOf(const File& file);
bool Resize(const File& file, u64 size);
/// Fails for a file that is open as EXCLUSIVE, in this process or another.
bool Remove(SystemName name);

/// The system's number for the last failure on this thread.
u32 LastError();
/// Whether a failure with this number means that the volume is full.
bool IsDiskFull(u32 error);

/// Whether the system has the wide file functions. Without them (Windows 9x), only names given as
/// narrow text in the file functions' code page work; a wide name fails.
bool HasWideFileFunctions();

struct FileInfo {
    u32 Attributes = 0;  ///< FileAttribute bits
    u64 Size = 0;
};
/// The attributes and size of a file or folder; empty when it does not exist.
std::optional<FileInfo> QueryFile(SystemName name);

// ---- Directory searches ----

struct SearchCloser {
    void operator()(void* handle) const noexcept;
};
using Search = std::unique_ptr<void, SearchCloser>;

/// Starts a search for `pattern`, whose last component may hold '*' and '?', and fills `data`
/// with the first entry; empty when nothing matches. The entries "." and ".." of a folder that is
/// not a root are found too. A narrow search gives its names converted from the file functions'
/// code page.
Search FindFirst(SystemName pattern, FindData& data);
/// False when no entry is left or the search failed.
bool FindNext(const Search& search, FindData& data);
/// After FindFirst gave no search or FindNext gave false: whether no entry was there to find,
/// rather than the search failing.
bool SearchEnded();

// ---- Mapped files ----

struct MappingCloser {
    void operator()(void* handle) const noexcept;
};
using Mapping = std::unique_ptr<void, MappingCloser>;

struct ViewCloser {
    std::size_t Size = 0;
    void operator()(u8* base) const noexcept;
};
using View = std::unique_ptr<u8, ViewCloser>;

/// Views start at multiples of this power of two.
u32 AllocationGranularity();
/// Maps the first `size` bytes (not 0). A writable file grows to that size; a read-only file that
/// is shorter is refused. The file must outlive the mapping, and the mapping its views.
Mapping CreateMapping(const File& file, u64 size, bool writable);
/// `offset` is a multiple of AllocationGranularity; a `size` of 0 maps to the end of the mapping.
View MapView(const Mapping& mapping, u64 offset, std::size_t size, bool writable);

// ---- Names and folders ----

/// The longest name component on the current folder's volume.
std::optional<u32> MaxComponentLength();
/// The absolute form of a name, found without asking whether it exists.
std::optional<FNString> FullPath(const FNCHAR* name);
std::optional<std::string> FullPath(const char* name);
/// The 8.3 form of an existing name; a volume without short names gives the name as it is.
std::optional<FNString> ShortPath(const FNCHAR* name);
std::optional<std::string> ShortPath(const char* name);
std::optional<FNString> CurrentFolder();
std::optional<std::string> CurrentFolderNarrow();
std::optional<FNString> TempFolder();
/// A file that CreateTempFile made, open under its name.
struct TempFile {
    FNString Name;
    File Handle;
};
/// Creates and opens, in one step, an empty file named by the first three characters of
/// `prefix`, four hexadecimal digits and ".tmp". `mode` is CREATE_NEW or CREATE_NEW_SHARED:
/// the name is never one that exists or that another process holds, and nobody can delete the
/// file while it is open. Fails, with the last error set, when the folder refuses it.
std::optional<TempFile> CreateTempFile(const FNString& folder, const FNString& prefix,
                                       OpenMode mode);
/// The full name of the host's executable; empty when it cannot be had.
FNString HostProgramPath();
std::optional<FNString> LocalAppDataFolder();
std::optional<FNString> EnvironmentVariable(const FNString& name);

// ---- Code pages and texts ----

/// Selects the code page of the narrow file functions, for the whole process.
void SetFileApiCodePage(CodePage page);
/// A character that the code page lacks becomes its default character or a look-alike.
std::string ToNarrow(FNStringView text, CodePage page);
FNString ToWide(std::string_view text, CodePage page);
/// The text of the library's string table with this identifier; empty when there is none.
std::string StringResource(u32 id);
/// Names the module whose string table StringResource reads; by default the module that holds
/// this code (the DLL, or a test program). Not used on systems without modules.
void SetResourceModule(void* module);

// ---- Time ----

struct LocalTime {
    u16 Year = 0;
    u16 Month = 0;
    u16 Day = 0;
    u16 Hour = 0;
    u16 Minute = 0;
    u16 Second = 0;
};
LocalTime Now();
/// A file time (100 ns units since 1601, UTC) in local time; empty when it cannot be converted.
std::optional<LocalTime> ToLocalTime(u64 fileTime);
u32 TickCount();

// ---- Process and threads ----

u32 ProcessId();
u32 ThreadId();

/// Priorities are steps from normal, which is 0.
int ThreadPriority();
void ChangeThreadPriority(int priority) noexcept;

/// A lock that its owner may take again; fits std::unique_lock.
class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    void* handle_;
};

bool StandardOutputIsTerminal();

}  // namespace kolvane::platform
