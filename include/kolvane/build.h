/*
 * Kolvane: builds .KVN patch files from an old and a new set of files.
 * This is the whole interface of kvmk64.dll. It is valid C99 and C++.
 *
 * Conventions
 *
 * Builds    A process has at most one build open. KolvaneBuildOpen gives its handle, which every
 *           function with a `handle` parameter checks first.
 * Calls     The five functions that write a patch are the "long calls". Each starts afresh: it
 *           empties the warning queue, forgets the last error text and resets the build options,
 *           except those that docs/language.md lists as lasting for the process.
 * Threads   All work is done on the caller's thread, one call at a time. A call that arrives while
 *           another thread's is running returns KOLVANE_REFUSED at once. A callback may call the
 *           setters and queries; a long call or KolvaneBuildClose from a callback is refused.
 * Texts     Names and texts are NUL-terminated UTF-16. A name has at most 259 characters; a longer
 *           one gives KOLVANE_INVALID. The library copies what it keeps, and owns what it returns.
 * Results   Unless a function says otherwise, it returns one of the KOLVANE_ values below or, above
 *           0, the number of the fatal error that ended the call (see docs/messages.md).
 */
#ifndef KOLVANE_BUILD_H
#define KOLVANE_BUILD_H

#include <stddef.h>
#include <stdint.h>

/* A UTF-16 code unit. On Windows L"..." literals fit; define KOLVANE_CHAR16 to use u"..." ones. */
#if defined(_WIN32) && !defined(KOLVANE_CHAR16)
typedef wchar_t FNCHAR;
#elif defined(__cplusplus)
typedef char16_t FNCHAR;
#else
typedef uint16_t FNCHAR;
#endif

#if defined(_WIN32)
#define KOLVANE_API
#else
#define KOLVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KOLVANE_DONE = 0,
    KOLVANE_WARNINGS = -1, /* done, and warnings wait for KolvaneBuildGetWarning */
    KOLVANE_REFUSED = -2,  /* wrong handle, or the library is busy */
    KOLVANE_STOPPED = -3,  /* a callback asked to stop */
    KOLVANE_INVALID = -4   /* a bad argument, or not allowed in the current format */
};

/* What KolvaneBuildOpen returns when a build is already open. */
#define KOLVANE_NO_HANDLE 0xFFFFFFFFu

/* ---- Reports to the host. Each callback returns 0 to go on and anything else to stop. ---- */

/* `value` runs from 0 to KOLVANE_PROGRESS_DONE once for every comparison. */
typedef int32_t (*ProgressCallback)(uint32_t value);
#define KOLVANE_PROGRESS_DONE 0x8000u

/* `text` is valid during the callback. Kinds 0 to 3 are left out by the QUIET statement. */
typedef int32_t (*StatusCallback)(const FNCHAR* text, uint32_t kind);
enum {
    KOLVANE_STATUS_ACTION = 0, /* "Compare", "Add", "Delete", ... */
    KOLVANE_STATUS_ENTRY_NAME = 1,
    KOLVANE_STATUS_OLD_FILE = 2,
    KOLVANE_STATUS_NEW_FILE = 3,
    KOLVANE_STATUS_IMPORT_FILE = 4,
    KOLVANE_STATUS_ANNOUNCED = 5, /* an empty text: the action is fully described */
    KOLVANE_STATUS_TEXT = 6       /* a phase or a result */
};

typedef struct WarningRecord {
    uint32_t Size;      /* sizeof(WarningRecord); the host sets it for KolvaneBuildGetWarning */
    uint32_t Number;    /* see docs/messages.md */
    const FNCHAR* Text; /* the warning as printed, with its header */
} WarningRecord;

/* The record and its text are valid during the callback. */
typedef int32_t (*WarningCallback)(WarningRecord* record);

/* Level 1: notices. Level 2: names of scratch files. Level 3: steps of a comparison. */
typedef void (*DebugCallback)(uint32_t level, const char* text);

/* ---- File-system overrides. Where the host declines, the library asks the system itself. ---- */

/*
 * Returns an open Windows file handle, which the library then owns and closes, or
 * INVALID_HANDLE_VALUE to decline. `forWrite` is 1 for files that the library creates. It is 0 for
 * the patch that an appending call reopens, whose handle must nevertheless allow writing.
 * A comparison's scratch files exist already when the callback sees them: the library has made
 * each one new, shared for reading and writing, and holds it beside the host's handle until it
 * deletes the file, so that no other build can take or delete it. A handle for them must share
 * reading and writing; where the host declines or cannot open one, the library uses its own.
 */
typedef void* (*OpenCallback)(const FNCHAR* path, int32_t forWrite);

/* Has the layout of WIN32_FIND_DATAW. Times are FILETIMEs, low half first. */
typedef struct FindData {
    uint32_t Attributes;
    uint32_t CreationTime[2];
    uint32_t AccessTime[2];
    uint32_t WriteTime[2];
    uint32_t SizeHigh;
    uint32_t SizeLow;
    uint32_t Reserved[2];
    FNCHAR Name[260];
    FNCHAR ShortName[14];
} FindData;

/*
 * Returns 0 when `data` holds an entry; anything else declines KOLVANE_WALK_FIRST or ends
 * KOLVANE_WALK_NEXT. All steps of one search pass the same `data`, and one search is open at a
 * time. `pattern` may be NULL after the first step.
 */
typedef int32_t (*DirWalkCallback)(const FNCHAR* pattern, int32_t op, FindData* data);
enum { KOLVANE_WALK_FIRST = 0, KOLVANE_WALK_NEXT = 1, KOLVANE_WALK_CLOSE = -1 };

typedef struct AttribInfo {
    uint32_t Mask;       /* what is asked: KOLVANE_ASK_ bits; 0 for mere existence */
    uint32_t Attributes; /* FILE_ATTRIBUTE_ bits */
    uint8_t Unused[24];
    uint32_t Size;
} AttribInfo;
enum { KOLVANE_ASK_ATTRIBUTES = 0x01, KOLVANE_ASK_SIZE = 0x10 };

/* Returns 0 when the file exists and `info` is filled; anything else declines. */
typedef int32_t (*AttribCallback)(const FNCHAR* path, AttribInfo* info);

/* ---- Opening and closing ---- */

/* Returns the new build's handle, never 0, or KOLVANE_NO_HANDLE when a build is open already. */
KOLVANE_API uint32_t KolvaneBuildOpen(void);

/*
 * Also drops the format, the memory size, the swap-file name, the file-system overrides, the queued
 * warnings and the last error text: the next build starts with none of them.
 */
KOLVANE_API int32_t KolvaneBuildClose(uint32_t handle);

/* ---- Settings ---- */

enum {
    /* A patch with a header, any number of entries and an end marker. */
    KOLVANE_FORMAT_PATCH = 0,
    /* In the other three, KolvaneBuildCompareFiles is the only long call and writes one entry. */
    KOLVANE_FORMAT_WIDE_ENTRY = 1,    /* with wide strings, long names and behaviour words */
    KOLVANE_FORMAT_MINIMAL_ENTRY = 2, /* one file per side, described by its size alone */
    KOLVANE_FORMAT_PLAIN_ENTRY = 3,   /* as it would stand in a patch */
    /* May be added to any format: long calls append to kolvmake.log in the current folder. */
    KOLVANE_FORMAT_DEBUG_LOG = 4
};

/* Takes effect at the next long call. */
KOLVANE_API int32_t KolvaneBuildSetFormat(uint32_t handle, uint16_t format);

/* These three take effect at once, also in a running call. NULL removes the override. */
KOLVANE_API int32_t KolvaneBuildSetOpen(uint32_t handle, OpenCallback callback);
KOLVANE_API int32_t KolvaneBuildSetDirWalk(uint32_t handle, DirWalkCallback callback);
KOLVANE_API int32_t KolvaneBuildSetAttribGet(uint32_t handle, AttribCallback callback);

/*
 * Names the file to create when memory runs short, in place of a unique name in the folder TMP.
 * The comparison's scratch file goes into the same folder.
 */
KOLVANE_API int32_t KolvaneBuildSetSwapFile(uint32_t handle, const FNCHAR* path);

/*
 * Sets the installer strings of later patch headers, for the life of the process. A NULL `first`
 * clears all three. Needs KOLVANE_FORMAT_PATCH.
 */
KOLVANE_API int32_t KolvaneBuildSetMsiInfo(uint32_t handle, const FNCHAR* first,
                                           const FNCHAR* second, const FNCHAR* third);

/*
 * Bounds the memory of a comparison: from 16384 KB to the physical memory, or 0 to derive it from
 * the physical memory. `previousKb`, unless NULL, receives the size in force before the call, also
 * when the result is KOLVANE_INVALID.
 */
KOLVANE_API int32_t KolvaneBuildSetMemorySize(uint32_t handle, uint32_t sizeKb,
                                              uint32_t* previousKb);

/*
 * Sets the format level of patches begun by later calls, for the life of the process; above 900
 * means 900. A PATCHFORMAT statement of a command file sets the same level, from its own build on.
 * May be called at any time from any thread. Returns 0.
 */
KOLVANE_API int32_t KolvaneBuildSetPatchVersion(uint32_t level);

/*
 * Sets the debug callback for the life of the process and greets it once; NULL removes it. May be
 * called at any time from any thread. Returns 0.
 */
KOLVANE_API int32_t KolvaneBuildSetDebugCallBack(DebugCallback callback);

/* ---- Building from a command file ---- */

/*
 * Runs the whole build that `commandFile` describes (docs/language.md). The file is looked for in
 * the current folder, then along the variable DEZ. Any callback may be NULL; without `warning`,
 * warnings are queued. Needs KOLVANE_FORMAT_PATCH. Outputs of the same name go when the build
 * starts writing (unless UNIQUE gives it names of its own); a build that fails or is stopped
 * leaves none of the patch and documentation files that it made.
 */
KOLVANE_API int32_t KolvaneBuildParseFile(uint32_t handle, ProgressCallback progress,
                                          StatusCallback status, WarningCallback warning,
                                          const FNCHAR* commandFile);

/*
 * ---- Building call by call ----
 *
 * KolvaneBuildWriteHeader makes a patch without entries, and each of the other three appends one
 * entry to it, at the format level of the file. An appending call that fails or is stopped leaves
 * the patch as it was; a call that made a new file where none stood and fails removes it. A
 * `patchName` without an extension gets ".KVN". Warnings are queued.
 */

typedef struct SystemList {
    uint32_t Unused;
    uint32_t Count;
    const FNCHAR* const* Tags;
    const FNCHAR* const* Names;
    const uint32_t* Values; /* the low 16 bits are stored */
} SystemList;

typedef struct DirectoryNameList {
    uint32_t Unused;
    uint32_t Count;
    const FNCHAR* const* Names; /* a name's index is its directory id */
} DirectoryNameList;

#define KOLVANE_HEADER_UNICODE 0x80000u  /* in `flags`: store strings as UTF-16, not OEM */
#define KOLVANE_PLATFORM_LONG_NAMES 0x8u /* in `platform`: store long file names */

/*
 * The low and high halves of `flags` become the header's two flag words, and `behaviour` the
 * default behaviour word of its entries (docs/architecture.md). Every pointer after `behaviour` may
 * be NULL. `comments` ends with a NULL; each comment, like every other text of the header, is a
 * name as far as its length goes. `password` is OEM text; it is scrambled, not encrypted.
 * Needs KOLVANE_FORMAT_PATCH.
 */
KOLVANE_API int32_t KolvaneBuildWriteHeader(uint32_t handle, const FNCHAR* patchName,
                                            uint32_t flags, uint32_t platform, uint16_t behaviour,
                                            const FNCHAR* backupDirectory,
                                            const SystemList* systems,
                                            const DirectoryNameList* directories,
                                            const FNCHAR* const* comments, const char* password);

typedef struct FileLists {
    uint32_t Unused;
    uint32_t OldCount;
    const FNCHAR* const* OldNames;
    uint32_t NewCount;
    const FNCHAR* const* NewNames;
} FileLists;

/* For `directoryId` and `systemIndex`. */
#define KOLVANE_NONE 0xFFFFFFFFu

/* The `options` of KolvaneBuildCompareFiles: a speed, one type, and any of the rest. */
enum {
    KOLVANE_OPTION_SPEED_MASK = 0x00F, /* 0 finds the most matches; 1 is usual */
    KOLVANE_OPTION_TYPE_MASK = 0x030,
    KOLVANE_OPTION_TYPE_TOLERANT = 0x000,
    KOLVANE_OPTION_TYPE_EXACT = 0x010,
    KOLVANE_OPTION_TYPE_BY_EXTENSION = 0x020,
    KOLVANE_OPTION_KEEP_PATH = 0x040,
    KOLVANE_OPTION_SQUEEZE = 0x080,
    KOLVANE_OPTION_ALLOW_BIND = 0x100,
    KOLVANE_OPTION_KEEP_PRIORITY = 0x200, /* do not raise the thread's priority */
    KOLVANE_OPTION_ADD_ON_CHANGE = 0x400
};

/*
 * Writes one entry that turns the old files into the new ones: an add entry when there are no old
 * files, a delete entry when there are no new ones, and none when nothing differs. `progress`,
 * `entryName`, `runBefore` and `runAfter` may be NULL. The bits of `behaviourMask` take their value
 * from `behaviourValues` and the rest from the header. In the single-entry formats the file is
 * created anew. Without any old or new file the call is KOLVANE_INVALID.
 */
KOLVANE_API int32_t KolvaneBuildCompareFiles(uint32_t handle, ProgressCallback progress,
                                             const FNCHAR* patchName, const FileLists* files,
                                             const FNCHAR* entryName, uint32_t directoryId,
                                             uint32_t systemIndex, uint16_t attributes,
                                             const FNCHAR* runBefore, const FNCHAR* runAfter,
                                             uint32_t behaviourMask, uint16_t behaviourValues,
                                             uint32_t options);

enum { KOLVANE_IMPORT_BY_ENTRY_NAME = 0, KOLVANE_IMPORT_BY_FILE_NAME, KOLVANE_IMPORT_BY_INDEX };

typedef struct ImportSpec {
    uint32_t Unused;
    const FNCHAR* PatchFileName;
    int32_t Mode; /* a KOLVANE_IMPORT_ value */
    union {
        const FNCHAR* Name;
        uint32_t Index; /* from 0 */
    } Select;
} ImportSpec;

/*
 * Copies the first entry of an earlier patch that `spec` selects. The entry names no system, and
 * a folder of it must be in the directory list of `patchName`, by name; it keeps the attribute
 * value that it had in its patch. Needs KOLVANE_FORMAT_PATCH.
 */
KOLVANE_API int32_t KolvaneBuildImportPatch(uint32_t handle, const FNCHAR* patchName,
                                            const ImportSpec* spec);

/*
 * Adds a file that exists only while the patch is applied. A name without a folder is looked for in
 * the current folder, beside the host program, then along PATH. Needs KOLVANE_FORMAT_PATCH.
 */
KOLVANE_API int32_t KolvaneBuildTempFile(uint32_t handle, const FNCHAR* patchName,
                                         const FNCHAR* fileName);

/* ---- Results ---- */

/*
 * Returns the error text of the last long call, empty when it succeeded, valid until the next one
 * begins or the build is closed. Returns NULL before the build's first long call, and where others
 * return KOLVANE_REFUSED.
 */
KOLVANE_API const FNCHAR* KolvaneBuildGetErrorString(uint32_t handle);

/*
 * Takes the oldest warning off the queue; with an empty queue `Number` is 0 and `Text` is NULL.
 * The text is valid until the next call of this function, the next long call or the close of the
 * build. Returns KOLVANE_WARNINGS while more follow, and KOLVANE_REFUSED when `Size` is below 12.
 */
KOLVANE_API int32_t KolvaneBuildGetWarning(uint32_t handle, WarningRecord* record);

/* The layout of the host records is fixed. A wrong one makes an array of negative size. */
#define KOLVANE_AT(type, field, offset) \
    typedef char KolvaneCheck##type##field[offsetof(type, field) == (offset) ? 1 : -1]
KOLVANE_AT(WarningRecord, Number, 4);
KOLVANE_AT(WarningRecord, Text, 8);
KOLVANE_AT(FindData, SizeHigh, 28);
KOLVANE_AT(FindData, Name, 44);
KOLVANE_AT(FindData, ShortName, 564);
KOLVANE_AT(AttribInfo, Attributes, 4);
KOLVANE_AT(AttribInfo, Size, 32);
KOLVANE_AT(SystemList, Count, 4);
KOLVANE_AT(SystemList, Tags, 8);
KOLVANE_AT(SystemList, Names, 16);
KOLVANE_AT(SystemList, Values, 24);
KOLVANE_AT(DirectoryNameList, Count, 4);
KOLVANE_AT(DirectoryNameList, Names, 8);
KOLVANE_AT(FileLists, OldCount, 4);
KOLVANE_AT(FileLists, OldNames, 8);
KOLVANE_AT(FileLists, NewCount, 16);
KOLVANE_AT(FileLists, NewNames, 24);
KOLVANE_AT(ImportSpec, PatchFileName, 8);
KOLVANE_AT(ImportSpec, Mode, 16);
KOLVANE_AT(ImportSpec, Select, 24);
#undef KOLVANE_AT

#ifdef __cplusplus
}
#endif

#endif /* KOLVANE_BUILD_H */
