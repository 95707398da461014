// Reads the folders of the OLDDIR and NEWDIR items into the tree of their side.
//
// An item's whole list of sub-items is read before its folder is scanned, so the stream of items
// stays in step whatever the sub-items match. The subfolders found in a listing wait in a queue of
// the store until the listing has ended, so no two listings are ever open at once.
#include "fileset/scan.h"
#include "fileset/existing_store.h"
#include "settings/options.h"
#include "util/encoding.h"
#include "util/file_spec.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/EXISTDIR";

/// How much of a DirSpecStream is read at a time.
constexpr u32 ItemBufferBytes = swapix::SXPageSize;

// The stream refers to `items` and `buffer`, so both must outlive it. The read offset is shared,
// so that copies of the refill function continue from the same place. Each refill overwrites the
// buffer and ends the life of the bytes handed out before; an empty result marks the end.
util::ByteStream OpenItemStream(swapix::SXObject& items, std::vector<u8>& buffer) {
    auto read = std::make_shared<u32>(0);
    return {.Data = {}, .Refill = [&items, &buffer, read]() -> Bytes {
                const u32 count = std::min(ItemBufferBytes, items.Size - *read);
                if (count == 0) {
                    return {};
                }
                swapix::SXRead(items, buffer.data(), *read, count);
                *read += count;
                return Bytes(buffer.data(), count);
            }};
}

// Reads what WriteItem writes, so the two must change together: packed name, mode byte, 16-bit
// system index and, for LISTED only, a 16-bit count followed by that many nested items.
DirSpecItem ReadItem(util::ByteStream& stream) {
    DirSpecItem item;
    const auto name = util::ReadPackedString(stream, util::StringForm::WIDE);
    const auto mode = util::ReadLittle<u8>(stream);
    const auto system = util::ReadLittle<u16>(stream);
    // The mode is checked against the highest value accepted before it is cast, so no value above
    // KEEP_PATHS enters the enum.
    util::Require(name && mode && system && *mode <= static_cast<u8>(DirSpecMode::KEEP_PATHS),
                  Module);
    item.Name = *name;
    item.Mode = static_cast<DirSpecMode>(*mode);
    item.SystemIndex = *system;
    if (item.Mode == DirSpecMode::LISTED) {
        const auto count = util::ReadLittle<u16>(stream);
        util::Require(count.has_value(), Module);
        for (u16 i = 0; i < *count; ++i) {
            item.SubItems.push_back(ReadItem(stream));
        }
    }
    return item;
}

void WriteItem(util::ByteBuffer& bytes, const DirSpecItem& item) {
    if (!util::PackName(bytes, item.Name)) {
        util::PrintError(util::ERR_INVALID_FILE_NAME, {item.Name});
    }
    util::AppendLittle(bytes, static_cast<u8>(item.Mode));
    util::AppendLittle(bytes, item.SystemIndex);
    // Only LISTED items carry a count. Writing one for another mode would shift everything after
    // it, as ReadItem would take the count for the start of the next item.
    if (item.Mode == DirSpecMode::LISTED) {
        util::AppendLittle(bytes, static_cast<u16>(item.SubItems.size()));
        for (const DirSpecItem& sub : item.SubItems) {
            WriteItem(bytes, sub);
        }
    }
}

FNString ListedName(const util::FoundFileRecord& found) {
    return IsLongNameBuild() ? FNString(found.LongName) : util::OemToFN(found.Name);
}

/// The subfolders of one listing, in the store.
struct SubfolderQueue {
    SubfolderQueue() { swapix::SXObjectCreate(Queue); }
    ~SubfolderQueue() { swapix::SXObjectClose(Queue); }
    // The destructor closes the store object, so a copy would close it a second time.
    SubfolderQueue(const SubfolderQueue&) = delete;
    SubfolderQueue& operator=(const SubfolderQueue&) = delete;

    u32 Count() const { return Queue.RecordCount; }
    void Push(const util::FoundFileRecord& found) {
        swapix::SXAppendValue(Queue, found);
        // Count() relies on this field, which is raised by hand with each record appended.
        ++Queue.RecordCount;
    }
    // Records have one size and lie back to back, so record 3 starts at three times that size. The
    // result is a copy, which stays valid while the recursive scan uses the store.
    util::FoundFileRecord At(u32 index) {
        return swapix::SXReadValue<util::FoundFileRecord>(Queue,
                                                          index * sizeof(util::FoundFileRecord));
    }

    swapix::SXObject Queue;
};

// Declared ahead because it and ScanSubfolder call each other.
void ScanDirectoryTree(const FNString& path, ExistingPos folder, settings::Side side,
                       DirSpecMode mode, const std::vector<DirSpecItem>& subItems);

void ScanSubfolder(const FNString& path, const util::FoundFileRecord& found, ExistingPos entry,
                   settings::Side side, DirSpecMode mode,
                   const std::vector<DirSpecItem>& subItems) {
    ScanDirectoryTree(util::JoinPath(path, ListedName(found)), entry, side, mode, subItems);
}

// In a long-name build either form will do: a folder listed as PROGRA~1 with the long name
// "Program Files" is matched by both spellings.
bool SubfolderMatches(const util::FoundFileRecord& found, FNStringView spec) {
    return util::MatchesFileSpec(util::OemToFN(found.Name), spec) ||
           (IsLongNameBuild() && util::MatchesFileSpec(found.LongName, spec));
}

// Enters files while the listing runs and queues the folders, then treats the queue by mode.
// RECURSIVE and KEEP_PATHS descend everywhere with the same mode, LISTED descends where a sub-item
// matches, and FILES_ONLY queues nothing.
void ScanDirectoryTree(const FNString& path, ExistingPos folder, settings::Side side,
                       DirSpecMode mode, const std::vector<DirSpecItem>& subItems) {
    const bool keepPath = mode == DirSpecMode::KEEP_PATHS;
    SubfolderQueue queue;
    const bool listed = util::ListDirectory(
        path, settings::CurrentListingOptions(), [&](const util::FoundFileRecord& found) {
            // The name is checked before the kind, so neither a file nor a folder with an unusable
            // name gets into the tree. The return leaves only the callback, and the listing goes
            // on.
            if (!util::ParsePath(ListedName(found))) {
                util::PrintWarning(util::WARN_INVALID_FILE_BYPASSED, {found.Name});
                return;
            }
            if (!HasAny(found.Attributes, FileAttribute::IS_DIR)) {
                AddExistingEntry(found, folder, side, keepPath);
            } else if (mode != DirSpecMode::FILES_ONLY) {
                queue.Push(found);
            }
        });
    if (!listed) {
        util::PrintError(util::ERR_WALK_DIRECTORY, {path});
    }
    if (mode == DirSpecMode::RECURSIVE || mode == DirSpecMode::KEEP_PATHS) {
        for (u32 i = 0; i < queue.Count(); ++i) {
            const util::FoundFileRecord found = queue.At(i);
            const ExistingPos entry = AddExistingEntry(found, folder, side, keepPath);
            // The sub-item list is empty because only LISTED reads it, and the mode passed down
            // here is never LISTED.
            ScanSubfolder(path, found, entry, side, mode, {});
        }
    } else if (mode == DirSpecMode::LISTED) {
        // The sub-items form the outer loop, so a missing folder can be reported for the sub-item
        // that names it. A folder that matches two sub-items is scanned once for each, with that
        // sub-item's mode.
        for (const DirSpecItem& sub : subItems) {
            bool matched = false;
            for (u32 i = 0; i < queue.Count(); ++i) {
                const util::FoundFileRecord found = queue.At(i);
                // The entry is requested before the name is tested, so a subfolder that matches no
                // sub-item still appears in the tree, without its contents.
                const ExistingPos entry = AddExistingEntry(found, folder, side, false);
                if (SubfolderMatches(found, sub.Name)) {
                    matched = true;
                    ScanSubfolder(path, found, entry, side, sub.Mode, sub.SubItems);
                }
            }
            if (!matched) {
                util::PrintFatalWarning(util::WARN_NO_SUBDIRECTORY, {sub.Name});
            }
        }
    }
}

/// The absolute 8.3 form of an item's folder.
FNString RootPath(const FNString& name) {
    FNString path = name;
    if (IsLongNameBuild()) {
        // Falls back to the name as given when no short form can be had.
        path = util::FNshortpath(name).value_or(name);
    }
    const auto parsed = util::ParsePath(path);
    if (!parsed) {
        util::PrintError(util::ERR_INVALID_FILE_NAME, {path});
    }
    const auto analysed = util::AnalyzePath(*parsed);
    util::Require(analysed.has_value(), Module);
    // Absolute specifications are compared with this text as a prefix, so it must come from the
    // same analysis and short form as theirs.
    return analysed->Text;
}

// Goes depth first, with two more spaces of indent for each level.
void DumpFolder(ExistingPos folder, const std::string& indent) {
    for (const ExistingPos child : ChildrenOf(folder)) {
        const StoredOther other = LoadOther(child);
        if (IsDirectory(other)) {
            util::LogMessage(util::LOG_DUMP_DIRECTORY, {indent, other.Name},
                             util::LogClass::FOLDER_DUMP);
            DumpFolder(child, indent + "  ");
        } else {
            util::LogMessage(util::LOG_DUMP_FILE, {indent, other.Name},
                             util::LogClass::FOLDER_DUMP);
        }
    }
}

void DumpExistingTrees(settings::Side side) {
    if (util::IsLogged(util::LogClass::FOLDER_DUMP)) {
        util::LogMessage(util::LOG_SUBDIR_HEAP, {}, util::LogClass::FOLDER_DUMP);
        for (const ExistingPos root : RootsOf(side)) {
            util::LogMessage(util::LOG_DUMP_ROOT, {ExistingFullPath(root)},
                             util::LogClass::FOLDER_DUMP);
            DumpFolder(root, "  ");
        }
    }
    if (util::IsLogged(util::LogClass::NAME_DUMP)) {
        util::LogMessage(util::LOG_NAME_HEAP, {}, util::LogClass::NAME_DUMP);
        // Passing false selects the chains built on short names, in long-name builds too.
        ForEachNameChain(side, false, [](const std::vector<ExistingPos>& files) {
            util::LogMessage(util::LOG_DUMP_NAME, {LoadOther(files.front()).Name},
                             util::LogClass::NAME_DUMP);
            util::LogMessage(util::MSG_DETAIL, {ExistingFullPath(files.front())},
                             util::LogClass::NAME_DUMP);
            // The first file has been logged above, so this starts at 1: a chain of three files
            // gives its name, one detail line and two same-name lines.
            for (std::size_t i = 1; i < files.size(); ++i) {
                util::LogMessage(util::LOG_DUMP_SAME_NAME, {ExistingFullPath(files[i])},
                                 util::LogClass::NAME_DUMP);
            }
        });
    }
}

}  // namespace

// Packs the item with all its nested sub-items into one run of bytes and writes it at the current
// end of the stream.
void AppendDirSpecItem(swapix::SXObject& dirSpecStream, const DirSpecItem& item) {
    util::ByteBuffer bytes;
    WriteItem(bytes, item);
    swapix::SXWrite(dirSpecStream, bytes.data(), dirSpecStream.Size,
                    static_cast<u32>(bytes.size()));
    // Counts top-level items only. BuildExistingTree loops over this number, and ReadItem consumes
    // the nested items itself.
    ++dirSpecStream.RecordCount;
}

void BuildExistingTree(settings::Side side, swapix::SXObject& dirSpecStream) {
    ExistingTree& tree = Data.Trees[side];
    tree.NameHeapRoot = SXNone;
    tree.LongNameRoot = SXNone;
    // Declared before the stream, which keeps a reference to it.
    std::vector<u8> buffer(ItemBufferBytes);
    util::ByteStream stream = OpenItemStream(dirSpecStream, buffer);
    DeferChainOrder(true);
    // Ends the deferral however the function is left. The guard lives to the end of the function,
    // so the sort and the dump below still run with deferral on.
    const ScopeGuard ordered([] { DeferChainOrder(false); });
    for (u32 i = 0; i < dirSpecStream.RecordCount; ++i) {
        const DirSpecItem item = ReadItem(stream);
        const FNString path = RootPath(item.Name);
        const ExistingPos root = AddExistingRoot(path, side, item.SystemIndex);
        ScanDirectoryTree(path, root, side, item.Mode, item.SubItems);
    }
    // Must wait for the last item, since any item can add files to an existing chain, and must
    // come before the dump, which lists the chains in their order.
    SortNameChains(side);
    DumpExistingTrees(side);
}

}  // namespace kolvane::fileset
