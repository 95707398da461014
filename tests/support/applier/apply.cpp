#include "support/applier/apply.h"

#include <algorithm>
#include <map>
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
constexpr uint32_t LongNamesStored = 0x10000;  // in ExtFlags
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

/// A name or path of the patch as a path of a Tree: UTF-8, with forward slashes.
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

/// The tree being patched, whose names are looked up without regard to case.
class CaseBlindTree {
public:
    explicit CaseBlindTree(const Tree& tree) : files_(tree) {
        for (const auto& file : files_) {
            keys_[UpperAscii(file.first)] = file.first;
        }
    }

    /// None when no file has this path.
    const std::string* Find(const std::string& path) const {
        const auto key = keys_.find(UpperAscii(path));
        return key == keys_.end() ? nullptr : &files_.at(key->second);
    }
    /// The file must exist.
    void Erase(const std::string& path) {
        const auto key = keys_.find(UpperAscii(path));
        files_.erase(key->second);
        keys_.erase(key);
    }
    /// Replaces the file of this path, under the name given now.
    void Put(const std::string& path, std::string bytes) {
        if (Find(path) != nullptr) {
            Erase(path);
        }
        keys_[UpperAscii(path)] = path;
        files_[path] = std::move(bytes);
    }
    Tree Files() && { return std::move(files_); }

private:
    Tree files_;
    std::map<std::string, std::string> keys_;  ///< upper-case path to the path as stored
};

/// What one entry does to the tree, with the header it needs.
class EntryApplier {
public:
    EntryApplier(const Header& head, const Entry& entry, std::size_t number, CaseBlindTree& tree,
                 const CaseBlindTree& inputs)
        : head_(head), entry_(entry), tree_(tree), inputs_(inputs) {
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
                CheckTempData();
                return;
            case TypeHistory:
                Fail("history entries are not applied by this applier");
            default:
                Fail("unknown type " + std::to_string(entry_.Type));
        }
    }

private:
    [[noreturn]] void Fail(const std::string& why) const { throw FormatError(what_ + ": " + why); }

    bool LongNames() const { return (head_.ExtFlags & LongNamesStored) != 0; }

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

    const std::string& OldFile(const Item& item, std::size_t index) {
        const std::string path = PathOf(item);
        const std::string* file = tree_.Find(path);
        if (file == nullptr) {
            Fail("old file '" + path + "' is not there");
        }
        if (file->size() != item.Size) {
            Fail("old file '" + path + "' has " + std::to_string(file->size()) +
                 " bytes, the entry says " + std::to_string(item.Size));
        }
        std::vector<Range> excluded = Excluded(Old, index);
        if (entry_.Type == TypeModify) {
            // The comparison keeps to the file: it leaves out only what of a range lies in it.
            excluded = InFile(excluded, file->size());
        }
        CheckSum(*file, item, excluded, "old file '" + path + "'");
        return *file;
    }

    void CheckSum(std::string_view bytes, const Item& item, const std::vector<Range>& excluded,
                  const std::string& which) const {
        if (FileChecksum(bytes, excluded) != item.Checksum) {
            Fail("checksum of " + which + " does not match");
        }
    }

    /// The ranges of one file of one side, which its checksum leaves out.
    std::vector<Range> Excluded(int side, std::size_t index) const {
        std::vector<Range> ranges;
        for (const Range& range : entry_.Content.Ranges[side]) {
            if (range.File == index) {
                ranges.push_back(range);
            }
        }
        return ranges;
    }

    static std::vector<Range> InFile(std::vector<Range> ranges, std::size_t size) {
        for (Range& range : ranges) {
            range.Position = static_cast<uint32_t>(std::min<std::size_t>(range.Position, size));
            range.Length =
                static_cast<uint32_t>(std::min<std::size_t>(range.Length, size - range.Position));
        }
        return ranges;
    }

    /// The forms that the library gives the checksum of modified new file `index`, as far as the
    /// entry tells them apart: without the file's READ and RETAIN ranges; without the ranges of the
    /// old file of the same place too, which are also the new file's IGNORE ranges when one
    /// statement paired the two files (a RETAIN range that stays in place is the same range on
    /// both sides); and whole, for the last new file of an entry whose contents differ, whose
    /// whole checksum the library puts back when the file has IGNORE ranges. That one holds the
    /// READ and RETAIN bytes of the release, so it fits only where the installation's agree.
    std::vector<std::vector<Range>> NewChecksumForms(std::size_t index, std::size_t size) const {
        const std::vector<Range> own = InFile(Excluded(New, index), size);
        std::vector<std::vector<Range>> forms = {own};
        if (index < entry_.Content.Items[Old].size()) {
            std::vector<Range> paired = InFile(Excluded(Old, index), size);
            paired.insert(paired.end(), own.begin(), own.end());
            forms.push_back(std::move(paired));
        }
        const bool last = index + 1 == entry_.Content.Items[New].size();
        if (last && (entry_.Content.ChangeFlags & ContentsDiffer) != 0) {
            forms.emplace_back();
        }
        return forms;
    }

    void CheckNewSum(std::string_view bytes, const Item& item, std::size_t index,
                     const std::string& which) const {
        for (const std::vector<Range>& excluded : NewChecksumForms(index, bytes.size())) {
            if (FileChecksum(bytes, excluded) == item.Checksum) {
                return;
            }
        }
        Fail("checksum of " + which + " does not match");
    }

    /// Puts the bytes of new file `index`'s READ ranges in place, from their input files.
    void FillReadRanges(std::string& file, std::size_t index) const {
        for (const Range& range : entry_.Content.Ranges[New]) {
            if (range.File != index || !range.Read) {
                continue;
            }
            const std::string name = Utf8(range.Input);
            const std::string* input = inputs_.Find(name);
            if (input == nullptr) {
                Fail("input file '" + name + "' of a READ range is not there");
            }
            if (range.Position > file.size() || range.Length > file.size() - range.Position ||
                range.InputPosition > input->size() ||
                range.Length > input->size() - range.InputPosition) {
                Fail("READ range from '" + name + "' reaches past the end of a file");
            }
            file.replace(range.Position, range.Length,
                         input->substr(range.InputPosition, range.Length));
        }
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

    void CheckTempData() const {
        std::size_t sizes = 0;
        for (const Item& item : entry_.Content.Items[New]) {
            sizes += item.Size;
        }
        if (Data().size() != sizes) {
            Fail("data that is not the temporary files' size");
        }
    }

    /// Each recorded first difference holds the two files' bytes at its offset, which differ;
    /// without byte ranges, which the search passes over, no earlier byte differs.
    void CheckFirstDifferences(const std::vector<std::string>& oldFiles,
                               const std::vector<std::string>& newFiles) const {
        const bool ranges =
            !entry_.Content.Ranges[Old].empty() || !entry_.Content.Ranges[New].empty();
        for (const Difference& d : entry_.Content.Differences) {
            const std::string_view a = oldFiles.at(d.OldIndex);
            const std::string_view b = newFiles.at(d.NewIndex);
            const bool holds = d.Offset < a.size() && d.Offset < b.size() &&
                               static_cast<uint8_t>(a[d.Offset]) == d.OldByte &&
                               static_cast<uint8_t>(b[d.Offset]) == d.NewByte &&
                               d.OldByte != d.NewByte &&
                               (ranges || a.substr(0, d.Offset) == b.substr(0, d.Offset));
            if (!holds) {
                Fail("first difference at " + std::to_string(d.Offset) +
                     " is not where the files first differ");
            }
        }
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
            FillReadRanges(bytes, i);
            tree_.Put(path, std::move(bytes));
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
            tree_.Erase(PathOf(items[i]));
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
        CheckFirstDifferences(oldFiles, newFiles);
        for (const Item& item : body.Items[Old]) {
            tree_.Erase(PathOf(item));
        }
        for (std::size_t i = 0; i < newFiles.size(); ++i) {
            const Item& item = body.Items[New][i];
            const std::string path = PathOf(item);
            FillReadRanges(newFiles[i], i);
            CheckNewSum(newFiles[i], item, i, "new file '" + path + "'");
            tree_.Put(path, std::move(newFiles[i]));
        }
    }

    const Header& head_;
    const Entry& entry_;
    CaseBlindTree& tree_;
    const CaseBlindTree& inputs_;
    std::string what_;
    std::string folder_;
};

uint32_t SideSum(const Body& body, int side) {
    uint32_t sum = 0;
    for (const Item& item : body.Items[side]) {
        sum += item.Size;
    }
    return sum;
}

/// The header's three amounts, as the entries give them: an add or temporary file counts its new
/// sizes twice, a delete its old sizes twice, a modify the larger side and then its old side.
void CheckTotals(const Patch& patch) {
    int64_t max = 0;
    uint32_t sum = 0;
    uint32_t sum2 = 0;
    for (const Entry& entry : patch.Entries) {
        const uint32_t o = SideSum(entry.Content, Old);
        const uint32_t n = SideSum(entry.Content, New);
        uint32_t first = 0;
        uint32_t second = 0;
        switch (entry.Type) {
            case TypeAdd:
            case TypeTemp:
                first = second = n;
                break;
            case TypeDelete:
                first = second = o;
                break;
            case TypeModify:
                first = std::max(o, n);
                second = o;
                break;
            default:
                return;  // history entries count by their versions
        }
        sum += first;
        sum2 += second;
        max = std::max<int64_t>(max, static_cast<int32_t>(first));
    }
    const Header& head = patch.Head;
    constexpr uint16_t LevelWithSum2 = 650;
    if (head.MaxEntryAmount != static_cast<uint32_t>(max) || head.SumEntryAmount != sum ||
        (head.Version >= LevelWithSum2 && head.SumEntryAmount2 != sum2)) {
        throw FormatError("header amounts " + std::to_string(head.MaxEntryAmount) + ", " +
                          std::to_string(head.SumEntryAmount) + ", " +
                          std::to_string(head.SumEntryAmount2) + "; the entries give " +
                          std::to_string(max) + ", " + std::to_string(sum) + ", " +
                          std::to_string(sum2));
    }
}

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

Tree ApplyPatch(std::string_view patch, const Tree& oldTree, const Tree& inputs) {
    const Patch read = ReadPatch(patch);
    if (read.Head.EntryCount != read.Entries.size()) {
        throw FormatError("the header counts " + std::to_string(read.Head.EntryCount) +
                          " entries, the file holds " + std::to_string(read.Entries.size()));
    }
    CheckTotals(read);
    CaseBlindTree tree(oldTree);
    const CaseBlindTree inputFiles(inputs);
    for (std::size_t i = 0; i < read.Entries.size(); ++i) {
        EntryApplier(read.Head, read.Entries[i], i, tree, inputFiles).Run();
    }
    return std::move(tree).Files();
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
