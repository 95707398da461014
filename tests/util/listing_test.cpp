/*
 * Checks how directory entries become FoundFileRecords, with distinct short names, limited sizes
 * and DOS time stamps. Most tests put entries into HostEntries, which the fixture's Walk callback
 * serves in place of a disk; others list real sandbox folders or convert one entry with
 * FindDataToDirRecord. Generated names carry a counter that runs on from one listing to the next,
 * so tests read its present value from a first listing and work out later names from that.
 * LongNameMode and the host callbacks are global, and the fixture resets them.
 */
#include "util/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "support/sandbox.h"
#include "util/file_system.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::util {
namespace {

/// 2001-02-03 04:05:07 and 1999-12-31 23:59:58, in UTC.
constexpr u64 OddSecondTime = 126256467070000000;
// Both values count steps of 100 nanoseconds from the start of 1601. DOS stamps hold seconds in
// steps of two, so 58 is stored exactly while 07 loses a second.
constexpr u64 EvenSecondTime = 125911583980000000;

// All three stamps get the same even time, so a test changes just the one it checks. Zeroing the
// record ends both names, which must be shorter than their arrays.
FindData Entry(FNStringView name, FNStringView shortName = u"", u32 attributes = 0x20) {
    FindData data{};
    std::copy(name.begin(), name.end(), data.Name);
    std::copy(shortName.begin(), shortName.end(), data.ShortName);
    data.Attributes = attributes;
    for (auto* time : {&data.WriteTime, &data.CreationTime, &data.AccessTime}) {
        (*time)[0] = static_cast<u32>(EvenSecondTime);
        (*time)[1] = static_cast<u32>(EvenSecondTime >> 32);
    }
    return data;
}

void SetTime(uint32_t (&time)[2], u64 value) {
    // The low half goes first, the order in which the records keep a 64-bit time.
    time[0] = static_cast<u32>(value);
    time[1] = static_cast<u32>(value >> 32);
}

// Returns a string so that comparisons look at the characters of the name and not at the address
// of its array.
std::string NameOf(const FoundFileRecord& record) {
    return record.Name;
}

class ListingTest : public ::testing::Test {
protected:
    ListingTest() {
        LongNameMode = true;
        HostEntries.clear();
        Patterns.clear();
        // Stamps are given in local time, so the zone is pinned to UTC to keep the expected values
        // the same on every machine. tzset makes the C library read the variable again.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~ListingTest() override {
        LongNameMode = false;
        HostFileSystem = {};
    }

    /// Lists the host's entries, as a host's directory walk serves them.
    std::vector<FoundFileRecord> ListHost(const ListingOptions& options = {}) {
        // Installed here and not in the constructor, so tests that call List directly read the
        // real disk.
        HostFileSystem.DirWalk = Walk;
        return List(u"C:\\virtual", options);
    }

    static std::vector<FoundFileRecord> List(const FNString& folder,
                                             const ListingOptions& options = {}) {
        std::vector<FoundFileRecord> records;
        // List expects success; tests of folders that cannot be listed call ListDirectory
        // themselves.
        EXPECT_TRUE(ListDirectory(
            folder, options, [&](const FoundFileRecord& record) { records.push_back(record); }));
        return records;
    }

    static void ExpectDistinctNames(const std::vector<FoundFileRecord>& records) {
        std::set<std::string> names;
        for (const FoundFileRecord& record : records) {
            EXPECT_GT(std::strlen(record.Name), 0U);
            // Names are compared in upper case, so "Readme" and "README" count as a clash; insert
            // reports false for a name already present.
            EXPECT_TRUE(names.insert(ToUpper(std::string_view(record.Name))).second)
                << "two entries are named " << record.Name;
        }
    }

    // Static because Walk is installed as a plain function pointer and has no object through which
    // to reach the entries.
    static inline std::vector<FindData> HostEntries;
    static inline std::vector<FNString> Patterns;
    test::Sandbox Sandbox;

private:
    static int32_t Walk(const FNCHAR* pattern, int32_t op, FindData* data) {
        // Keeps its value between calls and even between tests, so each search depends on the
        // first step to set it back to 0.
        static std::size_t next = 0;
        if (pattern != nullptr) {
            Patterns.emplace_back(pattern);
        }
        if (op == KOLVANE_WALK_FIRST) {
            next = 0;
        }
        // The end of the list and a close give the same answer, and the bound is checked before
        // the entry is read.
        if (op == KOLVANE_WALK_CLOSE || next == HostEntries.size()) {
            return 1;
        }
        *data = HostEntries[next++];
        return 0;
    }
};

TEST_F(ListingTest, AFolderOnDisk) {
    test::WriteWholeFile("data/a.txt", "abc");
    // Creates "sub" as a side effect. Just two records are expected, so a listing must not go down
    // into folders.
    test::WriteWholeFile("data/sub/inner.txt", "");
    const FNString folder = JoinPath(*FNgetcwd(), u"data");
    for (const bool longNames : {true, false}) {
        LongNameMode = longNames;
        const std::vector<FoundFileRecord> records = List(folder);
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(NameOf(records[0]), "a.txt");
        EXPECT_EQ(records[0].Size, 3U);
        EXPECT_FALSE(HasAny(records[0].Attributes, FileAttribute::IS_DIR));
        // The file is new on each run, so its date can be checked only for being set.
        EXPECT_NE(records[0].Written.Date, 0);
        EXPECT_EQ(NameOf(records[1]), "sub");
        EXPECT_TRUE(HasAny(records[1].Attributes, FileAttribute::IS_DIR));
        EXPECT_EQ(FNStringView(records[0].LongName), longNames ? u"a.txt" : u"");
        // Creation times are filled in long name mode alone; otherwise the stamp stays zero.
        EXPECT_EQ(records[0].Created == DosStamp{}, !longNames);
    }
}

TEST_F(ListingTest, FoldersThatCannotBeListed) {
    std::filesystem::create_directory("empty");
    const FNString cwd = *FNgetcwd();
    EXPECT_TRUE(List(JoinPath(cwd, u"empty")).empty());
    // Counts visitor calls, which must stay at 0 when ListDirectory fails. An empty folder, by
    // contrast, is a success without records.
    int visits = 0;
    EXPECT_FALSE(
        ListDirectory(JoinPath(cwd, u"missing"), {}, [&](const FoundFileRecord&) { ++visits; }));
    test::WriteWholeFile("file", "");
    EXPECT_FALSE(
        ListDirectory(JoinPath(cwd, u"file"), {}, [&](const FoundFileRecord&) { ++visits; }));
    EXPECT_EQ(visits, 0);
}

TEST_F(ListingTest, NamesComeFromShortNamesOrLongOnes) {
    HostEntries = {Entry(u"."),
                   Entry(u".."),
                   Entry(u"Program Files", u"PROGRA~1", 0x10),
                   Entry(u"twelve_chars"),
                   Entry(u"thirteen_char"),
                   Entry(u"A Long Name.txt")};
    std::vector<FoundFileRecord> records = ListHost();
    EXPECT_EQ(Patterns.front(), u"C:\\virtual\\*.*");
    // Six entries give four records because "." and ".." are left out.
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(NameOf(records[0]), "PROGRA~1");
    EXPECT_EQ(FNStringView(records[0].LongName), u"Program Files");
    EXPECT_EQ(NameOf(records[1]), "twelve_chars");
    const std::string generated = NameOf(records[2]);
    ASSERT_TRUE(generated.starts_with("thirte")) << generated;
    // Skips the six letters kept from the long name. A name of twelve characters is used whole,
    // while one of thirteen is cut to six letters and a counter.
    const int counter = std::atoi(generated.c_str() + 6);
    // Rebuilding the name from the parsed number shows that the counter has no leading zeros.
    EXPECT_EQ(generated, "thirte" + std::to_string(counter));
    // The counter goes up by one per generated name and wraps after 99999. Six letters and at most
    // five digits make eleven characters.
    EXPECT_EQ(NameOf(records[3]), "A Long" + std::to_string((counter + 1) % 100000));

    // Now PROGRA~1 is passed over and a name is generated from the long one. The listing before
    // used two counter values, so this one is two past the first.
    records = ListHost({.IgnoreShortName = true});
    EXPECT_EQ(NameOf(records[0]), "Progra" + std::to_string((counter + 2) % 100000));
}

TEST_F(ListingTest, TheNamesOfOneListingAreDistinct) {
    HostEntries = {Entry(u"Counter Probe")};
    // A probe listing uses up one counter value and shows where the counter stands.
    const int counter = std::atoi(ListHost()[0].Name + 6);
    const std::string next = std::to_string((counter + 1) % 100000);
    const std::string afterNext = std::to_string((counter + 2) % 100000);

    // A generated name that another entry really has, wherever that entry stands.
    const FNString real = u"Progra" + FNString(next.begin(), next.end());
    HostEntries = {Entry(u"Program Files"), Entry(real)};
    std::vector<FoundFileRecord> records = ListHost();
    ASSERT_EQ(records.size(), 2U);
    // "Progra" with the next value is the real name of the second entry, so the generator moves on
    // by one. That entry comes later in the list, so its name has to be known before the first one
    // is settled.
    EXPECT_EQ(NameOf(records[0]), "Progra" + afterNext);
    EXPECT_EQ(NameOf(records[1]), "Progra" + next);

    // Names that differ only in case, a short name that another entry's long name is, and two
    // long names that the OEM code page spells alike.
    HostEntries = {Entry(u"Readme"),
                   Entry(u"README"),
                   Entry(u"Long Name", u"X~1"),
                   Entry(u"x~1"),
                   Entry(u"\u0141\u00f3d\u017a"),
                   Entry(u"\u0142\u00f3d\u017a"),
                   Entry(u"\u0141\u00f3d\u017a_")};
    records = ListHost();
    ASSERT_EQ(records.size(), HostEntries.size());
    ExpectDistinctNames(records);
    EXPECT_EQ(NameOf(records[0]), "Readme");
    EXPECT_EQ(NameOf(records[2]), "X~1");
    // The first of the two names that look alike in OEM keeps its plain OEM spelling, so it is the
    // second that has to give way.
    EXPECT_EQ(NameOf(records[4]), FNtoOem(u"\u0141\u00f3d\u017a"));
    for (const FoundFileRecord& record : records) {
        // One place of the capacity is kept for the terminator.
        EXPECT_LE(std::strlen(record.Name), ShortNameCapacity - 1);
    }
}

TEST_F(ListingTest, SizesAndStamps) {
    FindData huge = Entry(u"huge.bin");
    // A high half of 1 means 4294967296 bytes, one more than the 32-bit Size field holds, so the
    // record shows the largest value it can. The 0x80000000 below fits and is kept, though it too
    // exceeds MaxFileSize.
    huge.SizeHigh = 1;
    FindData large = Entry(u"large.bin");
    large.SizeLow = 0x80000000;
    FindData odd = Entry(u"odd.txt");
    SetTime(odd.WriteTime, OddSecondTime);
    SetTime(odd.AccessTime, OddSecondTime);
    HostEntries = {huge, large, odd};

    std::vector<FoundFileRecord> records = ListHost({.MarkOddSeconds = true});
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].Size, 0xFFFFFFFFU);
    EXPECT_GT(records[0].Size, MaxFileSize);
    EXPECT_EQ(records[1].Size, 0x80000000U);
    EXPECT_GT(records[1].Size, MaxFileSize);
    // The date comes first: 21 years after 1980, month 2, day 3 give 0x2A43, and the odd second
    // sets the top bit, which makes 0xAA43. The time is 4 hours, 5 minutes and 3 pairs of seconds,
    // or 0x20A3.
    EXPECT_EQ(records[2].Written, (DosStamp{0xAA43, 0x20A3}));
    EXPECT_EQ(records[2].Accessed, (DosStamp{0xAA43, 0x20A3}));
    // The creation time has an even second, so it has no mark even with the option on.
    EXPECT_EQ(records[2].Created, (DosStamp{0x279F, 0xBF7D}));

    records = ListHost();
    EXPECT_EQ(records[2].Written, (DosStamp{0x2A43, 0x20A3}));

    LongNameMode = false;
    records = ListHost({.MarkOddSeconds = true});
    // Outside long name mode the option has no effect, and the access stamp and the long name stay
    // empty.
    EXPECT_EQ(records[2].Written, (DosStamp{0x2A43, 0x20A3}));
    EXPECT_EQ(records[2].Accessed, DosStamp{});
    EXPECT_EQ(FNStringView(records[2].LongName), u"");
}

TEST_F(ListingTest, RecordsOfSingleEntries) {
    FindData withShort = Entry(u"A Long Name.txt", u"ALONGN~1.TXT");
    SetTime(withShort.WriteTime, OddSecondTime);
    const FoundFileRecord record = FindDataToDirRecord(withShort, {.MarkOddSeconds = true});
    EXPECT_EQ(NameOf(record), "ALONGN~1.TXT");
    EXPECT_EQ(FNStringView(record.LongName), u"A Long Name.txt");
    EXPECT_EQ(record.Written, (DosStamp{0xAA43, 0x20A3}));
    EXPECT_EQ(record.Created, (DosStamp{0x279F, 0xBF7D}));
    // With no short name the long one is cut to twelve characters. No counter is added, since a
    // single entry has no neighbours to differ from.
    EXPECT_EQ(NameOf(FindDataToDirRecord(Entry(u"A Long Name.txt"), {})), "A Long Name.");
}

}  // namespace
}  // namespace kolvane::util
