// The faults that the file-set model mends, each shown on the smallest case that had it.
#include "fileset/claims.h"
#include "fileset/matching.h"
#include "fileset_fixture.h"

namespace kolvane::test {
namespace {

using FaultsTest = FileSetFixture;

util::FoundFileRecord Found(const char* shortName, std::u16string_view longName) {
    util::FoundFileRecord record;
    std::string_view(shortName).copy(record.Name, sizeof record.Name - 1);
    std::copy(longName.begin(), longName.end(), record.LongName);
    record.Size = 1;
    return record;
}

fileset::ExistingPos MakeRoot(const char* folder, settings::Side side) {
    std::filesystem::create_directories(folder);
    return fileset::AddExistingRoot(util::FNfullpath(Wide(folder)).value(), side,
                                    settings::NoIndex);
}

// A long name and an 8.3 name of one file can match patterns that share no name.
TEST_F(FaultsTest, PatternsThatMatchByDifferentNamesAreUndecided) {
    MakeRoot("old", settings::OLD);
    const fileset::ExistingPos root = MakeRoot("new", settings::NEW);
    fileset::AddExistingEntry(Found("INDEX~1.HTM", u"index.html"), root, settings::NEW, false);
    const int error = ErrorOf([] { Run("FILE *.html\nIGNORE *.htm"); });
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Warnings, std::vector<int>{1});
    EXPECT_EQ(Actions(), std::vector<std::string>{"COMPARE index.html  > index.html"});
}

// A match count of 65536 wrapped to "no files found"; a side of that many files cannot be stored.
TEST_F(FaultsTest, CountsDoNotWrap) {
    MakeRoot("old", settings::OLD);
    const fileset::ExistingPos root = MakeRoot("new", settings::NEW);
    constexpr int files = 0x10000;
    for (int i = 0; i < files; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        fileset::AddExistingEntry(Found(name.c_str(), Wide(name)), root, settings::NEW, false);
    }
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    fileset::ClaimedFiles group;
    const std::vector<FNString> specs = {u"*.DAT"};
    fileset::ProcessAddList(specs, &group);
    EXPECT_EQ(Warnings, std::vector<int>{});
    EXPECT_EQ(ErrorOf([&] { fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, group); }),
              41);
}

TEST_F(FaultsTest, TooManyDirectoriesEndTheCall) {
    constexpr u32 limit = 0xFFFF;
    const int error = ErrorOf([] {
        for (u32 i = 0; i < limit; ++i) {
            const auto id = settings::FindOrAddDirectory(Wide("D" + std::to_string(i)),
                                                         settings::DirectoryKind::ADD_TO_DIR,
                                                         settings::NoIndex);
            ASSERT_EQ(id, i);
        }
    });
    ASSERT_EQ(error, 0);
    EXPECT_EQ(settings::DirectoryCount(), limit);
    EXPECT_EQ(
        settings::FindOrAddDirectory(u"d7", settings::DirectoryKind::ADD_TO_DIR, settings::NoIndex),
        7);
    EXPECT_EQ(ErrorOf([] {
                  settings::FindOrAddDirectory(u"ONE MORE", settings::DirectoryKind::ADD_TO_DIR,
                                               settings::NoIndex);
              }),
              41);
}

// Directories derived for one action, and the mask stored with them, went on to the next.
TEST_F(FaultsTest, EachActionHasOnlyItsOwnDirectory) {
    Scan({{"SUB/A.DAT", "a"}, {"B.DAT", "b"}}, {});
    settings::Block.InsideFileBlock = true;
    settings::Block.EntryBehaviour.Set(settings::BehaviourBit::BACKUP,
                                       settings::BehaviourBit::BACKUP);
    const settings::BehaviourOverride before = settings::Block.EntryBehaviour;
    Run("DELETE SUB\\A.DAT\nDELETE B.DAT");
    const fileset::ActionEntry first = fileset::LoadAction(fileset::ActionHead());
    const fileset::ActionEntry second = fileset::LoadAction(first.Next);
    EXPECT_EQ(settings::DirectoryName(first.DirId), u"SUB");
    EXPECT_EQ(settings::DirectoryKindOf(first.Behaviour), settings::DirectoryKind::ADD_TO_DIR);
    EXPECT_EQ(second.DirId, settings::NoIndex);
    EXPECT_EQ(second.DirIdLong, settings::NoIndex);
    EXPECT_FALSE(HasAny(second.ActionFlags, fileset::ActionFlag::DIRECTORY));
    EXPECT_EQ(settings::DirectoryKindOf(second.Behaviour), settings::DirectoryKind::NONE);
    EXPECT_TRUE(HasAny(second.Behaviour, settings::BehaviourBit::BACKUP));
    EXPECT_EQ(settings::Block.EntryBehaviour.Mask, before.Mask);
    EXPECT_EQ(settings::Block.EntryBehaviour.Values, before.Values);
    EXPECT_TRUE(HasAny(settings::Call.PatchFlags, settings::PatchFlag::DIRECTORIES));
}

// A new file in a folder names a directory only when it is named by its path.
TEST_F(FaultsTest, NewFilesNameADirectoryOnlyByPath) {
    Scan({}, {{"SUB/A.DAT", "a"}});
    Run("ADD SUB\\A.DAT");
    EXPECT_EQ(fileset::LoadAction(fileset::ActionHead()).DirId, settings::NoIndex);
    EXPECT_EQ(settings::DirectoryCount(), 0u);
}

}  // namespace
}  // namespace kolvane::test
