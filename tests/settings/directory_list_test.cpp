/*
 * These tests check how directory and system records get their numbers in tables that belong to
 * the current call. Looking up a directory returns its index and appends a record only when no
 * equal one exists, while adding a system always appends here. Later steps rely on the indexes
 * handed out earlier, so the order of calls matters.
 */
#include "settings/directory_list.h"
#include "settings/systems.h"
#include "support/call_fixture.h"

namespace kolvane::test {
namespace {

using DirectoryListTest = CallFixture;

using settings::DirectoryKind;
using settings::FindOrAddDirectory;

TEST_F(DirectoryListTest, OneRecordPerNameKindAndSystem) {
    EXPECT_EQ(FindOrAddDirectory(u"Data", DirectoryKind::ADD_TO_DIR, settings::NoIndex), 0);
    // Case is ignored in the match, so this finds record 0, whose name keeps its first spelling,
    // Data. A different kind or system index makes a new record instead.
    EXPECT_EQ(FindOrAddDirectory(u"DATA", DirectoryKind::ADD_TO_DIR, settings::NoIndex), 0);
    EXPECT_EQ(FindOrAddDirectory(u"Data", DirectoryKind::ADD_WITH_FILE, settings::NoIndex), 1);
    EXPECT_EQ(FindOrAddDirectory(u"Data", DirectoryKind::ADD_TO_DIR, 0), 2);
    EXPECT_EQ(FindOrAddDirectory(u"Sub\\*.*", DirectoryKind::ADD_TO_DIR, 0), 3);
    // A refused name takes no record, so the count below stays at 4.
    EXPECT_EQ(FindOrAddDirectory(u"a|b", DirectoryKind::ADD_TO_DIR, 0), std::nullopt);
    EXPECT_EQ(settings::DirectoryCount(), 4);
    EXPECT_EQ(settings::DirectoryName(0), u"Data");
    EXPECT_EQ(settings::DirectoryName(3), u"Sub\\*.*");
}

TEST_F(DirectoryListTest, SystemRecordsAreNumberedFromZero) {
    settings::SystemRecord record;
    record.System.Tag = u"App";
    record.System.Lookup.Root = settings::KeyRoot::HKLM;
    record.System.Lookup.Args = {u"Keys\\App", u"Path", u""};
    EXPECT_EQ(settings::AddSystemRecord(record), 0);
    record.System.Tag = u"Other";
    EXPECT_EQ(settings::AddSystemRecord(record), 1);
    EXPECT_EQ(settings::SystemCount(), 2);
    EXPECT_TRUE(HasAny(settings::Call.PatchFlags, settings::PatchFlag::SYSTEMS));
    settings::SystemRecord changed = settings::LoadSystemRecord(0);
    EXPECT_EQ(changed.System.Tag, u"App");
    EXPECT_EQ(changed.System.Lookup.Args[0], u"Keys\\App");
    // The change is made to a local record and reaches the list only through StoreSystemRecord;
    // record 1 stays as it was.
    changed.System.Name = u"Named";
    settings::StoreSystemRecord(0, changed);
    EXPECT_EQ(settings::LoadSystemRecord(0).System.Name, u"Named");
    EXPECT_EQ(settings::LoadSystemRecord(1).System.Tag, u"Other");
    // Adding records selects none of them. The current one is whichever Call.SystemIndex names,
    // here the second.
    EXPECT_FALSE(settings::GetCurrentSystemRecord().has_value());
    settings::Call.SystemIndex = 1;
    EXPECT_EQ(settings::GetCurrentSystemRecord()->System.Tag, u"Other");
}

}  // namespace
}  // namespace kolvane::test
