#include "language/command_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fileset/actions.h"
#include "fileset/data_sets.h"
#include "output/data_sets.h"
#include "platform/posix/simulation.h"
#include "support/call_fixture.h"

namespace kolvane::language {
namespace {

class CommandFile : public test::CallFixture {
protected:
    CommandFile() {
        test::WriteTree("old", {{"a.txt", "version one"}, {"b.txt", "same"}});
        test::WriteTree("new", {{"a.txt", "version two"}, {"b.txt", "same"}});
        StartCall();
    }

    static void StartCall() {
        fileset::CreateDataSets();
        output::CreateDataSets();
    }

    /// The error with which a build of `commands` ends, in a call of its own.
    int Build(const std::string& commands) {
        EndCall();
        BeginCall();
        StartCall();
        test::WriteWholeFile("make.txt", commands);
        return test::ErrorOf([] { BuildFromCommandFile(u"make.txt"); });
    }
};

TEST_F(CommandFile, RefusesToReplaceAPatchThatItImports) {
    ASSERT_EQ(Build("OLDDIR old\nNEWDIR new\nOUTPUT first\nFILE *\n"), 0);
    const std::string first = test::ReadWholeFile("FIRST.KVN");
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nOUTPUT first\nIMPORT first\n"), 15);
    EXPECT_EQ(test::ReadWholeFile("FIRST.KVN"), first);
    // Under another name the same import is fine.
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nOUTPUT second\nIMPORT first\n"), 0);
    EXPECT_TRUE(test::FileExists("SECOND.KVN"));
}

TEST_F(CommandFile, AFailedWriteOfTheDocumentationFileEndsTheBuild) {
    platform::Machine.Fails = [](platform::Operation operation) {
        return operation == platform::Operation::WRITE;
    };
    const ScopeGuard restore([] { platform::Machine = {}; });
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nNOPATCHFILE\nFILE *\n"), 18);
}

/// A file of this size, which takes no room on disk.
void WriteSparseFile(const std::string& path, std::uintmax_t size) {
    test::WriteWholeFile(path, "");
    std::filesystem::resize_file(path, size);
}

TEST_F(CommandFile, RefusesFilesThatPositionsInAPatchCannotReach) {
    constexpr std::uintmax_t twoGiB = std::uintmax_t{2} << 30;
    WriteSparseFile("new/big.bin", twoGiB);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nFILE *\n"), 24);
    // A file that is only ignored does no harm.
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nIGNORE big.bin\nFILE *\n"), 0);
    std::filesystem::remove("new/big.bin");
    // Nor may the files of one entry add up to that.
    WriteSparseFile("new/half1.bin", twoGiB / 2);
    WriteSparseFile("new/half2.bin", twoGiB / 2);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nBEGINFILE\nGROUP\nADD half1.bin, half2.bin\n"
                    "ENDFILE\nFILE *\n"),
              24);
}

/// The names of the actions of the build just run, in their order.
std::vector<FNString> ActionNames() {
    std::vector<FNString> names;
    for (fileset::ActionPos position = fileset::ActionHead(); position != swapix::SXNone;) {
        const fileset::ActionEntry action = fileset::LoadAction(position);
        names.emplace_back(action.Name);
        position = action.Next;
    }
    return names;
}

TEST_F(CommandFile, ABlocksSettingsEndWithTheBlock) {
    test::WriteTree("old", {{"sub/x.txt", "one"}, {"sub/y.txt", "one"}});
    test::WriteTree("new", {{"sub/x.txt", "two"}, {"sub/y.txt", "two"}});
    ASSERT_EQ(Build("OLDDIR old /S\nNEWDIR new /S\nBEGINFILE\nINPLACE\nFILE x.txt\nENDFILE\n"
                    "FILE y.txt\n"),
              0);
    // INPLACE names the block's entry by its path, and no entry after the block.
    EXPECT_EQ(ActionNames(), (std::vector<FNString>{u"sub\\x.txt", u"y.txt"}));
}

TEST_F(CommandFile, EndsWithTheErrorsOfTheRun) {
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nBEGINFILE\nADD a.txt\n"), 31);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nNOPATCHFILE\nNODOCFILE\nFILE *\n"), 13);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nDOBEFORE x\nFILE *\n"), 4);
    EXPECT_EQ(test::ErrorOf([] { BuildFromCommandFile(u"missing.txt"); }), 2);
}

}  // namespace
}  // namespace kolvane::language
