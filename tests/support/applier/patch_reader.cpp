/*
 * Parses a patch file, or one bare entry, into plain structs and throws FormatError with a byte
 * position at the first rule broken. The In cursor holds the bytes, the read position and the
 * forms that decide how strings and long names are stored; ReadHeader sets those forms before it
 * reads its first string. ReadPatch then reads entries until the end marker. An entry runs from
 * its flags through ranges, counts, items and differences to its stored data, which is copied out
 * as it is, without decoding.
 */
#include "support/applier/patch_reader.h"

#include <optional>

namespace kolvane::test::applier {

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint8_t;

// The password field's bytes are each XORed with 0xA5 + 0x3B x their position, modulo 256.
uint8_t Unscramble(uint8_t byte, std::size_t position) {
    // XOR undoes itself, so the same call would also scramble. The sum is cut to a byte: position
    // 2 gives 0xA5 + 0x76 = 0x11B, so 0x1B.
    return static_cast<uint8_t>(byte ^ static_cast<uint8_t>(0xA5 + 0x3B * position));
}

// Holds a view and not a copy, so the file's bytes must outlive it. at_ never passes the end; Take
// relies on this when it compares n with what is left, a test that cannot wrap however large n is.
class In {
public:
    In(std::string_view bytes, FileForms forms) : bytes_(bytes), forms_(forms) {}

    FileForms& Forms() { return forms_; }
    std::size_t At() const { return at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

    [[noreturn]] void Fail(const std::string& what) const {
        throw FormatError(what + " at byte " + std::to_string(at_));
    }

    std::string_view Take(std::size_t n, const char* what) {
        if (n > bytes_.size() - at_) {
            Fail(std::string("file ends inside ") + what);
        }
        std::string_view piece = bytes_.substr(at_, n);
        at_ += n;
        return piece;
    }
    uint8_t U8(const char* what) { return static_cast<uint8_t>(Take(1, what)[0]); }
    uint16_t U16(const char* what) {
        const std::string_view b = Take(2, what);
        return static_cast<uint16_t>(uint8_t(b[0]) | uint8_t(b[1]) << 8);
    }
    uint32_t U32(const char* what) {
        // Two statements, because the operands of | have no fixed order and the low word comes
        // first in the file.
        const uint32_t low = U16(what);
        return low | static_cast<uint32_t>(U16(what)) << 16;
    }

    /// Sign and magnitude; the class by the lead byte's bits 6 to 3.
    int64_t Num(const char* what) {
        const uint8_t lead = U8(what);
        const bool negative = lead & 0x80;
        const uint8_t c = lead & 0x7F;
        int more = 0;
        uint32_t high = 0;
        // Tested from the longest class down, as each shorter mask also matches the longer
        // classes. For 0x62 0x34 0x12, more is 2 and high is 2, so the value is 2 << 16 | 0x1234 =
        // 135732; 0x83 alone is -3. In the longest class four bytes hold the whole value and the
        // lead adds nothing.
        if ((c & 0x78) == 0x78) {
            more = 4;
        } else if ((c & 0x70) == 0x70) {
            more = 3;
            high = c & 0x07;
        } else if ((c & 0x60) == 0x60) {
            more = 2;
            high = c & 0x0F;
        } else if (c & 0x40) {
            more = 1;
            high = c & 0x1F;
        } else {
            high = c;
        }
        uint64_t value = more == 4 ? 0 : uint64_t{high} << (8 * more);
        for (int i = 0; i < more; ++i) {
            value |= uint64_t{U8(what)} << (8 * i);
        }
        return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    }
    /// Not negative.
    uint32_t Count(const char* what) {
        const int64_t value = Num(what);
        if (value < 0) {
            Fail(std::string("negative ") + what);
        }
        // The largest magnitude is 0xFFFFFFFF, so the cast loses nothing.
        return static_cast<uint32_t>(value);
    }

    // Counts 0 to 254 take one byte. 0xFF announces a 16-bit count, so 255 itself takes three
    // bytes.
    uint16_t StrCount(const char* what) {
        const uint8_t first = U8(what);
        return first == 0xFF ? U16(what) : first;
    }

    std::u16string Str(const char* what) {
        const uint16_t count = StrCount(what);
        std::u16string text;
        if (!forms_.WideStrings) {
            // Count bytes, the NUL included.
            const std::string_view bytes = Take(count, what);
            // A count of 0 is an empty string without even a NUL. Otherwise the last counted byte
            // must be NUL, and the text stops at the first one.
            if (count > 0 && bytes.back() != '\0') {
                Fail(std::string("narrow string without its NUL: ") + what);
            }
            return FromOem(bytes.substr(0, bytes.find('\0')));
        }
        // The first count is in characters, this one in bytes of the packed form.
        const uint16_t length = StrCount(what);
        const std::string_view items = Take(length, what);
        std::size_t i = 0;
        auto byte = [&]() -> uint8_t {
            if (i >= items.size()) {
                Fail(std::string("wide string shorter than its count: ") + what);
            }
            return static_cast<uint8_t>(items[i++]);
        };
        while (text.size() < count) {
            // Below 0x80 the byte is the character. From 0x80 to 0xBF it holds six high bits for
            // the next byte, so 0x84 0x16 is U+0416. From 0xC0 it starts a run of up to 63
            // characters of two bytes, low byte first, so 0xC1 0xAC 0x20 is U+20AC.
            const uint8_t b = byte();
            if (b < 0x80) {
                text.push_back(b);
            } else if (b < 0xC0) {
                text.push_back(static_cast<char16_t>((b & 0x3F) << 8 | byte()));
            } else {
                for (int n = b & 0x3F; n > 0; --n) {
                    // Read into a local first, so that the low byte is sure to be taken before the
                    // high one.
                    const uint8_t low = byte();
                    text.push_back(static_cast<char16_t>(low | byte() << 8));
                }
            }
        }
        // A run can overshoot the character count, and bytes can be left when it is reached; both
        // counts must come out exactly.
        if (text.size() != count || i != items.size()) {
            Fail(std::string("wide string does not match its counts: ") + what);
        }
        return text;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    FileForms forms_;
};

// Takes the struct by value and returns it with the key added, so a system keeps the tag, name and
// base already read. A KeyRoot of 0 brings a third argument.
System ReadKey(In& in, System system) {
    system.HasKey = true;
    system.KeyBase = in.U16("key base");
    system.KeyRoot = in.U16("key root");
    const int args = system.KeyRoot == 0 ? 3 : 2;
    for (int i = 0; i < args; ++i) {
        system.KeyArgs.push_back(in.Str("key argument"));
    }
    return system;
}

Script ReadScript(In& in) {
    Script script;
    // Stored as read; it is not compared with the lines in the script itself.
    script.Lines = in.Count("script lines");
    script.Code = std::string(in.Take(in.Count("script length"), "script"));
    return script;
}

std::vector<std::u16string> ReadList(In& in, const char* what) {
    std::vector<std::u16string> list(in.U16(what));
    for (auto& text : list) {
        text = in.Str(what);
    }
    return list;
}

Header ReadHeader(In& in) {
    Header h;
    if (in.U16("magic") != 0x2A4B) {
        in.Fail("not a patch file");
    }
    h.Version = in.U16("version");
    if (h.Version > 900) {
        in.Fail("level above 900");
    }
    h.Flags = in.U16("flags");
    const bool old = h.Version == 210;
    // Version 210 keeps ExtFlags in bits 11 to 13, and its bit 14 becomes bit 13 here: 0x4801
    // gives ExtFlags 1 and Flags 0x2001. Bit 11 ends up clear, so no systems are read for this
    // version, and no separate ExtFlags field is read even when bit 15 is set.
    if (old) {
        h.ExtFlags = (h.Flags >> 11) & 7;
        h.Flags = static_cast<uint16_t>((h.Flags & 0x87FF) | ((h.Flags & 0x4000) ? 0x2000 : 0));
    } else if (h.Flags & 0x8000) {
        h.ExtFlags = in.U32("ExtFlags");
    }
    h.Behaviour = in.U16("behaviour");
    if (h.Version >= 900) {
        h.Behaviour2 = in.U16("behaviour2");
    }
    h.MaxEntryAmount = in.U32("MaxEntryAmount");
    h.SumEntryAmount = in.U32("SumEntryAmount");
    if (h.Version >= 650) {
        h.SumEntryAmount2 = in.U32("SumEntryAmount2");
    }
    h.DefaultValue44 = in.U16("Value44");
    if (in.U16("reserved") != 0) {
        in.Fail("header's reserved word is not 0");
    }
    h.Flags2 = in.U16("flags2");
    // The count is optional and is not compared with the entries, as ReadPatch goes by the end
    // marker.
    if (h.Flags2 & 0x0004) {
        h.EntryCount = in.U32("EntryCount");
    }
    // Skipped with any value, unlike the 16-bit reserved word before it.
    in.U32("reserved");
    // Must stand before BackupDir, the first string, since Str picks the narrow or wide form from
    // it. LongNames needs bit 16 of ExtFlags, so version 210, with three bits, never has long
    // names.
    in.Forms() = {.Level = h.Version,
                  .WideStrings = (h.Flags2 & 0x0008) != 0,
                  .LongNames = (h.ExtFlags & 0x10000) != 0};

    if (h.Flags & 0x0001) {
        h.BackupDir = in.Str("BackupDir");
    }
    if (h.Flags2 & 0x0010) {
        h.HasKeyBlock = true;
        const uint8_t selector = in.U8("selector");
        // Selector 3 brings the first script, then the root key. The second script follows
        // whatever the selector says, even 0.
        if (selector & ~3) {
            in.Fail("unknown selector bits");
        }
        if (selector & 2) {
            h.HasFirstScript = true;
            h.FirstScript = ReadScript(in);
        }
        if (selector & 1) {
            h.HasRootKey = true;
            h.RootKey = ReadKey(in, {});
        }
        h.SecondScript = ReadScript(in);
    }
    if (h.Flags2 & 0x0020) {
        h.GlobalDoBefore = in.Str("GlobalDoBefore");
    }
    if (h.Flags2 & 0x0040) {
        h.GlobalDoAfter = in.Str("GlobalDoAfter");
    }
    if (h.Flags2 & 0x0080) {
        h.InstallerStrings = ReadList(in, "installer strings");
        // The flag announces a list, so an empty one is an error and not the same as having no
        // flag.
        if (h.InstallerStrings.empty() || h.InstallerStrings.size() > 3) {
            in.Fail("installer strings not 1 to 3");
        }
    }
    if (h.Flags2 & 0x0400) {
        h.HeaderStrings = ReadList(in, "header strings");
        if (h.HeaderStrings.empty() || h.HeaderStrings.size() > 2) {
            in.Fail("header strings not 1 or 2");
        }
    }
    if (h.Flags2 & 0x0200) {
        h.TempDir = in.Str("TempDir");
    }
    if (h.Flags & 0x0800) {
        h.Systems.resize(in.U16("systems"));
        for (System& s : h.Systems) {
            s.Tag = in.Str("system tag");
            s.Name = in.Str("system name");
            s.Base = in.U16("system base");
            // The key byte is in the file only when the header has a key block. The order of the
            // test keeps it from being read otherwise, which would shift everything after it.
            if ((h.Flags2 & 0x0010) && in.U8("system key") != 0) {
                s = ReadKey(in, s);
            }
        }
    }
    if (h.Flags & 0x0200) {
        h.Directories = ReadList(in, "directories");
    }
    if (h.Flags & 0x0002) {
        h.Comments = ReadList(in, "comments");
    }
    if (h.Flags & 0x0008) {
        std::size_t length = in.U8("password length");
        if (length == 0xFF) {
            length = in.U16("password length");
        }
        const std::string_view field = in.Take(length, "password");
        for (std::size_t i = 0; i < field.size(); ++i) {
            // The NUL is scrambled too, so each byte is restored before the test. In a field of
            // five, a NUL at index 4 gives four characters and a NUL at index 2 fails. Without a
            // NUL the whole field is the password.
            const uint8_t b = Unscramble(static_cast<uint8_t>(field[i]), i);
            if (b == 0) {
                if (i + 1 != field.size()) {
                    in.Fail("password field longer than its text");
                }
                break;
            }
            h.Password.push_back(static_cast<char>(b));
        }
    }
    h.Length = in.At();
    return h;
}

// All ranges of the old side come before those of the new side, and only the new side has a flags
// byte and an input name. File numbers are not checked here, because the item counts come later in
// the record; CheckRanges does it once the items are read.
void ReadRanges(In& in, Body& body, bool inputStrings) {
    for (int side = 0; side < 2; ++side) {
        body.Ranges[side].resize(in.Count("range count"));
        for (Range& r : body.Ranges[side]) {
            r.File = in.Count("range file");
            r.Position = in.Count("range position");
            r.Length = in.Count("range length");
            if (side == 1) {
                const uint8_t flags = in.U8("range flags");
                r.Read = flags & 1;
                if (r.Read) {
                    if (!inputStrings) {
                        in.Fail("input names of 13 bytes are not written by this system");
                    }
                    r.Input = in.Str("input file");
                    r.InputPosition = in.Count("input position");
                }
            }
        }
    }
}

// A minimal item is a size alone and returns before the long-name fields, whatever the forms say.
// A temporary item has a string for its name and a packed size, while a plain one has fixed-width
// fields.
Item ReadItem(In& in, bool temp, bool minimal) {
    Item item;
    if (minimal) {
        item.Size = in.Count("size");
        return item;
    }
    if (temp) {
        for (const char16_t c : in.Str("temporary name")) {
            // Keeps only the low byte of each character.
            item.Name.push_back(static_cast<char>(c));
        }
        item.Size = in.Count("temporary size");
    } else {
        // The field is taken whole, whatever the length of its text. Bytes after the first NUL are
        // ignored, so a name has at most 13 characters.
        const std::string_view name = in.Take(14, "item name");
        item.Name = std::string(name.substr(0, name.find('\0')));
        if (name.find('\0') == std::string_view::npos) {
            in.Fail("item name without NUL");
        }
        item.Attributes = in.U16("attributes");
        item.Size = in.U32("size");
        item.Date = in.U16("date");
        item.Time = in.U16("time");
        const std::string_view sum = in.Take(10, "checksum");
        std::copy(sum.begin(), sum.end(), item.Checksum.begin());
    }
    if (in.Forms().LongNames) {
        for (auto& word : item.CreatedAccessed) {
            word = in.U16("long-name dates");
        }
        item.LongName = in.Str("long name");
    }
    return item;
}

void ReadItems(In& in, Body& body, uint32_t oldCount, uint32_t newCount, bool temp, bool minimal) {
    const uint32_t counts[2] = {oldCount, newCount};
    for (int side = 0; side < 2; ++side) {
        if (minimal) {
            if (counts[side] > 1) {
                in.Fail("more than one file on a side of a minimal entry");
            }
        }
        for (uint32_t i = 0; i < counts[side]; ++i) {
            // Items are added as they are read, so a count too large for the file fails in Take
            // instead of reserving room up front.
            body.Items[side].push_back(ReadItem(in, temp, minimal));
        }
    }
}

/// The files of each side that ranges and differences may name.
std::array<std::size_t, 2> Files(const Body& body) {
    return {body.Items[0].size(), body.Items[1].size()};
}

// The file counts are passed in and not taken from body, because a later modify record need not
// store its old files.
void ReadDifferences(In& in, Body& body, std::array<std::size_t, 2> files) {
    body.Differences.resize(in.Count("differences"));
    for (Difference& d : body.Differences) {
        d.Offset = in.Count("difference offset");
        d.OldIndex = in.Count("difference old index");
        d.OldByte = in.U8("old byte");
        d.NewIndex = in.Count("difference new index");
        d.NewByte = in.U8("new byte");
        if (d.OldIndex >= files[0] || d.NewIndex >= files[1]) {
            in.Fail("difference names no file");
        }
    }
}

void CheckRanges(In& in, const Body& body, std::array<std::size_t, 2> files) {
    for (int side = 0; side < 2; ++side) {
        for (const Range& r : body.Ranges[side]) {
            if (r.File >= files[side]) {
                in.Fail("range names no file");
            }
        }
    }
}

void ReadLengths(In& in, Body& body) {
    body.DataLength = in.U32("DataLength");
    body.StoredLength = in.U32("StoredLength");
}

// historyOld and beganWithModify carry what one record leaves for the next, so the records must be
// read in file order with the same two variables.
Version ReadVersion(In& in, bool first, uint32_t& historyOld, bool& beganWithModify) {
    Version v;
    v.Flags = in.U16("version flags");
    v.Kind = v.Flags & 0xF;
    Body& b = v.Content;
    if (v.Flags & 0x100) {
        b.HasCommands = true;
        b.DoBefore = in.Str("DoBefore");
        b.DoAfter = in.Str("DoAfter");
    }
    if (v.Flags & 0x10) {
        ReadRanges(in, b, v.Flags & 0x200);
    }
    if (v.Flags & 0x400) {
        b.HasValue48 = true;
        b.Value48 = in.U32("Value48");
    }
    // The side that a kind lacks stays at 0. Kind 3 also reads no lengths, so StoredLength keeps
    // its initial value for the Take at the end.
    uint32_t oldCount = 0;
    uint32_t newCount = 0;
    if (v.Kind == 2) {
        newCount = in.Count("new count");
        ReadLengths(in, b);
    } else if (v.Kind == 3) {
        oldCount = in.Count("old count");
    } else if (v.Kind == 4) {
        b.ChangeFlags = in.U16("change flags");
        // A later modify record has no old count in the file; historyOld stands in for it.
        if (first) {
            oldCount = in.Count("old count");
        }
        newCount = in.Count("new count");
        ReadLengths(in, b);
    } else {
        in.Fail("unknown version kind");
    }
    if (v.Kind == 4 && !first) {
        v.OldChecksumsOnly = true;
        // With this bit each old file is a bare checksum and the other fields of its item stay at
        // their defaults. Without it, Items[0] stays empty.
        if (v.Flags & 0x80) {
            for (uint32_t i = 0; i < historyOld; ++i) {
                Item item;
                const std::string_view sum = in.Take(10, "old checksum");
                std::copy(sum.begin(), sum.end(), item.Checksum.begin());
                b.Items[0].push_back(item);
            }
        }
        ReadItems(in, b, 0, newCount, false, false);
    } else {
        ReadItems(in, b, oldCount, newCount, false, false);
    }
    // A later modify record has the old files of the first, stored or not.
    std::array<std::size_t, 2> files = Files(b);
    if (v.OldChecksumsOnly) {
        files[0] = historyOld;
    }
    if (v.Kind == 4 && (b.ChangeFlags & 0x10)) {
        ReadDifferences(in, b, files);
    }
    CheckRanges(in, b, files);
    // The count of old files that a later modify record implies: the first record's, when that
    // was a modify record; else the new files of the record before.
    if (first) {
        // If the first record modifies 3 old files, all later modify records have 3. If the first
        // adds 2 files and the second is a modify with 5 new files, the second has 2 old files and
        // a third would have 5.
        beganWithModify = v.Kind == 4;
        historyOld = beganWithModify ? oldCount : newCount;
    } else if (!beganWithModify) {
        historyOld = newCount;
    }
    b.Data = std::string(in.Take(b.StoredLength, "version data"));
    return v;
}

// A null header means a bare entry: the rule for version 210 and the bounds of the directory and
// system lists are then skipped.
Entry ReadEntry(In& in, const Header* header, bool minimal) {
    Entry e;
    const uint16_t word = in.U16("entry flags");
    // The top four bits are the type and the rest the flags: 0x4209 is type 4 with flags 0x209.
    e.Type = word >> 12;
    e.Flags = word & 0x0FFF;
    if (header && header->Version == 210) {
        // With this bit cleared, no system index is read in version 210, whose header has no
        // systems either.
        e.Flags &= ~0x80;
    }
    // The end marker is this word alone. Its flags are kept so that ReadPatch can refuse any that
    // are set.
    if (e.Type == 1) {
        return e;
    }
    if (e.Type < 2 || e.Type > 6) {
        in.Fail("unknown entry type");
    }
    if (e.Flags & 0x30) {
        in.Fail("entry flags 4 and 5 are never written");
    }
    if (e.Flags & 0x2) {
        e.Behaviour = in.U16("behaviour");
    }
    if (e.Flags & 0x800) {
        e.Behaviour2 = in.U16("behaviour2");
    }
    if (e.Flags & 0x4) {
        e.HasName = true;
        e.Name = in.Str("entry name");
    }
    // Behaviour comes from the file only when flag 0x2 is set; otherwise its initial value decides
    // here.
    if (e.Behaviour & 0xC0) {
        e.HasDirId = true;
        e.DirId = in.Count("DirId");
        if (in.Forms().LongNames) {
            e.DirIdLong = in.Count("DirIdLong");
        }
        if (header) {
            const auto dirs = header->Directories.size();
            // 0xFFFF is accepted although it lies outside the list; other ids must be below the
            // number of directories.
            if ((e.DirId >= dirs && e.DirId != 0xFFFF) ||
                (in.Forms().LongNames && e.DirIdLong >= dirs && e.DirIdLong != 0xFFFF)) {
                in.Fail("directory id outside the list");
            }
        }
    }
    if (e.Flags & 0x80) {
        e.HasSystem = true;
        e.SystemIndex = in.Count("system index");
        if (header && e.SystemIndex >= header->Systems.size() && e.SystemIndex != 0xFFFF) {
            in.Fail("system index outside the list");
        }
    }
    if (e.Flags & 0x100) {
        e.HasValue44 = true;
        e.Value44 = in.U16("Value44");
    }
    if (e.Type == 5) {
        e.HistoryLength = in.U32("history length");
        const uint16_t versions = in.U16("version count");
        // The length 10 must be given, as a view made from the literal alone would end at its
        // first NUL and be empty.
        if (in.Take(10, "reserved") != std::string_view("\0\0\0\0\0\0\0\0\0\0", 10)) {
            in.Fail("reserved bytes not 0");
        }
        // The history length counts from here, after the reserved bytes, to the end of the last
        // version.
        const std::size_t start = in.At();
        uint32_t historyOld = 0;
        bool beganWithModify = false;
        for (uint16_t i = 0; i < versions; ++i) {
            e.Versions.push_back(ReadVersion(in, i == 0, historyOld, beganWithModify));
        }
        if (in.At() - start != e.HistoryLength) {
            in.Fail("history length does not match its versions");
        }
        // Each version has a Body of its own, so Content stays untouched for this type.
        return e;
    }
    Body& b = e.Content;
    if (e.Flags & 0x200) {
        b.HasCommands = true;
        b.DoBefore = in.Str("DoBefore");
        b.DoAfter = in.Str("DoAfter");
    }
    // The same blocks as in a version record, but under other bits: 0x8 and 0x400 here, 0x10 and
    // 0x200 there. Value48 hangs on Behaviour here and on the version's flags there.
    if (e.Flags & 0x8) {
        ReadRanges(in, b, e.Flags & 0x400);
    }
    if (e.Behaviour & 0x400) {
        b.HasValue48 = true;
        b.Value48 = in.U32("Value48");
    }
    if (in.Take(10, "reserved") != std::string_view("\0\0\0\0\0\0\0\0\0\0", 10)) {
        in.Fail("reserved bytes not 0");
    }
    uint32_t oldCount = 0;
    uint32_t newCount = 0;
    // Types 2 and 6 have only new files and type 3 only old ones. The last branch is type 4, since
    // 1 and 5 have returned and the rest were refused.
    if (e.Type == 2 || e.Type == 6) {
        newCount = in.Count("new count");
        ReadLengths(in, b);
    } else if (e.Type == 3) {
        oldCount = in.Count("old count");
    } else {
        b.ChangeFlags = in.U16("change flags");
        oldCount = in.Count("old count");
        newCount = in.Count("new count");
        ReadLengths(in, b);
    }
    ReadItems(in, b, oldCount, newCount, e.Type == 6, minimal);
    if (e.Type == 4 && (b.ChangeFlags & 0x10)) {
        ReadDifferences(in, b, Files(b));
    }
    // Done for all types, even where a side has no items: a range on such a side then fails, as no
    // file number is below 0.
    CheckRanges(in, b, Files(b));
    b.Data = std::string(in.Take(b.StoredLength, "entry data"));
    return e;
}

/// Code page 437 from 0x80 on.
constexpr char16_t OemHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::u16string FromOem(std::string_view bytes) {
    std::u16string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // The table starts at 0x80, so byte 0x81 takes index 1, U+00FC. Lower bytes pass
        // unchanged, control codes included.
        text.push_back(b < 0x80 ? b : OemHighHalf[b - 0x80]);
    }
    return text;
}

Patch ReadPatch(std::string_view file) {
    // The forms start out empty here; ReadHeader fills them in through Forms().
    In in(file, {});
    Patch patch;
    patch.Head = ReadHeader(in);
    for (;;) {
        Entry entry = ReadEntry(in, &patch.Head, false);
        if (entry.Type == 1) {
            // The marker has no other content, so a set flag means the reader and the file
            // disagree about where entries end.
            if (entry.Flags != 0) {
                in.Fail("end marker with flags");
            }
            break;
        }
        patch.Entries.push_back(std::move(entry));
    }
    if (!in.AtEnd()) {
        in.Fail("bytes after the end marker");
    }
    return patch;
}

// There is no header to learn the forms from, so the caller must give the ones the entry was
// written with.
Entry ReadBareEntry(std::string_view file, const FileForms& forms, bool minimal) {
    In in(file, forms);
    Entry entry = ReadEntry(in, nullptr, minimal);
    if (!in.AtEnd()) {
        in.Fail("bytes after the entry");
    }
    return entry;
}

}  // namespace kolvane::test::applier
