// The fault sweep: a small command-file build and an appending call, with the n-th allocation, or
// separately the n-th file operation, made to fail, for n = 1, 2, ... until a run no longer reaches
// the fault. Each run must end with a numbered error or a correct patch, free what it took, leave
// no scratch file, no appended-to patch changed and no output of a failed build, and the next call
// must work.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/build_fixture.h"
#include "support/applier/apply.h"
#include "util/message_ids.h"

namespace kolvane::test {
namespace {

using platform::Operation;

/// What an internal error, a broken invariant, ends the call with: errors of the utility table
/// reach the host 100 above their own number.
constexpr i32 InternalErrorResult = 100 + util::ERR_INTERNAL.Number;

const Tree OldTree = {
    {"same.txt", "unchanged\r\n"},
    {"app.dat", std::string(3000, 'a') + RandomBytes(2000, 1) + std::string(500, 'z')},
    {"gone.txt", "deleted\r\n"},
    {"sub/deep.dat", RandomBytes(700, 2)},
};
const Tree NewTree = {
    {"same.txt", "unchanged\r\n"},
    {"app.dat", std::string(2900, 'a') + RandomBytes(2000, 1) + "edit" + std::string(500, 'z')},
    {"added.txt", "new file\r\n"},
    {"sub/deep.dat", RandomBytes(600, 2) + RandomBytes(100, 3)},
};

/// Which operations a sweep counts.
enum class Faults { ALLOCATIONS, FILE_OPERATIONS };

bool Counts(Faults faults, Operation operation) {
    return (operation == Operation::ALLOCATE) == (faults == Faults::ALLOCATIONS);
}

std::string Name(Faults faults) {
    return faults == Faults::ALLOCATIONS ? "allocation" : "file operation";
}

class FaultSweep : public BuildFixture {
protected:
    /// Runs `call` with the n-th counted operation failing, for n = 1, 2, ... until a run does not
    /// reach it. `check` judges the outputs of each run, and of the faultless run after it.
    void Sweep(Faults faults, const std::function<i32()>& call,
               const std::function<void(const std::string& where, i32 result)>& check) {
        const int blocks = platform::LiveBlockCount();
        const int handles = platform::OpenHandleCount();
        const std::vector<std::string> before = OtherFiles();
        for (int n = 1;; ++n) {
            const std::string where = Name(faults) + " " + std::to_string(n);
            SCOPED_TRACE(where);
            int count = 0;
            platform::Machine.Fails = [&](Operation operation) {
                return Counts(faults, operation) && ++count == n;
            };
            const i32 result = call();
            platform::Machine.Fails = nullptr;
            EXPECT_TRUE(result == KOLVANE_DONE || result == KOLVANE_WARNINGS ||
                        (result > 0 && result != InternalErrorResult))
                << result << ": " << ErrorText();
            EXPECT_EQ(platform::LiveBlockCount(), blocks);
            EXPECT_EQ(platform::OpenHandleCount(), handles);
            EXPECT_TRUE(Folder.ScratchFiles().empty());
            check(where, result);
            // Nothing but the inputs and the outputs stays in the folder.
            EXPECT_EQ(OtherFiles(), before);
            if (HasFailure()) {
                return;
            }
            if (count < n) {
                EXPECT_TRUE(result == KOLVANE_DONE || result == KOLVANE_WARNINGS) << result;
                return;
            }
            // The next call, without a fault, works.
            const i32 again = call();
            EXPECT_TRUE(again == KOLVANE_DONE || again == KOLVANE_WARNINGS)
                << again << ": " << ErrorText();
            check(where + ", then without a fault", again);
            if (HasFailure()) {
                return;
            }
        }
    }

    std::string ErrorText() const {
        const FNCHAR* text = KolvaneBuildGetErrorString(Handle);
        return text == nullptr ? ""
                               : std::string(text, text + std::char_traits<FNCHAR>::length(text));
    }

    /// The name under which the patch stands, in whichever case the system gave it.
    static std::string PatchFile() {
        for (const auto& [name, contents] : ReadTree(".")) {
            if (IsPatch(name)) {
                return name;
            }
        }
        return {};
    }

    static bool IsPatch(const std::string& name) {
        return applier::UpperCasePaths({{name, ""}}).begin()->first == "UPDATE.KVN";
    }

    /// The names of the files in the folder, but for the outputs.
    static std::vector<std::string> OtherFiles() {
        std::vector<std::string> names;
        for (const auto& [name, contents] : ReadTree(".")) {
            if (!IsOutput(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    /// The patch and the documentation file, as far as they stand in the folder.
    static std::vector<std::string> Outputs() {
        std::vector<std::string> names;
        for (const auto& [name, contents] : ReadTree(".")) {
            if (IsOutput(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    static bool IsOutput(const std::string& name) {
        const std::string upper = applier::UpperCasePaths({{name, ""}}).begin()->first;
        return upper == "UPDATE.KVN" || upper == "UPDATE.KVD";
    }

    static std::vector<std::string> Names(const Tree& tree) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : tree) {
            names.push_back(name);
        }
        return names;
    }

    /// That the patch turns `from` into `to`.
    static void ExpectCorrectPatch(const std::string& where, const Tree& from, const Tree& to) {
        const std::string patch = PatchFile();
        ASSERT_FALSE(patch.empty()) << where;
        try {
            const Tree applied =
                applier::UpperCasePaths(applier::ApplyPatch(ReadWholeFile(patch), from));
            const Tree expected = applier::UpperCasePaths(to);
            EXPECT_EQ(Names(applied), Names(expected)) << where;
            for (const auto& [name, bytes] : expected) {
                EXPECT_TRUE(applied.contains(name) && applied.at(name) == bytes)
                    << where << ": " << name;
            }
        } catch (const applier::FormatError& error) {
            ADD_FAILURE() << where << ": " << error.what();
        }
    }
};

TEST_F(FaultSweep, ACommandFileBuildEndsWithAnErrorOrACorrectPatch) {
    WriteTree("old", OldTree);
    WriteTree("new", NewTree);
    WriteWholeFile("make.txt",
                   "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT update\r\nLONGNAMES\r\n"
                   "TESTPATCHES\r\nFILE *\r\n");
    for (const Faults faults : {Faults::ALLOCATIONS, Faults::FILE_OPERATIONS}) {
        Sweep(
            faults,
            [&] {
                for (const std::string& output : Outputs()) {
                    std::remove(output.c_str());
                }
                return KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, u"make.txt");
            },
            [&](const std::string& where, i32 result) {
                // A failed build leaves no output that could be taken for its patch.
                if (result > 0) {
                    EXPECT_EQ(Outputs(), std::vector<std::string>{}) << where;
                } else {
                    ExpectCorrectPatch(where, OldTree, NewTree);
                }
            });
    }
}

TEST_F(FaultSweep, AFailedHeaderLeavesNoPatch) {
    for (const Faults faults : {Faults::ALLOCATIONS, Faults::FILE_OPERATIONS}) {
        Sweep(
            faults,
            [&] {
                std::remove(PatchFile().c_str());
                return KolvaneBuildWriteHeader(Handle, u"update", KOLVANE_HEADER_UNICODE,
                                               KOLVANE_PLATFORM_LONG_NAMES, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
            },
            [&](const std::string& where, i32 result) {
                if (result > 0) {
                    EXPECT_EQ(Outputs(), std::vector<std::string>{}) << where;
                } else {
                    ExpectCorrectPatch(where, {}, {});
                }
            });
    }
}

TEST_F(FaultSweep, AFailedAppendingCallLeavesThePatchAsItWas) {
    WriteTree("old", OldTree);
    WriteTree("new", NewTree);
    ASSERT_EQ(KolvaneBuildWriteHeader(Handle, u"update", KOLVANE_HEADER_UNICODE,
                                      KOLVANE_PLATFORM_LONG_NAMES, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
              KOLVANE_DONE);
    const std::string patch = PatchFile();
    ASSERT_FALSE(patch.empty());
    const std::string header = ReadWholeFile(patch);
    const FNCHAR* oldNames[] = {u"old\\app.dat"};
    const FNCHAR* newNames[] = {u"new\\app.dat"};
    const FileLists files{0, 1, oldNames, 1, newNames};
    for (const Faults faults : {Faults::ALLOCATIONS, Faults::FILE_OPERATIONS}) {
        Sweep(
            faults,
            [&] {
                WriteWholeFile(patch, header);
                return KolvaneBuildCompareFiles(Handle, nullptr, u"update", &files, u"app.dat",
                                                KOLVANE_NONE, KOLVANE_NONE, 0, nullptr, nullptr, 0,
                                                0, 1);
            },
            [&](const std::string& where, i32 result) {
                if (result > 0) {
                    const std::string now = ReadWholeFile(patch);
                    EXPECT_TRUE(now == header) << where << ": " << now.size() << " bytes";
                    return;
                }
                Tree fresh = OldTree;
                fresh["app.dat"] = NewTree.at("app.dat");
                ExpectCorrectPatch(where, OldTree, fresh);
            });
    }
}

}  // namespace
}  // namespace kolvane::test
