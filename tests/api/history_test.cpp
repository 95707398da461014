// History patches and the import export, through the exports, with the tests' applier and its own
// reader as the independent judges of what was written.
#include <string>
#include <vector>

#include "api/build_fixture.h"
#include "support/applier/apply.h"
#include "support/applier/change_stream.h"
#include "support/applier/decompressor.h"
#include "util/format.h"

namespace kolvane::test {
namespace {

namespace ap = applier;

// Runs the build library's exported calls on four small release trees and checks the patches they
// write by reading and applying them with the test support code. One group of tests makes ordinary
// patches between neighbouring releases, imports them into a HISTORY patch through a command file,
// and compares its versions with the source entries. A small model then applies the history to
// each release and expects the last one as the result. The other group builds a patch call by
// call, mixing compared and imported entries, and checks which entry is selected, what is copied,
// and that a failed import leaves the target's bytes alone. The fixtures share one library handle
// and the list of releases, and a header must be written before entries go into a patch.
constexpr int TypeAdd = 2;
constexpr int TypeDelete = 3;
constexpr int TypeModify = 4;
// An entry of this type has no single body. It carries a list of versions, each with its own kind,
// which is one of the three types above.
constexpr int TypeHistory = 5;
constexpr int32_t ErrorFatalWarnings = 4;
constexpr int32_t ErrorHistoryChain = 43;

/// Four releases: A changes in each; B goes in v3; C goes in v2 and comes back in v4; D comes in
/// v2 and changes in v3.
std::vector<Tree> Releases() {
    // The sizes follow from the edits: the replacement is exactly 20 bytes, so A stays at 6000 in
    // v2, grows by 29 to 6029 in v3, and is 5000 + 700 = 5700 in v4. The random bytes come from
    // fixed seeds, and the tests compare with these same strings later.
    const std::string a = RandomBytes(6000, 1);
    std::string a2 = a;
    a2.replace(100, 20, "twenty bytes changed");
    std::string a3 = a2;
    a3.insert(3000, "inserted in the third release");
    std::string a4 = a3.substr(0, 5000) + RandomBytes(700, 2);
    const std::string d = RandomBytes(2500, 3);
    std::string d3 = d;
    // An exclusive or with a nonzero value is sure to change the byte, whatever the random data
    // holds there, so D differs between v2 and v3 in exactly one place and keeps its length.
    d3[1000] = static_cast<char>(d3[1000] ^ 0x55);
    // Index i holds release i + 1. From v1 to v2, A is modified, C deleted and D added; from v2 to
    // v3, A and D are modified and B deleted; from v3 to v4, A is modified and C added. The
    // expected kinds and entry counts in the tests follow from these steps, so a change here moves
    // them too.
    return {
        {{"A.BIN", a}, {"B.TXT", "B stays until v3.\r\n"}, {"C.TXT", "C of v1.\r\n"}},
        {{"A.BIN", a2}, {"B.TXT", "B stays until v3.\r\n"}, {"D.BIN", d}},
        {{"A.BIN", a3}, {"D.BIN", d3}},
        {{"A.BIN", a4}, {"C.TXT", "C is back in v4, longer.\r\n"}, {"D.BIN", d3}},
    };
}

class HistoryTest : public BuildFixture {
protected:
    // The warnings of the last call wait for the host; these tests read none of them.
    ~HistoryTest() override {
        // The record carries its own size in the first field. The drain runs in this destructor
        // because the base fixture's part, with the handle, still exists here; the loop ends at
        // the first result other than KOLVANE_WARNINGS.
        WarningRecord record{sizeof record, 0, nullptr};
        while (KolvaneBuildGetWarning(Handle, &record) == KOLVANE_WARNINGS) {
        }
    }

    // Each call overwrites MAKE.TXT and has the library parse it, so no command carries over in
    // the file from one call to the next. The result of the parse is returned as it is, which lets
    // a test expect an error number as well as 0.
    int32_t Commands(const std::string& text) {
        WriteWholeFile("MAKE.TXT", text);
        return KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, u"MAKE.TXT");
    }

    /// The ordinary patch NAME.KVN from folder V<from> to V<to>.
    int32_t Diff(int from, int to, const std::string& name) {
        // The name goes in without an extension, and the patch is read back as NAME.KVN. For
        // example, Diff(1, 2, "P12") compares folder V1 with folder V2 and leaves P12.KVN, which a
        // later IMPORT P12 finds.
        return Commands("OLDDIR V" + std::to_string(from) + " /F\r\nNEWDIR V" + std::to_string(to) +
                        " /F\r\nOUTPUT " + name + "\r\nNODOCFILE\r\nNOAUTOMATCH\r\nFILE *\r\n");
    }

    // Folder names count from 1 while the vector counts from 0, so releases_[0] lands in V1. A
    // test that alters releases_ must do so before this call, or the folders and the expected
    // trees part ways.
    void WriteReleases() {
        for (std::size_t i = 0; i < releases_.size(); ++i) {
            WriteTree("V" + std::to_string(i + 1), releases_[i]);
        }
    }

    std::vector<Tree> releases_ = Releases();
};

// Gives the first entry of that name, or null when there is none. The pointer leads into the
// patch's own vector, so it holds only as long as the patch lives and its entries are not changed.
const ap::Entry* EntryNamed(const ap::Patch& patch, const std::u16string& name) {
    for (const ap::Entry& entry : patch.Entries) {
        if (entry.Name == name) {
            return &entry;
        }
    }
    return nullptr;
}

/// A version record holds the source entry's new files and data byte for byte.
void ExpectSameContent(const ap::Body& version, const ap::Body& source, const std::string& what) {
    EXPECT_EQ(version.Data, source.Data) << what;
    EXPECT_EQ(version.StoredLength, source.StoredLength) << what;
    EXPECT_EQ(version.DataLength, source.DataLength) << what;
    // Only the new side, Items[1], is compared. The old side can differ by design, since a later
    // modify in a history keeps the checksums of its old files and not the rest. The sizes must
    // agree before the loop indexes both lists; a mismatch leaves this helper only, and the
    // calling test goes on.
    ASSERT_EQ(version.Items[1].size(), source.Items[1].size()) << what;
    for (std::size_t i = 0; i < source.Items[1].size(); ++i) {
        EXPECT_EQ(version.Items[1][i].Name, source.Items[1][i].Name) << what;
        EXPECT_EQ(version.Items[1][i].Size, source.Items[1][i].Size) << what;
        EXPECT_EQ(version.Items[1][i].Checksum, source.Items[1][i].Checksum) << what;
    }
}

/// A model of how a history patch is applied, built on the tests' applier: each version in turn
/// is applied where the installation matches its old side, and passed over where it does not.
/// A modify version needs its old files' checksums, an add version a file that is not there, a
/// delete version the very files that it names.
class HistoryModel {
public:
    // The patch is held by reference and must outlive the model, while the tree is taken over by
    // value, so the caller's release stays unchanged. Applying works on that one tree, and a
    // second call would start from the result of the first.
    HistoryModel(const ap::Patch& patch, Tree tree) : patch_(patch), tree_(std::move(tree)) {}

    Tree Apply() {
        for (const ap::Entry& entry : patch_.Entries) {
            if (entry.Type == TypeHistory) {
                // The order of the versions matters, because one step can create the state that
                // the next one needs. With v1 installed, D.BIN is absent: the add version creates
                // it as of v2, and only then does the modify version find the checksum it asks
                // for.
                for (const ap::Version& version : entry.Versions) {
                    // The mark for data stored as it is sits in a different bit for a version than
                    // for an ordinary entry: 0x020 here and 0x001 below. Mixing them up would hand
                    // raw data to the decompressor or packed data to the applier.
                    Step(version.Kind, version.Flags & RawData, version.Content);
                }
            } else {
                Step(entry.Type, entry.Flags & 0x001, entry.Content);
            }
        }
        return tree_;
    }

private:
    static constexpr int RawData = 0x020;

    std::string Name(const ap::Item& item) const {
        // The long name wins where there is one. It is converted element by element, which is
        // enough for the plain ASCII names in these tests.
        return item.LongName.empty() ? item.Name
                                     : std::string(item.LongName.begin(), item.LongName.end());
    }

    std::string Data(bool raw, const ap::Body& body) const {
        // A body with nothing stored gives an empty string and never reaches the decompressor.
        if (body.StoredLength == 0) {
            return {};
        }
        if (raw) {
            return body.Data;
        }
        const std::optional<std::string> data = ap::Decompress(body.Data);
        // This function returns a value, so a fatal assertion cannot be used here. A failed
        // decompression is recorded as a test failure and the step goes on with an empty string.
        EXPECT_TRUE(data.has_value());
        return data.value_or(std::string());
    }

    // The name and the item are separate arguments because a later modify takes the name from its
    // new side and the checksum from its old side. A file that is absent counts as no match, not
    // as an error.
    bool Matches(const std::string& name, const ap::Item& item) const {
        const auto file = tree_.find(name);
        return file != tree_.end() && ap::FileChecksum(file->second) == item.Checksum;
    }

    void Step(int kind, bool raw, const ap::Body& body) {
        const auto& oldItems = body.Items[0];
        const auto& newItems = body.Items[1];
        if (kind == TypeDelete) {
            // All files are checked before the first is erased, so a version that fits only in
            // part changes nothing. With v4 installed, C.TXT has other contents than in v1; the
            // delete version is passed over and the file stays.
            for (const ap::Item& item : oldItems) {
                if (!Matches(Name(item), item)) {
                    return;
                }
            }
            for (const ap::Item& item : oldItems) {
                tree_.erase(Name(item));
            }
            return;
        }
        if (kind == TypeAdd) {
            const std::string data = Data(raw, body);
            std::size_t at = 0;
            for (const ap::Item& item : newItems) {
                // A file that is already there is left alone, whatever its contents. With v3
                // installed, the add version of D.BIN must not put the v2 data back over the newer
                // file.
                if (!tree_.contains(Name(item))) {
                    tree_[Name(item)] = data.substr(at, item.Size);
                }
                // The offset moves on even when a file was skipped, because the data holds the new
                // files one after another. With sizes 10 and 20, the second file starts at 10
                // whether or not the first was written.
                at += item.Size;
            }
            return;
        }
        // A later modify record names its old files by their checksums alone: they are the files
        // of the new side's names.
        ASSERT_EQ(oldItems.size(), newItems.size());
        std::vector<std::string> oldFiles;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < oldItems.size(); ++i) {
            const std::string name = Name(oldItems[i].Name.empty() ? newItems[i] : oldItems[i]);
            // One old file that does not match passes over the whole version, and nothing has been
            // written by then. With v3 installed, the first two versions of A.BIN stop here and
            // the third, whose old checksum is that of v3, goes through.
            if (!Matches(name, oldItems[i])) {
                return;
            }
            oldFiles.push_back(tree_.at(name));
            sizes.push_back(newItems[i].Size);
        }
        // The data is decoded and applied only once every old file has matched. The old contents
        // are copies in item order, and the new sizes run in the same order, so position i means
        // the same pair on both sides.
        const AppliedStream applied = ApplyChangeStream(oldFiles, sizes, Data(raw, body));
        ASSERT_TRUE(applied.Ok) << applied.Error;
        for (std::size_t i = 0; i < newItems.size(); ++i) {
            tree_[Name(newItems[i])] = applied.NewFiles[i];
        }
    }

    const ap::Patch& patch_;
    Tree tree_;
};

TEST_F(HistoryTest, ThreePatchesBecomeOneHistoryWhoseVersionsAreTheirEntries) {
    WriteReleases();
    ASSERT_EQ(Diff(1, 2, "P12"), 0);
    ASSERT_EQ(Diff(2, 3, "P23"), 0);
    ASSERT_EQ(Diff(3, 4, "P34"), 0);
    std::vector<ap::Patch> sources;
    for (int i = 0; i < 3; ++i) {
        // The counter runs from 0, so i = 0 names P12.KVN, which leads from releases_[0] to
        // releases_[1]. The same index then finds the parsed patch in sources, and the table below
        // refers to patches by it.
        const std::string name = "P" + std::to_string(i + 1) + std::to_string(i + 2) + ".KVN";
        const std::string bytes = ReadWholeFile(name);
        // Each step is right by itself, so versions that equal its entries are right too.
        EXPECT_EQ(ap::ApplyPatch(bytes, ap::UpperCasePaths(releases_[i])),
                  ap::UpperCasePaths(releases_[i + 1]))
            << name;
        sources.push_back(ap::ReadPatch(bytes));
    }
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\nIMPORT P12\r\nIMPORT P23\r\n"
                       "IMPORT P34\r\n"),
              0);
    const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
    EXPECT_NE(history.Head.Flags & settings::PatchFlag::HISTORY, 0);
    // Eight changes over three patches fall on four names: three for A, one for B, two for C and
    // two for D. That gives one ordinary entry for B and three entries of the history type.
    EXPECT_EQ(history.Head.EntryCount, 4u);
    ASSERT_EQ(history.Entries.size(), 4u);
    // A name of one version only is an ordinary entry, the source's byte for byte.
    const ap::Entry* b = EntryNamed(history, u"B.TXT");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Type, TypeDelete);
    ExpectSameContent(b->Content, EntryNamed(sources[1], u"B.TXT")->Content, "B.TXT");

    struct Expected {
        std::u16string Name;
        std::vector<int> Kinds;
        /// Per version: the source patch and whether the version is that entry unchanged.
        std::vector<std::pair<int, bool>> From;
    };
    const std::vector<Expected> table = {
        {u"A.BIN", {TypeModify, TypeModify, TypeModify}, {{0, true}, {1, true}, {2, true}}},
        // The delete of v2 is older than the add of v4, and stays a delete.
        {u"C.TXT", {TypeDelete, TypeAdd}, {{0, true}, {2, true}}},
        // Added, then changed: the modify's old files are the add's new ones.
        {u"D.BIN", {TypeAdd, TypeModify}, {{0, true}, {1, true}}},
    };
    for (const Expected& row : table) {
        const std::string what(row.Name.begin(), row.Name.end());
        const ap::Entry* entry = EntryNamed(history, row.Name);
        ASSERT_NE(entry, nullptr) << what;
        EXPECT_EQ(entry->Type, TypeHistory);
        ASSERT_EQ(entry->Versions.size(), row.Kinds.size()) << what;
        for (std::size_t v = 0; v < row.Kinds.size(); ++v) {
            const ap::Version& version = entry->Versions[v];
            EXPECT_EQ(version.Kind, row.Kinds[v]) << what << " version " << v;
            // The version is checked against the entry of the same name in the patch it came from.
            // For C.TXT the second version points to sources[2], since P23 leaves C alone and
            // holds nothing for it.
            const ap::Entry* source = EntryNamed(sources[row.From[v].first], row.Name);
            ASSERT_NE(source, nullptr) << what;
            EXPECT_EQ(source->Type, row.Kinds[v]) << what << " version " << v;
            ExpectSameContent(version.Content, source->Content, what);
            if (version.Kind == TypeModify && v > 0) {
                // A later modify stores only the checksums of the files it starts from.
                EXPECT_TRUE(version.OldChecksumsOnly) << what;
                ASSERT_EQ(version.Content.Items[0].size(), source->Content.Items[0].size());
                EXPECT_EQ(version.Content.Items[0][0].Checksum,
                          source->Content.Items[0][0].Checksum);
            }
        }
    }

    // Whichever release is installed, the history brings it to the last.
    for (std::size_t from = 0; from < 4; ++from) {
        EXPECT_EQ(HistoryModel(history, releases_[from]).Apply(), releases_[3]) << "v" << from + 1;
    }

    // A history patch can itself be imported into another history, ahead of a later patch.
    std::string a5 = releases_[3].at("A.BIN");
    // Four bytes replace four, so A keeps its length. C and D are written to V5 unchanged and B
    // stays absent, which leaves A.BIN as the one difference that P45 has to carry.
    a5.replace(10, 4, "five");
    WriteTree(
        "V5",
        {{"A.BIN", a5}, {"C.TXT", releases_[3].at("C.TXT")}, {"D.BIN", releases_[3].at("D.BIN")}});
    ASSERT_EQ(Diff(4, 5, "P45"), 0);
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST2\r\nNODOCFILE\r\nIMPORT HIST\r\nIMPORT P45\r\n"), 0);
    const ap::Patch second = ap::ReadPatch(ReadWholeFile("HIST2.KVN"));
    const ap::Entry* a = EntryNamed(second, u"A.BIN");
    ASSERT_NE(a, nullptr);
    // The three versions from the imported history keep their order and the modify from P45 is put
    // behind them, which makes four. The other names have no change in P45, so the count of
    // entries stays at four.
    ASSERT_EQ(a->Versions.size(), 4u);
    const ap::Entry* aBefore = EntryNamed(history, u"A.BIN");
    for (std::size_t v = 0; v < 3; ++v) {
        ExpectSameContent(a->Versions[v].Content, aBefore->Versions[v].Content, "A.BIN");
    }
    // The patch read here is a temporary, and the entry pointer leads into it. It lives until the
    // end of the whole statement, so the reference is good during this call but could not be kept
    // in a variable.
    ExpectSameContent(a->Versions[3].Content,
                      EntryNamed(ap::ReadPatch(ReadWholeFile("P45.KVN")), u"A.BIN")->Content,
                      "A.BIN of P45");
    EXPECT_EQ(second.Entries.size(), 4u);
    for (std::size_t from = 0; from < 4; ++from) {
        EXPECT_EQ(HistoryModel(second, releases_[from]).Apply(), ReadTree("V5")) << "v" << from + 1;
    }
    // C's history, alone under its name, comes over whole, its versions with it.
    const ap::Entry* c = EntryNamed(second, u"C.TXT");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Type, TypeHistory);
    EXPECT_EQ(c->Versions.size(), 2u);
}

TEST_F(HistoryTest, AnAddThatALaterDeleteUndoesIsSkippedAndAnOlderModifyBecomesADelete) {
    // E: added in v2, changed in v3, deleted in v4.
    releases_[1]["E.TXT"] = "E of v2.\r\n";
    releases_[2]["E.TXT"] = "E of v3, changed.\r\n";
    WriteReleases();
    ASSERT_EQ(Diff(1, 2, "P12"), 0);
    ASSERT_EQ(Diff(2, 3, "P23"), 0);
    ASSERT_EQ(Diff(3, 4, "P34"), 0);
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\nIMPORT P12\r\nIMPORT P23\r\n"
                       "IMPORT P34\r\n"),
              0);
    const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
    const ap::Entry* e = EntryNamed(history, u"E.TXT");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Versions.size(), 2u);
    // The modify is a delete of the file that v3 has, without data.
    EXPECT_EQ(e->Versions[0].Kind, TypeDelete);
    ASSERT_EQ(e->Versions[0].Content.Items[0].size(), 1u);
    // The checksum is that of the modify's old side, the text in releases_[1]. An installation at
    // v2 therefore loses E through this version, and one at v3 through the next, whose checksum is
    // that of releases_[2].
    EXPECT_EQ(e->Versions[0].Content.Items[0][0].Checksum,
              ap::FileChecksum(releases_[1].at("E.TXT")));
    EXPECT_TRUE(e->Versions[0].Content.Data.empty());
    EXPECT_EQ(e->Versions[1].Kind, TypeDelete);
    EXPECT_EQ(e->Versions[1].Content.Items[0][0].Checksum,
              ap::FileChecksum(releases_[2].at("E.TXT")));
}

TEST_F(HistoryTest, WithoutAPatchFileTheHistoryWritesItsRowsAndLeavesAnOldPatchAlone) {
    WriteReleases();
    ASSERT_EQ(Diff(1, 2, "P12"), 0);
    ASSERT_EQ(Diff(2, 3, "P23"), 0);
    // The file is put there beforehand so that the test can tell a patch left alone from one
    // replaced: with NOPATCHFILE its text must survive, while the document HIST.KVD is still
    // written.
    WriteWholeFile("HIST.KVN", "an older file of that name");
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNOPATCHFILE\r\nIMPORT P12\r\nIMPORT P23\r\n"), 0);
    EXPECT_EQ(ReadWholeFile("HIST.KVN"), "an older file of that name");
    const std::string document = ReadWholeFile("HIST.KVD");
    EXPECT_NE(document.find("(Not Created)"), std::string::npos);
    EXPECT_NE(document.find("|HISTORY |"), std::string::npos);
    EXPECT_NE(document.find("| MODIFY | A.BIN"), std::string::npos) << document;

    // With the patch, the same rows, each version with the size of its data.
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nIMPORT P12\r\nIMPORT P23\r\n"), 0);
    const std::string made = ReadWholeFile("HIST.KVD");
    const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
    const ap::Entry* a = EntryNamed(history, u"A.BIN");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Versions.size(), 2u);
    const std::string firstRow = "| MODIFY | A.BIN        | A.BIN        | A.BIN        |";
    const std::size_t row = made.find(firstRow);
    ASSERT_NE(row, std::string::npos) << made;
    // The eight characters right behind the first matching row are the size column, right-aligned
    // to width 8. The first A.BIN row in the document belongs to version 0, hence the comparison
    // with that version's stored length.
    EXPECT_EQ(made.substr(row + firstRow.size(), 8),
              util::Format("%8ld", {a->Versions[0].Content.StoredLength}));
}

TEST_F(HistoryTest, AChainThatTheFormatCannotCountEndsTheCall) {
    WriteReleases();
    // One entry name: first a modify of two files, then a modify of one.
    ASSERT_EQ(KolvaneBuildWriteHeader(Handle, u"G1", 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
              0);
    const FNCHAR* twoOld[] = {u"V1\\A.BIN", u"V1\\B.TXT"};
    const FNCHAR* twoNew[] = {u"V2\\A.BIN", u"V2\\B.TXT"};
    // The fields after the leading 0 are the old count, the old names, the new count and the new
    // names. B.TXT has the same contents in V1 and V2; what matters here is that the group holds
    // two files.
    const FileLists group{0, 2, twoOld, 2, twoNew};
    ASSERT_EQ(KolvaneBuildCompareFiles(Handle, nullptr, u"G1", &group, u"GRP", KOLVANE_NONE,
                                       KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0),
              0);
    ASSERT_EQ(KolvaneBuildWriteHeader(Handle, u"G2", 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
              0);
    const FNCHAR* oneOld[] = {u"V2\\A.BIN"};
    const FNCHAR* oneNew[] = {u"V3\\A.BIN"};
    const FileLists single{0, 1, oneOld, 1, oneNew};
    ASSERT_EQ(KolvaneBuildCompareFiles(Handle, nullptr, u"G2", &single, u"GRP", KOLVANE_NONE,
                                       KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0),
              0);
    // G1 leaves two files under the name GRP, and G2 starts from one. Both are valid patches by
    // themselves, and it is only joining them into one chain that ends the call with this error.
    EXPECT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\nIMPORT G1\r\nIMPORT G2\r\n"),
              ErrorHistoryChain);
    // Alone, the group's versions fit.
    EXPECT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\nIMPORT G1\r\n"), 0);
}

/// A header with these systems, each of base 1 but the first of `bases`.
int32_t HeaderWithSystems(u32 handle, const FNCHAR* patch, std::vector<const FNCHAR*> tags,
                          std::vector<const FNCHAR*> names, std::vector<u32> bases) {
    // The count is taken from the tags alone, so the three vectors must have the same length. They
    // are parameters held by value, which keeps the arrays alive until the export has returned.
    const SystemList systems{0, static_cast<u32>(tags.size()), tags.data(), names.data(),
                             bases.data()};
    return KolvaneBuildWriteHeader(handle, patch, 0, 0, 0, nullptr, &systems, nullptr, nullptr,
                                   nullptr);
}

int32_t CompareInSystem(u32 handle, const FNCHAR* patch, const FNCHAR* oldFile,
                        const FNCHAR* newFile, u32 system) {
    const FNCHAR* oldFiles[] = {oldFile};
    const FNCHAR* newFiles[] = {newFile};
    // A null old file gives an old count of 0, so the null in the array is not counted and the
    // entry becomes an add. There is always one new file, so this helper cannot make a delete.
    const FileLists lists{0, oldFile ? 1u : 0u, oldFiles, 1, newFiles};
    return KolvaneBuildCompareFiles(handle, nullptr, patch, &lists, nullptr, KOLVANE_NONE, system,
                                    0, nullptr, nullptr, 0, 0, 0);
}

TEST_F(HistoryTest, SystemsThatNoEntryUsesAreLeftOutAndRepeatedOnesBecomeOne) {
    WriteReleases();
    ASSERT_EQ(HeaderWithSystems(Handle, u"S1", {u"TAG"}, {u"First"}, {1}), 0);
    ASSERT_EQ(CompareInSystem(Handle, u"S1", u"V1\\A.BIN", u"V2\\A.BIN", 0), 0);
    ASSERT_EQ(CompareInSystem(Handle, u"S1", nullptr, u"V2\\D.BIN", 0), 0);
    // The same system under another name, behind one that nothing here uses.
    ASSERT_EQ(HeaderWithSystems(Handle, u"S2", {u"OTHER", u"tag"}, {u"Other", u"Second"}, {9, 1}),
              0);
    ASSERT_EQ(CompareInSystem(Handle, u"S2", u"V2\\A.BIN", u"V3\\A.BIN", 1), 0);
    struct Case {
        std::string Imports;
        std::u16string SystemName;
        std::size_t Entries;
    };
    // With D, the first patch's system is used and the second's repeats it; without, it is unused.
    for (const Case& c : {Case{"IMPORT S1\r\nIMPORT S2\r\n", u"First", 2},
                          Case{"IMPORT S1 A.BIN\r\nIMPORT S2\r\n", u"Second", 1}}) {
        SCOPED_TRACE(c.Imports);
        ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\n" + c.Imports), 0);
        const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
        ASSERT_EQ(history.Head.Systems.size(), 1u);
        EXPECT_EQ(history.Head.Systems[0].Name, c.SystemName);
        ASSERT_EQ(history.Entries.size(), c.Entries);
        for (const ap::Entry& entry : history.Entries) {
            EXPECT_TRUE(entry.HasSystem);
            // In S2 the entry pointed to index 1, behind OTHER. With OTHER left out the list has a
            // single element, so the index has to be rewritten to 0 and not copied.
            EXPECT_EQ(entry.SystemIndex, 0u);
        }
        EXPECT_EQ(EntryNamed(history, u"A.BIN")->Versions.size(), 2u);
    }
}

// The import export.

class ImportExportTest : public HistoryTest {
protected:
    int32_t Header(const FNCHAR* name) {
        return KolvaneBuildWriteHeader(Handle, name, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    }
    int32_t Compare(const FNCHAR* patch, std::vector<const FNCHAR*> oldFiles,
                    std::vector<const FNCHAR*> newFiles) {
        // An empty list of old files makes an add and an empty list of new files a delete. Neither
        // a folder nor a system is given, and each call writes one entry, even for several files.
        const FileLists lists{0, static_cast<u32>(oldFiles.size()), oldFiles.data(),
                              static_cast<u32>(newFiles.size()), newFiles.data()};
        return KolvaneBuildCompareFiles(Handle, nullptr, patch, &lists, nullptr, KOLVANE_NONE,
                                        KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0);
    }
    int32_t Import(const FNCHAR* patch, const FNCHAR* from, int32_t mode, const FNCHAR* name,
                   u32 index = 0) {
        ImportSpec spec{0, from, mode, {}};
        // Only the member of Select that belongs to the mode is set. A mode outside the three
        // known ones takes the name branch, which a test below relies on to pass such a value
        // through.
        if (mode == KOLVANE_IMPORT_BY_INDEX) {
            spec.Select.Index = index;
        } else {
            spec.Select.Name = name;
        }
        return KolvaneBuildImportPatch(Handle, patch, &spec);
    }

    /// SRC.KVN: B deleted, D added, A changed (v2 to v3), one entry each in that order.
    void WriteSource() {
        // The tests address these entries by position: 0 is B, 1 is D and 2 is A. D is compared
        // without an old file although V2 has one, so its entry is an add and not a modify.
        WriteReleases();
        ASSERT_EQ(Header(u"SRC"), 0);
        ASSERT_EQ(Compare(u"SRC", {u"V2\\B.TXT"}, {}), 0);
        ASSERT_EQ(Compare(u"SRC", {}, {u"V3\\D.BIN"}), 0);
        ASSERT_EQ(Compare(u"SRC", {u"V2\\A.BIN"}, {u"V3\\A.BIN"}), 0);
    }
};

TEST_F(ImportExportTest, APatchDrivenCallByCallApplies) {
    const Tree w1 = {{"X.TXT", RandomBytes(3000, 7)},
                     {"Y.TXT", "Y goes.\r\n"},
                     {"P.BIN", RandomBytes(1500, 8)},
                     {"Q.BIN", RandomBytes(1800, 9)}};
    Tree w2 = w1;
    w2.erase("Y.TXT");
    w2["X.TXT"].replace(200, 5, "fives");
    w2["P.BIN"] += "grown";
    w2["Q.BIN"][7] = 'q';
    w2["Z.TXT"] = "Z is new.\r\n";
    for (const u32 level : {900u, 600u}) {
        SCOPED_TRACE(level);
        KolvaneBuildSetPatchVersion(level);
        WriteSource();
        WriteTree("W1", w1);
        WriteTree("W2", w2);
        ASSERT_EQ(Header(u"DRIVEN"), 0);
        // The setting is changed back after the header has been written. In the pass with 600 the
        // later calls must go by the level in the file, which is why the patch is still expected
        // to read 600 at the end.
        KolvaneBuildSetPatchVersion(900);
        WriteWholeFile("TEMP.DAT", "only while the patch runs");
        EXPECT_EQ(Compare(u"DRIVEN", {u"W1\\X.TXT"}, {u"W2\\X.TXT"}), 0);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_FILE_NAME, u"a.bin"), 0);
        EXPECT_EQ(Compare(u"DRIVEN", {u"W1\\Y.TXT"}, {}), 0);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), 0);
        EXPECT_EQ(KolvaneBuildTempFile(Handle, u"DRIVEN", u"TEMP.DAT"), 0);
        EXPECT_EQ(Compare(u"DRIVEN", {}, {u"W2\\Z.TXT"}), 0);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_ENTRY_NAME, u"D.BIN"), 0);
        EXPECT_EQ(Compare(u"DRIVEN", {u"W1\\P.BIN", u"W1\\Q.BIN"}, {u"W2\\P.BIN", u"W2\\Q.BIN"}),
                  0);
        const std::string bytes = ReadWholeFile("DRIVEN.KVN");
        const ap::Patch patch = ap::ReadPatch(bytes);
        EXPECT_EQ(patch.Head.Version, level);
        // Four compares, three imports and the temporary file make seven entries before the last
        // compare of P and Q adds the eighth; the two files there share one entry. The temporary
        // file sits at position 4, which moves Z to 5 and the imported D to 6.
        EXPECT_EQ(patch.Head.EntryCount, 8u);
        Tree before = releases_[1];
        // D.BIN is taken out because the imported entry adds it as a new file. TEMP.DAT appears in
        // neither tree, so it must not be left behind by the patch.
        before.erase("D.BIN");
        before.insert(w1.begin(), w1.end());
        Tree after = releases_[2];
        after.insert(w2.begin(), w2.end());
        EXPECT_EQ(ap::ApplyPatch(bytes, ap::UpperCasePaths(before)), ap::UpperCasePaths(after));
        // An imported entry is its source's, byte for byte.
        const ap::Patch source = ap::ReadPatch(ReadWholeFile("SRC.KVN"));
        ASSERT_EQ(patch.Entries.size(), 8u);
        ExpectSameContent(patch.Entries[1].Content, source.Entries[2].Content, "A.BIN");
        ExpectSameContent(patch.Entries[3].Content, source.Entries[0].Content, "B.TXT");
        ExpectSameContent(patch.Entries[6].Content, source.Entries[1].Content, "D.BIN");
    }
}

TEST_F(ImportExportTest, AnEntryKeepsItsFolderAndAFolderOutsideTheListIsRefused) {
    WriteReleases();
    const FNCHAR* folders[] = {u"SUB"};
    const DirectoryNameList list{0, 1, folders};
    const FNCHAR* tags[] = {u"TAG"};
    const FNCHAR* names[] = {u"Name"};
    u32 bases[] = {1};
    const SystemList systems{0, 1, tags, names, bases};
    ASSERT_EQ(KolvaneBuildWriteHeader(Handle, u"DIRS", 0, 0, 0, nullptr, &systems, &list, nullptr,
                                      nullptr),
              0);
    const FNCHAR* added[] = {u"V2\\D.BIN"};
    const FileLists lists{0, 0, nullptr, 1, added};
    ASSERT_EQ(KolvaneBuildCompareFiles(Handle, nullptr, u"DIRS", &lists, nullptr, 0, 0, 0, nullptr,
                                       nullptr, 0, 0, 0),
              0);
    ASSERT_EQ(KolvaneBuildWriteHeader(Handle, u"TARGET", 0, 0, 0, nullptr, nullptr, &list, nullptr,
                                      nullptr),
              0);
    // These are the bytes with a header and no entries. They are kept to set the target back
    // further down and to show that the refused import wrote nothing.
    const std::string empty = ReadWholeFile("TARGET.KVN");
    ASSERT_EQ(Import(u"TARGET", u"DIRS.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), 0);
    const std::string bytes = ReadWholeFile("TARGET.KVN");
    const ap::Patch patch = ap::ReadPatch(bytes);
    ASSERT_EQ(patch.Entries.size(), 1u);
    EXPECT_TRUE(patch.Entries[0].HasDirId);
    EXPECT_EQ(patch.Entries[0].DirId, 0u);
    // The target has no systems, so the entry names none.
    EXPECT_TRUE(patch.Entries[0].HasSystem);
    EXPECT_EQ(patch.Entries[0].SystemIndex, 0xFFFFu);
    EXPECT_EQ(ap::ApplyPatch(bytes, {}), (Tree{{"SUB/D.BIN", releases_[1].at("D.BIN")}}));
    // Such an entry may be imported again; it still names no system, and its folder is found.
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT AGAIN\r\nNODOCFILE\r\nIMPORT TARGET\r\n"), 0);
    const std::string again = ReadWholeFile("AGAIN.KVN");
    EXPECT_TRUE(ap::ReadPatch(again).Head.Systems.empty());
    EXPECT_EQ(ap::ApplyPatch(again, {}), (Tree{{"SUB/D.BIN", releases_[1].at("D.BIN")}}));

    // The same entry with a directory id that its file's list does not have.
    std::string source = ReadWholeFile("DIRS.KVN");
    const ap::Patch dirs = ap::ReadPatch(source);
    std::size_t at = dirs.Head.Length + 2;  // past the entry's type and flags
    at += 2;                                // its behaviour word, which announces the id
    if (dirs.Entries[0].Flags & 0x800) {
        at += 2;
    }
    // The position is the header's length plus 4, or plus 6 when the flag adds another word. The
    // id of the first folder is 0, so a zero byte is expected here before it is overwritten. The
    // list has one folder, which puts the changed id out of range.
    ASSERT_EQ(source[at], '\0');
    source[at] = 5;
    WriteWholeFile("BADDIR.KVN", source);
    WriteWholeFile("TARGET.KVN", empty);
    EXPECT_EQ(Import(u"TARGET", u"BADDIR.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0),
              ErrorFatalWarnings);
    WarningRecord warning{sizeof warning, 0, nullptr};
    KolvaneBuildGetWarning(Handle, &warning);
    EXPECT_EQ(warning.Number, 21u);
    EXPECT_EQ(ReadWholeFile("TARGET.KVN"), empty);
}

TEST_F(ImportExportTest, EachModeSelectsItsEntry) {
    WriteSource();
    const ap::Patch source = ap::ReadPatch(ReadWholeFile("SRC.KVN"));
    struct Case {
        int32_t Mode;
        const FNCHAR* Name;
        u32 Index;
        std::size_t Expected;
    };
    for (const Case& c : {Case{KOLVANE_IMPORT_BY_ENTRY_NAME, u"d.bin", 0, 1},
                          Case{KOLVANE_IMPORT_BY_FILE_NAME, u"B.TXT", 0, 0},
                          Case{KOLVANE_IMPORT_BY_INDEX, nullptr, 2, 2}}) {
        SCOPED_TRACE(c.Mode);
        // Writing the header again starts ONE afresh, so each case ends with exactly one entry.
        // The lower-case d.bin finding D.BIN shows that the search by entry name ignores case.
        ASSERT_EQ(Header(u"ONE"), 0);
        ASSERT_EQ(Import(u"ONE", u"SRC.KVN", c.Mode, c.Name, c.Index), 0);
        const ap::Patch one = ap::ReadPatch(ReadWholeFile("ONE.KVN"));
        ASSERT_EQ(one.Entries.size(), 1u);
        EXPECT_EQ(one.Entries[0].Type, source.Entries[c.Expected].Type);
        EXPECT_EQ(one.Entries[0].Name, source.Entries[c.Expected].Name);
        ExpectSameContent(one.Entries[0].Content, source.Entries[c.Expected].Content, "entry");
    }
}

TEST_F(ImportExportTest, AnyProblemWithTheEarlierPatchFailsTheCallAndLeavesTheTargetAsItWas) {
    WriteSource();
    ASSERT_EQ(Header(u"TARGET"), 0);
    ASSERT_EQ(Import(u"TARGET", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), 0);
    const std::string before = ReadWholeFile("TARGET.KVN");
    const std::string source = ReadWholeFile("SRC.KVN");
    // Cut inside the last entry's data, and a history patch.
    WriteWholeFile("CUT.KVN", source.substr(0, source.size() - 20));
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\nIMPORT SRC\r\n"), 0);
    struct Case {
        const FNCHAR* From;
        int32_t Mode;
        const FNCHAR* Name;
        u32 Index;
    };
    // Index 3 is one past the end of the three entries, and the cut file is asked for entry 2
    // because that is the one whose data is incomplete. The history is refused even for index 0.
    // The target is compared after each case, so a partial write shows up where it happened.
    for (const Case& c : {Case{u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 3},
                          Case{u"SRC.KVN", KOLVANE_IMPORT_BY_ENTRY_NAME, u"NONE.TXT", 0},
                          Case{u"MISSING.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0},
                          Case{u"CUT.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 2},
                          Case{u"HIST.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0}}) {
        SCOPED_TRACE(std::string(c.From, c.From + std::char_traits<char16_t>::length(c.From)));
        EXPECT_EQ(Import(u"TARGET", c.From, c.Mode, c.Name, c.Index), ErrorFatalWarnings);
        EXPECT_EQ(ReadWholeFile("TARGET.KVN"), before);
    }
    // Wrong arguments are told apart from a bad earlier patch: an unknown mode or a null spec
    // gives KOLVANE_INVALID, although SRC.KVN itself is fine.
    EXPECT_EQ(Import(u"TARGET", u"SRC.KVN", 3, nullptr), KOLVANE_INVALID);
    EXPECT_EQ(KolvaneBuildImportPatch(Handle, u"TARGET", nullptr), KOLVANE_INVALID);
    EXPECT_EQ(ReadWholeFile("TARGET.KVN"), before);
}

}  // namespace
}  // namespace kolvane::test
