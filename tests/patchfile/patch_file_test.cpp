// The patch file of a call: created with its header, appended to, closed with its totals, put back
// when a call fails, and never reported written when a write, seek or close failed.
#include <gmock/gmock.h>

#include "patchfile/patch_file.h"
#include "patchfile/patch_samples.h"
#include "platform/posix/simulation.h"
#include "support/applier/decompressor.h"

namespace kolvane::patchfile::test {
namespace {

class PatchFileTest : public CallFixture {
protected:
    PatchFileTest() { settings::Call.PatchName = u"OUT"; }
    ~PatchFileTest() override { platform::Machine = {}; }

    /// An add entry of one file whose data is `contents`, written and counted.
    static u32 AddEntry(const std::string& name, const std::string& contents) {
        PatchEntryRecord entry;
        entry.Type = EntryType::PATCH_ADD;
        entry.EntryFlags = EntryFlag::BYTE_CHECKSUMS | EntryFlag::INPUT_STRINGS |
                           (settings::Call.Compress ? 0 : EntryFlag::RAW_DATA);
        entry.Body.FileItems[settings::NEW] = {{.Name = name,
                                                .Size = static_cast<u32>(contents.size()),
                                                .LongName = FNString(name.begin(), name.end())}};
        util::Stream& file = OpenPatchFile();
        const u32 size = WriteEntryWithData(file, entry, [&](DataStream& stream) {
            // In uneven pieces, as the writers hand them over.
            for (std::size_t at = 0; at < contents.size(); at += 1000) {
                WritePatchStream(stream, AsBytes(std::string_view(contents).substr(at, 1000)));
            }
        });
        CountPatchEntry(settings::Call.Totals, entry);
        return size;
    }

    static applier::Patch ReadOut() { return applier::ReadPatch(ReadWholeFile("OUT.KVN")); }
};

TEST_F(PatchFileTest, ThePathGetsAnExtensionAndMayBeMadeUnique) {
    const struct {
        FNStringView Name;
        FNStringView Path;
    } cases[] = {
        {u"OUT", u"OUT.KVN"}, {u"OUT.BIN", u"OUT.BIN"}, {u"A.DIR\\OUT", u"A.DIR\\OUT.KVN"}};
    for (const auto& c : cases) {
        settings::Call.PatchName = c.Name;
        EXPECT_EQ(PatchPath(), c.Path);
    }
    settings::Call.PatchName = u"OUT";
    WriteWholeFile("OUT.KVN", "taken");
    settings::Call.UniqueOutputName = true;
    AddEntry("A.TXT", "a");
    ClosePatchFile();
    EXPECT_EQ(ReadWholeFile("OUT.KVN"), "taken");
    const FNString unique = settings::Call.PatchName;
    ASSERT_EQ(unique.size(), 12u);
    const std::string name(unique.begin(), unique.end());
    EXPECT_EQ(name.substr(0, 5), "patch");
    EXPECT_EQ(applier::ReadPatch(ReadWholeFile(name)).Entries.size(), 1u);
}

TEST_F(PatchFileTest, EntriesCarryTheirDataRawOrCompressed) {
    const std::string text = RandomBytes(20000, 5) + std::string(30000, 'z');
    settings::Call.Compress = false;
    const u32 rawSize = AddEntry("RAW.BIN", text);
    settings::Call.Compress = true;
    const u32 squeezedSize = AddEntry("SQUEEZED.BIN", text);
    ClosePatchFile();
    EXPECT_FALSE(IsPatchFileOpen());

    const applier::Patch patch = ReadOut();
    EXPECT_EQ(patch.Head.EntryCount, 2u);
    EXPECT_EQ(patch.Head.SumEntryAmount, 2 * text.size());
    EXPECT_EQ(patch.Head.MaxEntryAmount, text.size());
    ASSERT_EQ(patch.Entries.size(), 2u);
    const applier::Body& raw = patch.Entries[0].Content;
    EXPECT_EQ(raw.DataLength, text.size());
    EXPECT_EQ(raw.Data, text);
    // Each size is that of the entry with its data, so together with the header and the end
    // marker they make the file.
    EXPECT_EQ(patch.Head.Length + rawSize + squeezedSize + 2, ReadWholeFile("OUT.KVN").size());
    const applier::Body& squeezed = patch.Entries[1].Content;
    EXPECT_EQ(squeezed.DataLength, text.size());
    EXPECT_LT(squeezed.StoredLength, text.size());
    EXPECT_EQ(applier::Decompress(squeezed.Data), text);
}

TEST_F(PatchFileTest, AppendingKeepsWhatIsThereAndCountsOn) {
    settings::Call.PackedStrings = true;
    AddEntry("FIRST.TXT", "one");
    ClosePatchFile();
    const std::string before = ReadWholeFile("OUT.KVN");

    // The next call takes the file's forms, whatever its own options say.
    EndCall();
    BeginCall();
    settings::Call.PatchName = u"OUT";
    settings::Call.PackedStrings = false;
    const PatchFileHeader header = OpenPatchForAppending();
    EXPECT_EQ(header.Totals.EntryCount, 1u);
    EXPECT_TRUE(settings::Call.PackedStrings);
    AddEntry("SECOND.TXT", "second");
    ClosePatchFile();

    const std::string after = ReadWholeFile("OUT.KVN");
    const applier::Patch patch = ReadOut();
    EXPECT_EQ(patch.Head.EntryCount, 2u);
    EXPECT_EQ(patch.Head.SumEntryAmount, 9u);
    ASSERT_EQ(patch.Entries.size(), 2u);
    EXPECT_EQ(patch.Entries[1].Content.Items[1][0].Name, "SECOND.TXT");
    // Only the totals changed in what was there.
    const std::size_t totals =
        TotalsOffsetsOf(900, settings::PatchFlag::EXT_FLAGS, 0).MaxEntryAmount;
    EXPECT_EQ(after.substr(0, totals), before.substr(0, totals));
    EXPECT_EQ(after.substr(patch.Head.Length, before.size() - 2 - patch.Head.Length),
              before.substr(patch.Head.Length, before.size() - 2 - patch.Head.Length));
}

TEST_F(PatchFileTest, AFailedAppendingCallPutsThePatchBack) {
    AddEntry("FIRST.TXT", "one");
    ClosePatchFile();
    const std::string before = ReadWholeFile("OUT.KVN");
    EndCall();
    BeginCall();
    settings::Call.PatchName = u"OUT";
    OpenPatchForAppending();
    AddEntry("SECOND.TXT", "second");
    // The call fails here: its clean-up runs.
    EndCall();
    EXPECT_EQ(ReadWholeFile("OUT.KVN"), before);
    BeginCall();
}

TEST_F(PatchFileTest, APatchWithoutItsEndMarkerIsNotAppendedTo) {
    AddEntry("FIRST.TXT", "one");
    ClosePatchFile();
    const std::string whole = ReadWholeFile("OUT.KVN");
    WriteWholeFile("OUT.KVN", whole.substr(0, whole.size() - 1));
    EXPECT_EQ(ErrorOf([] { OpenPatchForAppending(); }), 21);
}

TEST_F(PatchFileTest, AnyFailedWriteSeekOrCloseIsError16) {
    for (const platform::Operation failing :
         {platform::Operation::WRITE, platform::Operation::SEEK, platform::Operation::CLOSE}) {
        bool passed = false;
        for (int n = 1; !passed; ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 100);
            EndCall();
            BeginCall();
            settings::Call.PatchName = u"OUT";
            int count = 0;
            platform::Machine.Fails = [&](platform::Operation op) {
                return op == failing && ++count == n;
            };
            const int error = ErrorOf([] {
                AddEntry("A.TXT", std::string(10000, 'a'));
                AddEntry("B.TXT", "b");
                ClosePatchFile();
            });
            platform::Machine = {};
            passed = count < n;
            EXPECT_EQ(error, passed ? 0 : 16);
        }
    }
    EXPECT_EQ(ReadOut().Entries.size(), 2u);
}

}  // namespace
}  // namespace kolvane::patchfile::test
