#include "support/applier/apply.h"

#include <algorithm>
#include <string>

#include "support/applier/change_stream.h"
#include "support/applier/decompressor.h"

namespace kolvane::test::applier {

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint8_t;

constexpr int TypeAdd = 2;
constexpr int TypeDelete = 3;
constexpr int TypeModify = 4;
constexpr int TypeHistory = 5;
constexpr int TypeTemp = 6;
constexpr uint16_t RawData = 0x0001;
constexpr uint16_t DirectoryKind = 0x00C0;
constexpr uint16_t ContentsDiffer = 0x0001;
constexpr uint32_t NoDirectory = 0xFFFF;
constexpr int Old = 0;
constexpr int New = 1;

// ---- Checksum: two registers turned left by 8 bits, within 31 and within 30 bits ----

uint32_t Turn31(uint32_t x) {
    return ((x >> 23) | (x << 8)) & 0x7FFFFFFF;
}
uint32_t Turn30(uint32_t x) {
    return ((x >> 22) | (x << 8)) & 0x3FFFFFFF;
}

// ---- Names ----

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c == '\\' ? '/' : c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

/// What one entry does to the tree, with the header it needs.
class EntryApplier {
public:
    EntryApplier(const Header& head, const Entry& entry, std::size_t number, Tree& tree)
        : head_(head), entry_(entry), tree_(tree) {
        what_ = "entry " + std::to_string(number);
        if (entry.HasName) {
            what_ += " '" + Utf8(entry.Name) + "'";
        }
        folder_ = Folder();
    }

    void Run() {
        switch (entry_.Type) {
            case TypeAdd:
                Add();
                return;
            case TypeDelete:
                Delete();
                return;
            case TypeModify:
                Modify();
                return;
            case TypeTemp:
                // The file exists only while the patch is applied: it leaves no trace in the tree.
                Data();
                return;
            case TypeHistory:
                Fail("history entries are not applied by this applier");
            default:
                Fail("unknown type " + std::to_string(entry_.Type));
        }
    }

private:
    [[noreturn]] void Fail(const std::string& why) const { throw FormatError(what_ + ": " + why); }

    bool LongNames() const { return (head_.ExtFlags & 0x10000) != 0; }

    std::string Folder() const {
        if (!entry_.HasDirId || (entry_.Behaviour & DirectoryKind) == 0) {
            return {};
        }
        const uint32_t id =
            LongNames() && entry_.DirIdLong != NoDirectory ? entry_.DirIdLong : entry_.DirId;
        if (id == NoDirectory) {
            return {};
        }
        if (id >= head_.Directories.size()) {
            Fail("directory id outside the header's list");
        }
        std::string folder = Utf8(head_.Directories[id]);
        while (!folder.empty() && folder.back() == '/') {
            folder.pop_back();
        }
        return folder;
    }

    std::string PathOf(const Item& item) const {
        std::string name;
        if (LongNames() && !item.LongName.empty()) {
            name = Utf8(item.LongName);
        } else {
            name = Utf8(FromOem(item.Name));
        }
        if (name.empty()) {
            Fail("an item without a name");
        }
        return folder_.empty() ? name : folder_ + "/" + name;
    }

    /// The key under which the tree holds this path, compared without regard to case.
    Tree::iterator Find(const std::string& path) {
        const std::string wanted = UpperAscii(path);
        return std::find_if(tree_.begin(), tree_.end(),
                            [&](const auto& file) { return UpperAscii(file.first) == wanted; });
    }

    const std::string& OldFile(const Item& item, std::size_t index) {
        const std::string path = PathOf(item);
        const auto file = Find(path);
        if (file == tree_.end()) {
            Fail("old file '" + path + "' is not there");
        }
        if (file->second.size() != item.Size) {
            Fail("old file '" + path + "' has " + std::to_string(file->second.size()) +
                 " bytes, the entry says " + std::to_string(item.Size));
        }
        CheckSum(file->second, item, Excluded(Old, index), "old file '" + path + "'");
        return file->second;
    }

    void CheckSum(std::string_view bytes, const Item& item, const std::vector<Range>& excluded,
                  const std::string& which) const {
        if (FileChecksum(bytes, excluded) != item.Checksum) {
            Fail("checksum of " + which + " does not match");
        }
    }

    /// The ranges of one file that its checksum leaves out: only add and delete entries do so.
    std::vector<Range> Excluded(int side, std::size_t index) const {
        std::vector<Range> ranges;
        if (entry_.Type == TypeModify) {
            return ranges;
        }
        for (const Range& range : entry_.Content.Ranges[side]) {
            if (range.File == index) {
                ranges.push_back(range);
            }
        }
        return ranges;
    }

    void Put(const std::string& path, std::string bytes) {
        const auto file = Find(path);
        if (file != tree_.end()) {
            tree_.erase(file);
        }
        tree_[path] = std::move(bytes);
    }

    /// The entry's data as it was before it was stored.
    std::string Data() const {
        const Body& body = entry_.Content;
        std::string data;
        if (body.StoredLength == 0) {
            // Nothing stored stands for no data, compressed or not.
        } else if ((entry_.Flags & RawData) != 0) {
            data = body.Data;
        } else {
            auto unpacked = Decompress(body.Data);
            if (!unpacked) {
                Fail("the compressed data does not decode");
            }
            data = std::move(*unpacked);
        }
        if (data.size() != body.DataLength) {
            Fail("data of " + std::to_string(data.size()) + " bytes, DataLength says " +
                 std::to_string(body.DataLength));
        }
        return data;
    }

    void Add() {
        const std::string data = Data();
        const auto& items = entry_.Content.Items[New];
        std::size_t at = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].Size > data.size() - at) {
                Fail("data shorter than the added files");
            }
            std::string bytes = data.substr(at, items[i].Size);
            at += items[i].Size;
            const std::string path = PathOf(items[i]);
            CheckSum(bytes, items[i], Excluded(New, i), "added file '" + path + "'");
            Put(path, std::move(bytes));
        }
        if (at != data.size()) {
            Fail("data longer than the added files");
        }
    }

    void Delete() {
        if (entry_.Content.StoredLength != 0) {
            Fail("a delete entry with data");
        }
        const auto& items = entry_.Content.Items[Old];
        for (std::size_t i = 0; i < items.size(); ++i) {
            OldFile(items[i], i);
            tree_.erase(Find(PathOf(items[i])));
        }
    }

    void Modify() {
        const Body& body = entry_.Content;
        std::vector<std::string> oldFiles;
        for (std::size_t i = 0; i < body.Items[Old].size(); ++i) {
            oldFiles.push_back(OldFile(body.Items[Old][i], i));
        }
        std::vector<std::string> newFiles;
        if ((body.ChangeFlags & ContentsDiffer) != 0) {
            std::vector<std::size_t> sizes;
            for (const Item& item : body.Items[New]) {
                sizes.push_back(item.Size);
            }
            AppliedStream applied = ApplyChangeStream(oldFiles, sizes, Data());
            if (!applied.Ok) {
                Fail("change stream: " + applied.Error);
            }
            newFiles = std::move(applied.NewFiles);
        } else {
            if (body.StoredLength != 0 || body.Items[Old].size() != body.Items[New].size()) {
                Fail("equal contents, yet data or a different number of files");
            }
            newFiles = oldFiles;
        }
        for (const Item& item : body.Items[Old]) {
            tree_.erase(Find(PathOf(item)));
        }
        for (std::size_t i = 0; i < newFiles.size(); ++i) {
            const Item& item = body.Items[New][i];
            const std::string path = PathOf(item);
            CheckSum(newFiles[i], item, {}, "new file '" + path + "'");
            Put(path, std::move(newFiles[i]));
        }
    }

    const Header& head_;
    const Entry& entry_;
    Tree& tree_;
    std::string what_;
    std::string folder_;
};

}  // namespace

std::array<uint8_t, 10> FileChecksum(std::string_view bytes, const std::vector<Range>& excluded) {
    std::string counted(bytes);
    for (const Range& range : excluded) {
        if (range.Position > counted.size() || range.Length > counted.size() - range.Position) {
            throw FormatError("a byte range reaches past the end of its file");
        }
        std::fill_n(counted.begin() + range.Position, range.Length, '\0');
    }
    // Each byte ends up turned (length - position) times: feeding the bytes in order, turning after
    // each, gives exactly that.
    uint32_t reg31 = 0;
    uint32_t reg30 = 0;
    for (const char c : counted) {
        reg31 = Turn31(reg31 ^ static_cast<uint8_t>(c));
        reg30 = Turn30(reg30 ^ static_cast<uint8_t>(c));
    }
    std::array<uint8_t, 10> sum{};
    sum[0] = static_cast<uint8_t>(counted.size() % 31);
    sum[1] = static_cast<uint8_t>(counted.size() % 30);
    for (int i = 0; i < 4; ++i) {
        sum[2 + i] = static_cast<uint8_t>(reg31 >> (8 * i));
        sum[6 + i] = static_cast<uint8_t>(reg30 >> (8 * i));
    }
    return sum;
}

Tree ApplyPatch(std::string_view patch, const Tree& oldTree) {
    const Patch read = ReadPatch(patch);
    if (read.Head.EntryCount != read.Entries.size()) {
        throw FormatError("the header counts " + std::to_string(read.Head.EntryCount) +
                          " entries, the file holds " + std::to_string(read.Entries.size()));
    }
    Tree tree = oldTree;
    for (std::size_t i = 0; i < read.Entries.size(); ++i) {
        EntryApplier(read.Head, read.Entries[i], i, tree).Run();
    }
    return tree;
}

std::string UpperCasePath(std::string path) {
    return UpperAscii(std::move(path));
}

Tree UpperCasePaths(const Tree& tree) {
    Tree upper;
    for (const auto& [path, bytes] : tree) {
        upper[UpperAscii(path)] = bytes;
    }
    return upper;
}

}  // namespace kolvane::test::applier
