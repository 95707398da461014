#include "language/command_file.h"

#include <gtest/gtest.h>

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

TEST_F(CommandFile, EndsWithTheErrorsOfTheRun) {
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nBEGINFILE\nADD a.txt\n"), 31);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nNOPATCHFILE\nNODOCFILE\nFILE *\n"), 13);
    EXPECT_EQ(Build("OLDDIR old\nNEWDIR new\nDOBEFORE x\nFILE *\n"), 4);
    EXPECT_EQ(test::ErrorOf([] { BuildFromCommandFile(u"missing.txt"); }), 2);
}

}  // namespace
}  // namespace kolvane::language
