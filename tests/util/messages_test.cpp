/*
 * Follows warnings, errors, status texts and log lines from their message numbers to the host's
 * dispatcher, the error file and the logs. The fixture installs Record as dispatcher; it copies
 * each report into Reports and answers "stop" for the one at StopAt. Errors and stops leave the
 * called function as a FatalExit, which ErrorOf turns back into a number. These stores, Messages,
 * ErrorFile and DebugHook are shared by the tests, so the fixture sets them up and clears them
 * around each one.
 */
#include "util/messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sandbox.h"
#include "util/file_system.h"

namespace kolvane::util {
namespace {

// Holds copies, because a dispatcher datum is a view or pointer that need not stay valid after the
// callback returns.
struct Report {
    DispatcherCode Code;
    std::string Text;  ///< narrow, or the wide text narrowed
    u32 Number = 0;    ///< of a warning or of the progress
    u32 Size = 0;      ///< of a warning record
};

class MessagesTest : public ::testing::Test {
protected:
    MessagesTest() {
        Reports.clear();
        StopAt = -1;
        // Replacing the whole structure also resets the marks an earlier test may have left, such
        // as FatalWarning and SuppressWarnings.
        Messages = {.Dispatcher = Record};
        SetFileApiMode(CodePage::OEM);
    }
    ~MessagesTest() override {
        // Closed here because the sandbox with the file in it goes away after this body, when the
        // members are destroyed.
        ErrorFile.Close();
        ErrorFile = {};
        Messages = {};
        DebugHook = nullptr;
    }

    /// The number with which `body` ended the call; 0 when it returned.
    template <typename Body>
    static int ErrorOf(Body&& body) {
        // Other exceptions pass through and make the test fail, so 0 stands for a normal return.
        try {
            body();
        } catch (const FatalExit& exit) {
            return exit.ErrorNumber;
        }
        return 0;
    }

    static inline std::vector<Report> Reports;
    /// The index of the report to which the host answers "stop"; -1 for none.
    static inline int StopAt = -1;
    test::Sandbox Folder;

private:
    static Answer Record(DispatcherCode code, const DispatcherDatum& datum) {
        Report report{code, {}};
        // Sorts the datum by its type. One that matches no branch leaves the text empty and the
        // number 0, and the report is still recorded by its code.
        if (const auto* text = std::get_if<std::string_view>(&datum)) {
            report.Text = *text;
        } else if (const auto* wide = std::get_if<const FNCHAR*>(&datum)) {
            report.Text = FNtoNarrow(*wide);
        } else if (const auto* record = std::get_if<WarningRecord*>(&datum)) {
            report.Text = FNtoNarrow((*record)->Text);
            report.Number = (*record)->Number;
            report.Size = (*record)->Size;
        } else if (const auto* number = std::get_if<u32>(&datum)) {
            report.Number = *number;
        }
        Reports.push_back(report);
        // The report is stored before the answer is chosen, so a stopped report also appears in
        // the list. Its index is the new size less one, which a StopAt of -1 cannot equal.
        return static_cast<int>(Reports.size()) - 1 == StopAt ? Answer::STOP : Answer::GO_ON;
    }
};

constexpr std::string_view AddedText =
    "ADDING file 'a.txt'\n    even though file exists in Old Directory.\n";

TEST_F(MessagesTest, AWarningReachesTheHostWithItsHeader) {
    PrintWarning(WARN_ADDED_FILE_IS_OLD, {"a.txt"});
    // The narrow and the wide form of the argument have to give the same text; the two headers
    // differ just by "(fatal)".
    PrintFatalWarning(WARN_ADDED_FILE_IS_OLD, {FNStringView(u"a.txt")});
    ASSERT_EQ(Reports.size(), 2U);
    for (const Report& report : Reports) {
        EXPECT_EQ(report.Code, DispatcherCode::WARNING);
        EXPECT_EQ(report.Number, 8U);
        // The size is 16 for both records although their texts differ in length, so it does not
        // count the characters of the text.
        EXPECT_EQ(report.Size, 16U);
    }
    EXPECT_EQ(Reports[0].Text, "\nwarning wmk0008: " + std::string(AddedText));
    EXPECT_EQ(Reports[1].Text, "\nwarning (fatal) wmk0008: " + std::string(AddedText));
    // Set by the fatal warning; this is what makes a later CheckFatalWarnings end the call.
    EXPECT_TRUE(Messages.FatalWarning);
}

TEST_F(MessagesTest, WarningNumbersKeepTheirDigitsAndSign) {
    PrintWarning(Warning{12345, MSG_WORD_FATAL});
    // The record holds the number unsigned, so -2 arrives as 0xFFFFFFFE, while the printed header
    // keeps the sign and pads to four digits.
    PrintWarning(Warning{-2, MSG_WORD_FATAL});
    PrintWarning(Warning{7, MSG_WORD_ERROR});
    ASSERT_EQ(Reports.size(), 3U);
    EXPECT_EQ(Reports[0].Text, "\nwarning wmk12345: fatal");
    EXPECT_EQ(Reports[1].Number, 0xFFFFFFFEU);
    EXPECT_EQ(Reports[1].Text, "\nwarning wmk-0002: fatal");
    // The prefix goes with the message and not with the number: this text brings "wut", the one
    // above "wmk".
    EXPECT_EQ(Reports[2].Text, "\nwarning wut0007: error");
    EXPECT_FALSE(Messages.FatalWarning);
}

TEST_F(MessagesTest, NoWarningsSilencesAllButFatalOnes) {
    Messages.SuppressWarnings = true;
    PrintWarning(WARN_ADDED_FILE_IS_OLD, {"a.txt"});
    EXPECT_TRUE(Reports.empty());
    // A silenced ordinary warning leaves no mark behind, so the check returns.
    EXPECT_EQ(ErrorOf(CheckFatalWarnings), 0);
    PrintFatalWarning(WARN_ADDED_FILE_IS_OLD, {"a.txt"});
    ASSERT_EQ(Reports.size(), 1U);
    // Drops the warning's report so that the indexes below count from the error header.
    Reports.clear();

    EXPECT_EQ(ErrorOf(CheckFatalWarnings), ERR_FATAL_WARNINGS.Number);
    ASSERT_EQ(Reports.size(), 2U);
    EXPECT_EQ(Reports[0].Code, DispatcherCode::ERROR_HEADER);
    EXPECT_EQ(Reports[0].Text, "\nerror emk0004: ");
    EXPECT_EQ(Reports[1].Code, DispatcherCode::ERROR_TEXT);
    EXPECT_EQ(Reports[1].Text, "Warning messages too severe to continue.\n");
}

TEST_F(MessagesTest, ALongWarningIsCutToItsBuffers) {
    ErrorFile = FNfopen(u"errors.txt", platform::OpenMode::CREATE, StreamKind::BINARY);
    ASSERT_TRUE(ErrorFile.IsOpen());
    // Longer than both buffers, so each of the two cuts takes effect.
    const std::string name(2000, 'n');
    PrintWarning(WARN_ADDED_FILE_IS_OLD, {name});
    ASSERT_EQ(Reports.size(), 1U);
    const std::string printed = "\nwarning wmk0008: ADDING file '" + name;
    // The limit covers header and text together. The host gets the first 259 characters and the
    // error file the first 1023, so the file keeps more of a long warning.
    EXPECT_EQ(Reports[0].Text, printed.substr(0, 259));
    EXPECT_TRUE(Messages.ErrorFileWritten);
    ErrorFile.Close();
    EXPECT_EQ(test::ReadWholeFile("errors.txt"), printed.substr(0, 1023));
}

TEST_F(MessagesTest, ErrorsEndTheCallWithTheirNumber) {
    ErrorFile = FNfopen(u"errors.txt", platform::OpenMode::CREATE, StreamKind::BINARY);
    // The number that ends the call can differ from the printed one: running out of memory prints
    // as 0006 but ends with 106, whereas the patch error prints and ends with 16.
    EXPECT_EQ(ErrorOf([] { PrintError(ERR_OUT_OF_MEMORY); }), 106);
    EXPECT_EQ(ErrorOf([] { PrintError(ERR_WRITE_PATCH); }), 16);
    EXPECT_EQ(ErrorOf([] { InternalError("BUILD/ACTIONS", 12); }), 108);
    EXPECT_EQ(ErrorOf([] { PrintError(Error{6, {6}}, {"x"}); }), 6);
    ErrorFile.Close();
    // The errors did reach the file, as the last check shows, but unlike warnings they do not set
    // this mark.
    EXPECT_FALSE(Messages.ErrorFileWritten);

    // Four errors make two reports each, so headers stand at even indexes and texts at odd ones.
    ASSERT_EQ(Reports.size(), 8U);
    EXPECT_EQ(Reports[0].Text, "\nerror eut0006: ");
    EXPECT_EQ(Reports[1].Text, "Out of memory.\n");
    EXPECT_EQ(Reports[2].Text, "\nerror emk0016: ");
    EXPECT_EQ(Reports[3].Text, "Write to Patch File Failed.");
    EXPECT_EQ(Reports[5].Text, "Internal error in module BUILD/ACTIONS, line 12.\n");
    EXPECT_EQ(Reports[7].Text, "Cannot open command file 'x'.\n");
    std::string written;
    for (const Report& report : Reports) {
        // The file must hold the same pieces in the same order as the host saw them, with nothing
        // added between.
        written += report.Text;
    }
    EXPECT_EQ(test::ReadWholeFile("errors.txt"), written);
}

TEST_F(MessagesTest, AStopFromTheHostEndsTheCallWithTheStopCode) {
    StopAt = 0;
    ErrorFile = FNfopen(u"errors.txt", platform::OpenMode::CREATE, StreamKind::BINARY);
    EXPECT_EQ(ErrorOf([] { PrintWarning(WARN_ADDED_FILE_IS_OLD, {"a"}); }), StopCode);
    // The host is asked first, so a stopped warning neither sets the mark nor reaches the file.
    EXPECT_FALSE(Messages.ErrorFileWritten);

    Reports.clear();
    EXPECT_EQ(ErrorOf([] { PrintError(ERR_WRITE_PATCH); }), StopCode);
    EXPECT_EQ(Reports.size(), 1U);  // the text follows no stopped header

    Reports.clear();
    // Now the header passes and the text is refused. The call ends with the stop code all the
    // same, and not with the error's own 16.
    StopAt = 1;
    EXPECT_EQ(ErrorOf([] { PrintError(ERR_WRITE_PATCH); }), StopCode);

    for (const DispatcherCode code : {DispatcherCode::IDLE, DispatcherCode::PROGRESS}) {
        Reports.clear();
        StopAt = 0;
        EXPECT_EQ(
            ErrorOf([code] { code == DispatcherCode::IDLE ? IdleHook() : Dispatch(code, u32{5}); }),
            StopCode);
        // The same two calls with no stop must return normally, which shows that the answer ended
        // them and not the report itself.
        StopAt = -1;
        EXPECT_EQ(
            ErrorOf([code] { code == DispatcherCode::IDLE ? IdleHook() : Dispatch(code, u32{5}); }),
            0);
    }
    ErrorFile.Close();
    // Even the error whose header was accepted left nothing here, so writing waits until the host
    // has let both parts pass.
    EXPECT_EQ(test::ReadWholeFile("errors.txt"), "");
}

TEST_F(MessagesTest, StatusTextsAreWidened) {
    ReportStatus(DispatcherCode::STATUS_TEXT, STATUS_REDUCTION, {100, 40, 60});
    ReportStatus(DispatcherCode::ENTRY_NAME, FNString(u"entry"));
    ASSERT_EQ(Reports.size(), 2U);
    EXPECT_EQ(Reports[0].Code, DispatcherCode::STATUS_TEXT);
    // The text leaves as a wide string and Record narrows it again, so the comparison covers both
    // directions.
    EXPECT_EQ(Reports[0].Text, "100 -> 40 (60% Reduction)");
    EXPECT_EQ(Reports[1].Code, DispatcherCode::ENTRY_NAME);
    EXPECT_EQ(Reports[1].Text, "entry");
}

TEST_F(MessagesTest, TheDebugLogTakesTheClassesOfItsMask) {
    // Without an open log file no class counts as logged, and text sent to the log is dropped
    // without an error.
    EXPECT_FALSE(IsLogged(LogClass::VERBOSE));
    LogText("lost");  // no log is open
    Messages.LogFile = FNfopen(u"kolvmake.log", platform::OpenMode::CREATE, StreamKind::BINARY);
    // Takes in two classes, so "one", sent without a class, and "three" are written, while "two"
    // falls outside the mask.
    Messages.LogMask = LogClass::VERBOSE | LogClass::NAME_DUMP;
    EXPECT_TRUE(IsLogged(LogClass::NAME_DUMP));
    EXPECT_FALSE(IsLogged(LogClass::FOLDER_DUMP));
    LogMessage(LOG_DUMP_NAME, {"one"});
    LogMessage(LOG_DUMP_NAME, {"two"}, LogClass::FOLDER_DUMP);
    LogMessage(LOG_DUMP_NAME, {"three"}, LogClass::NAME_DUMP);
    // LogText does no formatting, so its percent signs must come out unchanged.
    LogText("100% %s as it stands\n");
    Messages.LogFile.Close();
    EXPECT_EQ(test::ReadWholeFile("kolvmake.log"),
              "  Name 'one'  Name 'three'100% %s as it stands\n");
}

TEST_F(MessagesTest, DebugReportsGoToTheDebugHookFormatted) {
    // The hook below is a plain function pointer, so its lambda can capture nothing and needs a
    // static list. Clearing it first matters when the test is run more than once in a process.
    static std::vector<std::pair<u32, std::string>> calls;
    calls.clear();
    // No hook is set yet, so this report disappears, and the later count of 1 confirms it.
    DebugReport(DebugLevel::NOTICE, "nobody %d", {1});
    DebugHook = [](u32 level, const char* text) { calls.emplace_back(level, text); };
    DebugReport(DebugLevel::SCRATCH_NAME, "file %s", {FNStringView(u"kmd1.tmp")});
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].first, 2U);
    EXPECT_EQ(calls[0].second, "file kmd1.tmp");
}

TEST_F(MessagesTest, UtilityTextsStandHereAndBuildTextsInTheStringTable) {
    EXPECT_EQ(LoadMessage(MSG_WORD_ERROR), "error");
    EXPECT_EQ(LoadMessage(MSG_WORD_WARNING), "warning");
    EXPECT_EQ(LoadMessage(MSG_TERMINATED_BY_USER), "KOLVMAKE Terminated by User.");
    // The character argument meets a number conversion and prints as its code, 120 for "x".
    EXPECT_EQ(MessageText(ERR_INVALID_DIGIT.Text, {'x', 16, "12x"}),
              "Invalid digit (character code 120) for radix 16 in '12x'.\n");
    EXPECT_EQ(MessageText(ERR_NUMBER_TOO_LARGE.Text, {"99999999999"}),
              "Number '99999999999' is too large.\n");
    // A number that its table does not hold gives an empty text, for the utility table as well as
    // for the default one below.
    EXPECT_EQ(LoadMessage(Message{999, MessageTable::UTILITY}), "");
    EXPECT_EQ(LoadMessage(Message{299}), "");
}

}  // namespace
}  // namespace kolvane::util
