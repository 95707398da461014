// Warnings, fatal errors, status texts and the debug log. All of it reaches the host through the
// Dispatcher hook, and any report can end the call, since the host may answer "stop".
#pragma once

#include <atomic>
#include <variant>

#include "util/format.h"
#include "util/message_ids.h"
#include "util/stream.h"

namespace kolvane::util {

/// The one way out of a failed call. Only the frame of the long exports catches it.
struct FatalExit {
    i32 ErrorNumber;
};

/// The ErrorNumber of a call that the host stopped.
inline constexpr i32 StopCode = 0x8001;

enum class DispatcherCode : u32 {
    ERROR_HEADER = 1,  // narrow text
    ERROR_TEXT,        // narrow text
    IDLE,              // nothing
    PROGRESS,          // number
    ACTION_WORD,       // wide text, as are all down to STATUS_TEXT
    ENTRY_NAME,
    OLD_FILE,
    NEW_FILE,
    IMPORT_FILE,
    ANNOUNCED,
    STATUS_TEXT,
    WARNING  // record
};
using DispatcherDatum =
    std::variant<std::monostate, std::string_view, u32, const FNCHAR*, WarningRecord*>;
enum class Answer { GO_ON, STOP };

/// Classes of lines in the debug log.
namespace LogClass {
inline constexpr u32 VERBOSE = 0x01;
inline constexpr u32 FOLDER_DUMP = 0x10;
inline constexpr u32 NAME_DUMP = 0x20;
}  // namespace LogClass

/// Lives for one call.
struct MessageState {
    Answer (*Dispatcher)(DispatcherCode code, const DispatcherDatum& datum) = nullptr;
    u32 LogMask = LogClass::VERBOSE;
    bool SuppressWarnings = false;
    bool FatalWarning = false;
    bool ErrorFileWritten = false;
    Stream LogFile;
};
extern MessageState Messages;

/// While it is open, warnings and errors are copied to it. It outlives the call that opened it.
extern Stream ErrorFile;

std::string LoadMessage(Message message);
/// The message's text with the arguments filled in.
std::string MessageText(Message message, FormatArguments arguments = {});

void PrintWarning(Warning warning, FormatArguments arguments = {});
/// The call goes on, but fails at its next CheckFatalWarnings.
void PrintFatalWarning(Warning warning, FormatArguments arguments = {});
void CheckFatalWarnings();

[[noreturn]] void PrintError(Error error, FormatArguments arguments = {});
/// Hands a text to the host as it stands, as the error text of the call.
void PrintHook(std::string_view text);
/// Ends the call with this number, and prints nothing.
[[noreturn]] void ExitHook(i32 number);
/// Gives the host a chance to stop a long search.
void IdleHook();

/// `module` is the name under which the reporting file is known to support, like "BUILD/ACTIONS".
[[noreturn]] void InternalError(std::string_view module, u32 line = __builtin_LINE());

/// A consistency check that stays on in the product.
inline void Require(bool holds, std::string_view module, u32 line = __builtin_LINE()) {
    if (!holds) [[unlikely]] {
        InternalError(module, line);
    }
}

/// Passes a report to the Dispatcher, and ends the call when the host answers "stop".
void Dispatch(DispatcherCode code, const DispatcherDatum& datum);
void ReportStatus(DispatcherCode kind, const FNString& text);
void ReportStatus(DispatcherCode kind, Message message, FormatArguments arguments = {});

/// Whether lines of this class reach the debug log.
bool IsLogged(u32 logClass);
/// Whether the host asked for verbose reports: the status texts of each action follow the mask
/// alone, whether or not a log is open.
bool IsVerbose();
void LogMessage(Message message, FormatArguments arguments = {}, u32 logClass = LogClass::VERBOSE);
/// Writes a text as it stands, whatever the LogMask, when the log is open.
void LogText(std::string_view text);

/// The host may set it at any time, from any thread.
extern std::atomic<DebugCallback> DebugHook;
enum class DebugLevel : u32 { NOTICE = 1, SCRATCH_NAME, STEP };
void DebugReport(DebugLevel level, std::string_view format, FormatArguments arguments = {});

}  // namespace kolvane::util
