#include "patchfile/patch_samples.h"

#include "settings/string_pool.h"
#include "support/sandbox.h"
#include "util/file_system.h"

namespace kolvane::patchfile::test {

namespace {

using settings::NEW;
using settings::OLD;
namespace Level = settings::Level;
namespace PatchFlag = settings::PatchFlag;
namespace PatchFlag2 = settings::PatchFlag2;
namespace Behaviour = settings::BehaviourBit;

bool Wide() {
    return settings::Call.PackedStrings;
}

/// A text that takes the wide form's two-byte items and runs when the file has them.
FNString Text(FNStringView plain, FNStringView wide) {
    return FNString(Wide() ? wide : plain);
}

FileItem Item(const char* name, u32 size, FNStringView longName, u8 seed) {
    return {.Name = name,
            .Attributes = static_cast<u16>(FileAttribute::ARCHIVE | seed),
            .Size = size,
            .Written = {static_cast<u16>(0x5000 + seed), static_cast<u16>(0x6000 + seed)},
            .Checksum = {.Phase31 = static_cast<u8>(seed % 31),
                         .Phase30 = static_cast<u8>(seed % 30),
                         .Reg31 = 0x12345678u + seed,
                         .Reg30 = 0x02345678u + seed},
            .Created = {static_cast<u16>(0x4000 + seed), 1},
            .Accessed = {static_cast<u16>(0x4100 + seed), 2},
            .LongName = FNString(longName)};
}

PatchEntryRecord Record(EntryType type, u16 flags) {
    PatchEntryRecord entry;
    entry.Type = type;
    entry.EntryFlags = flags | EntryFlag::BYTE_CHECKSUMS | EntryFlag::INPUT_STRINGS;
    return entry;
}

SampleEntry AddEntry() {
    PatchEntryRecord e = Record(EntryType::PATCH_ADD,
                                EntryFlag::NAME | EntryFlag::BEHAVIOUR | EntryFlag::BEHAVIOUR2 |
                                    EntryFlag::SYSTEM | EntryFlag::VALUE44 | EntryFlag::COMMANDS |
                                    EntryFlag::RANGES | EntryFlag::RAW_DATA);
    e.EntryFlags2 = settings::WithDirectoryKind(Behaviour::BACKUP | Behaviour::MEMBERSHIP,
                                                settings::DirectoryKind::ADD_TO_DIR);
    e.Behaviour2 = settings::Behaviour2Bit::RECURSIVE;
    e.EntryName = Text(u"TOOLS\\NEW.EXE", u"TOOLS\\\x4e2d\x6587.EXE");
    e.DirId = 1;
    e.DirIdLong = 0;
    e.SystemIndex = 0;
    e.Value44 = 0x21;
    e.Body.DoBefore = settings::AddPoolString(u"before add");
    e.Body.DoAfter = settings::AddPoolString(Text(u"after add", u"after \x00e9\x4000"));
    e.Body.Value48 = 0x12345678;
    e.Body.FileItems[NEW] = {Item("NEW.EXE", 6, u"new program.exe", 1),
                             Item("NEW2.DLL", 3, Text(u"second.dll", u"\x4e2d.dll"), 2)};
    e.Body.Ranges[NEW] = {{.FileIndex = 0,
                           .Position = 2,
                           .Length = 3,
                           .IsRead = true,
                           .InputPosition = 300,
                           .InputFile = u"SERIAL.DAT"},
                          {.FileIndex = 1, .Position = 70000, .Length = 9}};
    e.Body.DataLength = 9;
    return {.Record = e, .Data = "abcdefghi"};
}

SampleEntry DeleteEntry() {
    PatchEntryRecord e = Record(EntryType::PATCH_DELETE, EntryFlag::RANGES);
    e.Body.FileItems[OLD] = {Item("OLD.DLL", 50000, u"old library.dll", 3)};
    e.Body.Ranges[OLD] = {{.FileIndex = 0, .Position = 100, .Length = 200}};
    return {.Record = e};
}

SampleEntry ModifyEntry() {
    PatchEntryRecord e = Record(EntryType::PATCH_MODIFY, EntryFlag::NAME);
    e.EntryName = u"MAIN.EXE";
    e.Body.ChangeFlags = PairFlag::CONTENTS | PairFlag::DATE | PairFlag::FIRST_DIFFERENCES;
    e.Body.FileItems[OLD] = {Item("MAIN.EXE", 1000, u"main.exe", 4), Item("A.DAT", 2, u"a.dat", 5)};
    e.Body.FileItems[NEW] = {Item("MAIN.EXE", 1200, u"main.exe", 6), Item("A.DAT", 3, u"a.dat", 7)};
    e.Body.FirstDifferences = {
        {.Offset = 17, .OldFileIndex = 0, .NewFileIndex = 0, .OldByte = 0x90, .NewByte = 0xCC},
        {.Offset = 1, .OldFileIndex = 1, .NewFileIndex = 1, .OldByte = 'a', .NewByte = 'b'}};
    e.Body.DataLength = 200;
    return {.Record = e, .Data = "xyz"};
}

SampleEntry TempEntry() {
    PatchEntryRecord e = Record(EntryType::PATCH_TEMP, 0);
    FileItem item{.Name = "SETUP.TMP", .Size = 5, .LongName = u"setup helper.tmp"};
    e.Body.FileItems[NEW] = {item};
    e.Body.DataLength = 5;
    return {.Record = e, .Data = "12345"};
}

PatchVersionRecord Version(EntryType kind, u16 flags) {
    PatchVersionRecord v;
    v.Kind = kind;
    v.VersionFlags = flags | VersionFlag::BYTE_CHECKSUMS | VersionFlag::INPUT_STRINGS;
    return v;
}

SampleEntry HistoryEntry() {
    PatchEntryRecord e = Record(EntryType::PATCH_HISTORY, EntryFlag::NAME | EntryFlag::BEHAVIOUR);
    e.EntryName = u"HIST.DLL";
    e.EntryFlags2 = settings::WithDirectoryKind(0, settings::DirectoryKind::ADD_WITH_FILE);
    e.DirId = 0;
    e.DirIdLong = settings::NoIndex;

    PatchVersionRecord add =
        Version(EntryType::PATCH_ADD, VersionFlag::OLD_CHECKSUMS | VersionFlag::COMMANDS);
    add.Body.DoBefore = settings::AddPoolString(u"version before");
    add.Body.Value48 = 7;
    add.Body.FileItems[NEW] = {Item("HIST.DLL", 4, u"hist.dll", 8)};
    add.Body.DataLength = 4;

    // Later modify records: the first with the old checksums, the second without.
    PatchVersionRecord withChecksums = Version(EntryType::PATCH_MODIFY, VersionFlag::OLD_CHECKSUMS);
    withChecksums.Body.ChangeFlags = PairFlag::CONTENTS | PairFlag::FIRST_DIFFERENCES;
    withChecksums.Body.FileItems[OLD] = {Item("", 0, u"", 9)};
    withChecksums.Body.FileItems[NEW] = {Item("HIST.DLL", 8, u"hist.dll", 10)};
    withChecksums.Body.FirstDifferences = {{.Offset = 3, .OldByte = 1, .NewByte = 2}};
    withChecksums.Body.Ranges[OLD] = {{.FileIndex = 0, .Position = 1, .Length = 1}};
    withChecksums.Body.DataLength = 8;

    // Its range and first difference name the old file that it does not store.
    PatchVersionRecord without = Version(EntryType::PATCH_MODIFY, VersionFlag::RAW_DATA);
    without.Body.ChangeFlags = PairFlag::ATTRIBUTES | PairFlag::FIRST_DIFFERENCES;
    without.Body.FirstDifferences = {{.Offset = 5, .OldByte = 3, .NewByte = 4}};
    without.Body.Ranges[OLD] = {{.FileIndex = 0, .Position = 2, .Length = 2}};
    without.Body.FileItems[NEW] = {Item("HIST.DLL", 8, u"hist.dll", 11)};

    PatchVersionRecord del = Version(EntryType::PATCH_DELETE, 0);
    del.Body.FileItems[OLD] = {Item("HIST.DLL", 8, u"hist.dll", 12)};

    return {.Record = e,
            .Versions = {add, withChecksums, without, del},
            .VersionData = {"vvvv", "mm", "", ""}};
}

}  // namespace

std::string Describe(const Case& c) {
    return "level " + std::to_string(c.Level) + (c.Wide ? ", wide" : ", narrow") +
           (c.LongNames ? ", long names" : ", 8.3 names");
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const u32 level : {211u, 499u, 500u, 509u, 510u, 649u, 650u, 799u, 800u, 899u, 900u}) {
        for (const bool wide : {false, true}) {
            for (const bool longNames : {false, true}) {
                cases.push_back({level, wide, longNames});
            }
        }
    }
    return cases;
}

void UseForms(const Case& c) {
    settings::Call.PatchFormat = c.Level;
    settings::Call.PackedStrings = c.Wide;
    settings::Call.LongNamesInPatch = c.LongNames;
}

PatchFileHeader SampleHeader() {
    PatchFileHeader h;
    h.Version = static_cast<u16>(settings::Call.PatchFormat);
    h.Flags = PatchFlag::EXT_FLAGS | PatchFlag::BACKUP_DIR | PatchFlag::COMMENTS |
              PatchFlag::PASSWORD | PatchFlag::SYSTEMS | PatchFlag::DIRECTORIES |
              PatchFlag::CONFIRM;
    h.ExtFlags = settings::Call.LongNamesInPatch ? settings::ExtFlag::LONG_NAMES : 0;
    h.Behaviour = Behaviour::PATH_SEARCH | Behaviour::SUBDIR_SEARCH;
    h.Behaviour2 = settings::Behaviour2Bit::IGNORE_CHECKSUM;
    h.Flags2 = PatchFlag2::ENTRY_COUNT | PatchFlag2::KEY_BLOCK | PatchFlag2::DO_BEFORE |
               PatchFlag2::DO_AFTER | PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR |
               PatchFlag2::HEADER_STRINGS | PatchFlag2::NO_TZ_CHECK |
               (Wide() ? PatchFlag2::PACKED_STRINGS : 0);
    h.DefaultValue44 = 0x20;
    h.Totals = {
        .MaxEntryAmount = 1000, .SumEntryAmount = 5000, .SumEntryAmount2 = 4000, .EntryCount = 5};
    h.BackupDir = Text(u"C:\\BACKUP", u"C:\\\x00c4\x4e2d\x6587");
    h.KeyBlock.RootKey = {
        .Root = settings::KeyRoot::HKLM, .Base = 2, .Args = {u"SOFTWARE\\KOLVANE", u"Path", u""}};
    h.KeyBlock.PreRegScript = {.ScriptLineCount = 3, .Code = {1, 2, 3, 4, 5, 0xFF}};
    h.GlobalDoBefore = settings::AddPoolString(u"global before");
    // The narrow form holds at most 259 characters, the wide one many more.
    h.GlobalDoAfter = settings::AddPoolString(Text(FNString(259, u'a'), FNString(300, u'a')));
    h.MsiInfo = {u"product.msi", u"", u"{1234}"};
    h.HeaderStrings = {u"maintenance", u"second"};
    h.TempDir = u"C:\\TEMP";
    h.Systems = {
        {.Tag = u"WIN.INI",
         .Name = u"Windows",
         .Base = 1,
         .Lookup = {
             .Root = settings::KeyRoot::INI, .Base = 3, .Args = {u"win.ini", u"section", u"key"}}}};
    h.DirectoryNames = {u"SYSTEM", Text(u"PROGRAM FILES\\KOLVANE", u"PROGRAM\x4000\\K")};
    h.Comments = {u"first comment", u""};
    h.Password = u"Secret";
    return h;
}

std::vector<SampleEntry> SampleEntries() {
    return {AddEntry(), DeleteEntry(), ModifyEntry(), TempEntry(), HistoryEntry()};
}

std::string WriteSamplePatch(PatchFileHeader& header, std::vector<SampleEntry>& entries) {
    util::ByteBuffer out = EncodePatchHeader(header);
    const FileForms forms = CurrentForms();
    for (SampleEntry& entry : entries) {
        util::ByteBuffer versions;
        VersionChain chain;
        for (std::size_t i = 0; i < entry.Versions.size(); ++i) {
            PatchVersionRecord& version = entry.Versions[i];
            version.Body.StoredLength = static_cast<u32>(entry.VersionData[i].size());
            util::AppendBytes(versions, EncodeVersionRecord(version, chain, forms));
            util::AppendBytes(versions, AsBytes(entry.VersionData[i]));
            AdvanceChain(chain, version);
        }
        if (entry.Record.Type == EntryType::PATCH_HISTORY) {
            entry.Record.HistoryLength = static_cast<u32>(versions.size());
            entry.Record.VersionCount = static_cast<u16>(entry.Versions.size());
        }
        entry.Record.Body.StoredLength = static_cast<u32>(entry.Data.size());
        util::AppendBytes(out, EncodePatchEntry(entry.Record, forms));
        util::AppendBytes(out, AsBytes(entry.Data));
        util::AppendBytes(out, versions);
    }
    util::AppendBytes(out, EncodePatchEntry(PatchEntryRecord{}, forms));
    return AsString(out);
}

PatchFileHeader ExpectedHeader(PatchFileHeader h, const Case& c) {
    if (c.Level < Level::BEHAVIOUR2) {
        h.Behaviour2 = 0;
    }
    if (c.Level < Level::INSTALLER_STRINGS) {
        h.Totals.SumEntryAmount2 = 0;
        ClearBits(h.Flags2, PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR |
                                PatchFlag2::HEADER_STRINGS);
        h.MsiInfo.clear();
        h.HeaderStrings.clear();
        h.TempDir.clear();
    }
    if (c.Level < Level::KEY_BLOCK) {
        ClearBits(h.Flags2, PatchFlag2::KEY_BLOCK | PatchFlag2::DO_BEFORE | PatchFlag2::DO_AFTER);
        h.KeyBlock = {};
        h.GlobalDoBefore = h.GlobalDoAfter = settings::NoPoolString;
        for (settings::SystemDescription& system : h.Systems) {
            system.Lookup = {};
        }
    }
    return h;
}

SampleEntry ExpectedEntry(SampleEntry entry, const Case& c) {
    auto cutBody = [&](EntryBody& body) {
        if (c.Level < Level::MEMBERSHIP) {
            body.Value48 = 0;
        }
        if (c.Level < Level::FIRST_DIFFERENCES) {
            ClearBits(body.ChangeFlags, PairFlag::FIRST_DIFFERENCES);
            body.FirstDifferences.clear();
        }
        for (const settings::Side side : settings::BothSides) {
            for (FileItem& item : body.FileItems[side]) {
                if (!c.LongNames) {
                    item.Created = item.Accessed = {};
                    item.LongName.clear();
                }
            }
        }
    };
    PatchEntryRecord& e = entry.Record;
    if (c.Level < Level::BEHAVIOUR2) {
        ClearBits(e.EntryFlags, EntryFlag::BEHAVIOUR2);
        e.Behaviour2 = 0;
    }
    if (c.Level < Level::MEMBERSHIP) {
        ClearBits(e.EntryFlags2, Behaviour::MEMBERSHIP);
    }
    if (!c.LongNames) {
        e.DirIdLong = e.DirId;
    }
    if (!HasAny(e.EntryFlags, EntryFlag::NAME)) {
        const FileItem& first =
            e.Body.FileItems[NEW].empty() ? e.Body.FileItems[OLD][0] : e.Body.FileItems[NEW][0];
        e.EntryName = c.LongNames ? first.LongName : util::OemToFN(first.Name);
    }
    if (e.Type == EntryType::PATCH_TEMP) {
        FileItem& item = e.Body.FileItems[NEW][0];
        item = {.Name = item.Name, .Size = item.Size, .LongName = item.LongName};
    }
    cutBody(e.Body);
    for (PatchVersionRecord& v : entry.Versions) {
        if (c.Level < Level::MEMBERSHIP || v.Body.Value48 == 0) {
            ClearBits(v.VersionFlags, VersionFlag::VALUE48);
        } else {
            SetBits(v.VersionFlags, VersionFlag::VALUE48);
        }
        SetBits(v.VersionFlags, static_cast<u16>(v.Kind));
        SetBits(v.VersionFlags, VersionFlag::RANGES,
                !v.Body.Ranges[OLD].empty() || !v.Body.Ranges[NEW].empty());
        cutBody(v.Body);
    }
    // A later modify record keeps only the checksums of its old files.
    for (std::size_t i = 1; i < entry.Versions.size(); ++i) {
        PatchVersionRecord& v = entry.Versions[i];
        if (v.Kind == EntryType::PATCH_MODIFY) {
            for (FileItem& item : v.Body.FileItems[OLD]) {
                item = {.Checksum = item.Checksum};
            }
        }
    }
    return entry;
}

LibraryRead ReadWithLibrary(const std::string& file) {
    WriteWholeFile("read.kvn", file);
    util::Stream stream = util::FNfopen(u"read.kvn", platform::OpenMode::READ);
    EXPECT_TRUE(stream.IsOpen());
    PatchReader reader{.File = stream, .Name = u"read.kvn"};
    LibraryRead read;
    read.Header = ReadPatchFileHeader(reader);
    if (!read.Header) {
        return read;
    }
    for (;;) {
        std::optional<PatchEntryRecord> entry = ReadPatchFileEntry(reader, EntryCommands::POOL);
        if (!entry) {
            return read;
        }
        if (entry->Type == EntryType::PATCH_END) {
            read.ReachedEnd = true;
            return read;
        }
        std::vector<PatchVersionRecord> versions;
        if (entry->Type == EntryType::PATCH_HISTORY) {
            VersionChain chain;
            for (u16 i = 0; i < entry->VersionCount; ++i) {
                std::optional<PatchVersionRecord> version = ReadPatchSubRecord(reader, chain);
                if (!version || !SkipVersionData(reader, *version)) {
                    return read;
                }
                versions.push_back(std::move(*version));
            }
        } else if (!SkipEntryData(reader, *entry)) {
            return read;
        }
        read.Entries.push_back(std::move(*entry));
        read.Versions.push_back(std::move(versions));
    }
}

namespace {

void ExpectSameText(settings::PoolString expected, settings::PoolString actual) {
    EXPECT_EQ(settings::GetPoolString(expected), settings::GetPoolString(actual));
}

void ExpectSameKey(const settings::Key& expected, const settings::Key& actual) {
    EXPECT_EQ(expected.Root, actual.Root);
    if (expected.Root != settings::KeyRoot::NONE) {
        EXPECT_EQ(expected.Base, actual.Base);
        EXPECT_EQ(expected.Args[0], actual.Args[0]);
        EXPECT_EQ(expected.Args[1], actual.Args[1]);
        if (expected.Root == settings::KeyRoot::INI) {
            EXPECT_EQ(expected.Args[2], actual.Args[2]);
        }
    }
}

void ExpectSameBody(const EntryBody& expected, const EntryBody& actual) {
    ExpectSameText(expected.DoBefore, actual.DoBefore);
    ExpectSameText(expected.DoAfter, actual.DoAfter);
    EXPECT_EQ(expected.Value48, actual.Value48);
    EXPECT_EQ(expected.ChangeFlags, actual.ChangeFlags);
    EXPECT_EQ(expected.DataLength, actual.DataLength);
    EXPECT_EQ(expected.StoredLength, actual.StoredLength);
    for (const settings::Side side : settings::BothSides) {
        ASSERT_EQ(expected.Ranges[side].size(), actual.Ranges[side].size());
        for (std::size_t i = 0; i < expected.Ranges[side].size(); ++i) {
            const ByteRangeItem& a = expected.Ranges[side][i];
            const ByteRangeItem& b = actual.Ranges[side][i];
            EXPECT_EQ(a.FileIndex, b.FileIndex);
            EXPECT_EQ(a.Position, b.Position);
            EXPECT_EQ(a.Length, b.Length);
            EXPECT_EQ(a.IsRead, b.IsRead);
            EXPECT_EQ(a.InputFile, b.InputFile);
            EXPECT_EQ(a.InputPosition, b.InputPosition);
        }
        ASSERT_EQ(expected.FileItems[side].size(), actual.FileItems[side].size());
        for (std::size_t i = 0; i < expected.FileItems[side].size(); ++i) {
            const FileItem& a = expected.FileItems[side][i];
            const FileItem& b = actual.FileItems[side][i];
            EXPECT_EQ(a.Name, b.Name);
            EXPECT_EQ(a.Attributes, b.Attributes);
            EXPECT_EQ(a.Size, b.Size);
            EXPECT_EQ(a.Written, b.Written);
            EXPECT_EQ(a.Checksum, b.Checksum);
            EXPECT_EQ(a.Created, b.Created);
            EXPECT_EQ(a.Accessed, b.Accessed);
            EXPECT_EQ(a.LongName, b.LongName);
        }
    }
    ASSERT_EQ(expected.FirstDifferences.size(), actual.FirstDifferences.size());
    for (std::size_t i = 0; i < expected.FirstDifferences.size(); ++i) {
        const FirstDifference& a = expected.FirstDifferences[i];
        const FirstDifference& b = actual.FirstDifferences[i];
        EXPECT_EQ(a.Offset, b.Offset);
        EXPECT_EQ(a.OldFileIndex, b.OldFileIndex);
        EXPECT_EQ(a.NewFileIndex, b.NewFileIndex);
        EXPECT_EQ(a.OldByte, b.OldByte);
        EXPECT_EQ(a.NewByte, b.NewByte);
    }
}

std::u16string Wide16(std::string_view narrow) {
    return std::u16string(narrow.begin(), narrow.end());
}

void ExpectSameItem(const FileItem& a, const applier::Item& b, bool temp, bool longNames) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Size, b.Size);
    if (!temp) {
        EXPECT_EQ(a.Attributes, b.Attributes);
        EXPECT_EQ(a.Written.Date, b.Date);
        EXPECT_EQ(a.Written.Time, b.Time);
    }
    std::array<u8, 10> sum{};
    std::memcpy(sum.data(), &a.Checksum, sum.size());
    EXPECT_EQ(sum, b.Checksum);
    if (longNames) {
        const std::array<u16, 4> dates{a.Created.Date, a.Created.Time, a.Accessed.Date,
                                       a.Accessed.Time};
        EXPECT_EQ(dates, b.CreatedAccessed);
        EXPECT_EQ(a.LongName, b.LongName);
    }
}

void ExpectSameBody(const EntryBody& expected, const applier::Body& actual, bool temp) {
    const bool longNames = settings::Call.LongNamesInPatch;
    EXPECT_EQ(settings::GetPoolString(expected.DoBefore), actual.DoBefore);
    EXPECT_EQ(settings::GetPoolString(expected.DoAfter), actual.DoAfter);
    EXPECT_EQ(expected.Value48, actual.Value48);
    EXPECT_EQ(expected.ChangeFlags, actual.ChangeFlags);
    EXPECT_EQ(expected.DataLength, actual.DataLength);
    EXPECT_EQ(expected.StoredLength, actual.StoredLength);
    for (const settings::Side side : settings::BothSides) {
        ASSERT_EQ(expected.Ranges[side].size(), actual.Ranges[side].size());
        for (std::size_t i = 0; i < expected.Ranges[side].size(); ++i) {
            EXPECT_EQ(expected.Ranges[side][i].Position, actual.Ranges[side][i].Position);
            EXPECT_EQ(expected.Ranges[side][i].Length, actual.Ranges[side][i].Length);
            EXPECT_EQ(expected.Ranges[side][i].InputFile, actual.Ranges[side][i].Input);
        }
        ASSERT_EQ(expected.FileItems[side].size(), actual.Items[side].size());
        for (std::size_t i = 0; i < expected.FileItems[side].size(); ++i) {
            ExpectSameItem(expected.FileItems[side][i], actual.Items[side][i], temp, longNames);
        }
    }
    ASSERT_EQ(expected.FirstDifferences.size(), actual.Differences.size());
    for (std::size_t i = 0; i < expected.FirstDifferences.size(); ++i) {
        EXPECT_EQ(expected.FirstDifferences[i].Offset, actual.Differences[i].Offset);
        EXPECT_EQ(expected.FirstDifferences[i].NewByte, actual.Differences[i].NewByte);
    }
}

}  // namespace

void ExpectSameHeader(const PatchFileHeader& a, const PatchFileHeader& b) {
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Flags, b.Flags);
    EXPECT_EQ(a.ExtFlags, b.ExtFlags);
    EXPECT_EQ(a.Behaviour, b.Behaviour);
    EXPECT_EQ(a.Behaviour2, b.Behaviour2);
    EXPECT_EQ(a.Flags2, b.Flags2);
    EXPECT_EQ(a.DefaultValue44, b.DefaultValue44);
    EXPECT_EQ(a.Totals.MaxEntryAmount, b.Totals.MaxEntryAmount);
    EXPECT_EQ(a.Totals.SumEntryAmount, b.Totals.SumEntryAmount);
    EXPECT_EQ(a.Totals.SumEntryAmount2, b.Totals.SumEntryAmount2);
    EXPECT_EQ(a.Totals.EntryCount, b.Totals.EntryCount);
    EXPECT_EQ(a.BackupDir, b.BackupDir);
    ExpectSameKey(a.KeyBlock.RootKey, b.KeyBlock.RootKey);
    EXPECT_EQ(a.KeyBlock.PreRegScript.ScriptLineCount, b.KeyBlock.PreRegScript.ScriptLineCount);
    EXPECT_EQ(a.KeyBlock.PreRegScript.Code, b.KeyBlock.PreRegScript.Code);
    EXPECT_EQ(a.KeyBlock.RegScript.Code, b.KeyBlock.RegScript.Code);
    ExpectSameText(a.GlobalDoBefore, b.GlobalDoBefore);
    ExpectSameText(a.GlobalDoAfter, b.GlobalDoAfter);
    EXPECT_EQ(a.MsiInfo, b.MsiInfo);
    EXPECT_EQ(a.HeaderStrings, b.HeaderStrings);
    EXPECT_EQ(a.TempDir, b.TempDir);
    ASSERT_EQ(a.Systems.size(), b.Systems.size());
    for (std::size_t i = 0; i < a.Systems.size(); ++i) {
        EXPECT_EQ(a.Systems[i].Tag, b.Systems[i].Tag);
        EXPECT_EQ(a.Systems[i].Name, b.Systems[i].Name);
        EXPECT_EQ(a.Systems[i].Base, b.Systems[i].Base);
        ExpectSameKey(a.Systems[i].Lookup, b.Systems[i].Lookup);
    }
    EXPECT_EQ(a.DirectoryNames, b.DirectoryNames);
    EXPECT_EQ(a.Comments, b.Comments);
    EXPECT_EQ(a.Password, b.Password);
}

void ExpectSameHeader(const PatchFileHeader& a, const applier::Header& b) {
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Flags, b.Flags);
    EXPECT_EQ(a.ExtFlags, b.ExtFlags);
    EXPECT_EQ(a.Behaviour2, b.Behaviour2);
    EXPECT_EQ(a.Flags2, b.Flags2);
    EXPECT_EQ(a.Totals.SumEntryAmount2, b.SumEntryAmount2);
    EXPECT_EQ(a.Totals.EntryCount, b.EntryCount);
    EXPECT_EQ(a.BackupDir, b.BackupDir);
    EXPECT_EQ(a.KeyBlock.RootKey.Root != settings::KeyRoot::NONE, b.HasRootKey);
    EXPECT_EQ(std::string(a.KeyBlock.PreRegScript.Code.begin(), a.KeyBlock.PreRegScript.Code.end()),
              b.FirstScript.Code);
    EXPECT_EQ(settings::GetPoolString(a.GlobalDoBefore), b.GlobalDoBefore);
    EXPECT_EQ(settings::GetPoolString(a.GlobalDoAfter), b.GlobalDoAfter);
    EXPECT_EQ(a.MsiInfo, b.InstallerStrings);
    EXPECT_EQ(a.HeaderStrings, b.HeaderStrings);
    EXPECT_EQ(a.TempDir, b.TempDir);
    ASSERT_EQ(a.Systems.size(), b.Systems.size());
    EXPECT_EQ(a.Systems[0].Lookup.Root != settings::KeyRoot::NONE, b.Systems[0].HasKey);
    EXPECT_EQ(a.DirectoryNames, b.Directories);
    EXPECT_EQ(a.Comments, b.Comments);
    EXPECT_EQ(Wide16(b.Password), a.Password);
}

void ExpectSameEntry(const SampleEntry& expected, const PatchEntryRecord& b,
                     const std::vector<PatchVersionRecord>& versions) {
    const PatchEntryRecord& a = expected.Record;
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.EntryFlags, b.EntryFlags);
    EXPECT_EQ(a.EntryFlags2, b.EntryFlags2);
    EXPECT_EQ(a.Behaviour2, b.Behaviour2);
    EXPECT_EQ(a.EntryName, b.EntryName);
    if (HasAny(a.EntryFlags2, Behaviour::DIRECTORY_KIND)) {
        EXPECT_EQ(a.DirId, b.DirId);
        EXPECT_EQ(a.DirIdLong, b.DirIdLong);
    }
    EXPECT_EQ(a.SystemIndex, b.SystemIndex);
    EXPECT_EQ(a.Value44, b.Value44);
    EXPECT_EQ(a.HistoryLength, b.HistoryLength);
    EXPECT_EQ(a.VersionCount, b.VersionCount);
    ExpectSameBody(a.Body, b.Body);
    ASSERT_EQ(expected.Versions.size(), versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected.Versions[i].Kind, versions[i].Kind);
        EXPECT_EQ(expected.Versions[i].VersionFlags, versions[i].VersionFlags);
        ExpectSameBody(expected.Versions[i].Body, versions[i].Body);
    }
}

void ExpectSameEntry(const SampleEntry& expected, const applier::Entry& b) {
    const PatchEntryRecord& a = expected.Record;
    EXPECT_EQ(static_cast<int>(a.Type), b.Type);
    EXPECT_EQ(a.EntryFlags, b.Flags);
    EXPECT_EQ(a.EntryFlags2, b.Behaviour);
    EXPECT_EQ(a.Behaviour2, b.Behaviour2);
    if (b.HasName) {
        EXPECT_EQ(a.EntryName, b.Name);
    }
    if (b.HasDirId) {
        EXPECT_EQ(a.DirId, b.DirId);
        if (settings::Call.LongNamesInPatch) {
            EXPECT_EQ(a.DirIdLong, b.DirIdLong);
        }
    }
    EXPECT_EQ(a.Value44, b.Value44);
    if (a.Type == EntryType::PATCH_HISTORY) {
        EXPECT_EQ(a.HistoryLength, b.HistoryLength);
        ASSERT_EQ(expected.Versions.size(), b.Versions.size());
        for (std::size_t i = 0; i < b.Versions.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected.Versions[i].VersionFlags, b.Versions[i].Flags);
            ExpectSameBody(expected.Versions[i].Body, b.Versions[i].Content, false);
            EXPECT_EQ(expected.VersionData[i], b.Versions[i].Content.Data);
        }
        return;
    }
    ExpectSameBody(a.Body, b.Content, a.Type == EntryType::PATCH_TEMP);
    EXPECT_EQ(expected.Data, b.Content.Data);
}

}  // namespace kolvane::patchfile::test
