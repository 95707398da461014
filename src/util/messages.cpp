// Printing of warnings and errors. A warning is "\n<warning> w<code><number>: " and its text, with
// "(<fatal>) " after the first word when it is fatal; an error is "\n<error> e<code><number>: " and
// its text, the header and the text reaching the host apart. The code is "mk" for the build's own
// messages and "ut" for the utilities'. The printers talk to the host only through the Dispatcher,
// and every "stop" that comes back ends the call with StopCode.
#include "util/messages.h"

#include <array>

#include "platform/platform.h"
#include "util/file_system.h"

namespace kolvane::util {

MessageState Messages;
Stream ErrorFile;
std::atomic<DebugCallback> DebugHook{nullptr};

namespace {

/// The texts of the utilities' own messages, by number. Their arguments are fixed: 8 takes the
/// character's code, the radix and the text; 9 the text; 10 the module and the line.
struct UtilityText {
    u16 Number;
    std::string_view Text;
};
constexpr std::array<UtilityText, 5> UtilityTexts{{
    {ERR_OUT_OF_MEMORY.Text.Number, "Out of memory.\n"},
    {ERR_INVALID_DIGIT.Text.Number, "Invalid digit (character code %d) for radix %d in '%s'.\n"},
    {ERR_NUMBER_TOO_LARGE.Text.Number, "Number '%s' is too large.\n"},
    {ERR_INTERNAL.Text.Number, "Internal error in module %s, line %d.\n"},
    {MSG_WORD_ERROR.Number, "error"},
}};

/// Texts of the string table hold at most this many characters.
inline constexpr std::size_t MaxMessageLength = 255;
/// A printed warning or error text, header included, holds at most this many.
inline constexpr std::size_t MaxPrintedLength = 1023;
/// The word of error headers holds at most this many.
inline constexpr std::size_t MaxErrorWordLength = 49;

/// Build message n is string resource n + 1.
inline constexpr u32 BuildResourceBase = 1;

constexpr std::string_view HeaderCode(MessageTable table) {
    return table == MessageTable::UTILITY ? "ut" : "mk";
}

/// The text that the last warning record pointed to. It stays until the next warning, so that a
/// host may read it after its callback has returned.
FNString WarningScratch;

std::string Truncated(std::string text, std::size_t length) {
    if (text.size() > length) {
        text.resize(length);
    }
    return text;
}

void PrintWarningAs(bool fatal, Warning warning, FormatArguments arguments) {
    if (Messages.SuppressWarnings && !fatal) {
        return;
    }
    std::string printed = Format("\n%s ", {LoadMessage(MSG_WORD_WARNING)});
    if (fatal) {
        Messages.FatalWarning = true;
        printed += Format("(%s) ", {LoadMessage(MSG_WORD_FATAL)});
    }
    printed += Format("w%s%4.4d: ", {HeaderCode(warning.Text.Table), warning.Number});
    printed = Truncated(printed + MessageText(warning.Text, arguments), MaxPrintedLength);

    WarningScratch = NarrowToFN(printed);
    if (WarningScratch.size() > MaxNameLength) {
        WarningScratch.resize(MaxNameLength);
    }
    WarningRecord record{.Size = sizeof(WarningRecord),
                         .Number = static_cast<u32>(static_cast<i32>(warning.Number)),
                         .Text = WarningScratch.c_str()};
    Dispatch(DispatcherCode::WARNING, &record);

    if (ErrorFile.IsOpen()) {
        ErrorFile.Write(printed);
        ErrorFile.Flush();
        Messages.ErrorFileWritten = true;
    }
}

}  // namespace

std::string LoadMessage(Message message) {
    if (message.Table == MessageTable::UTILITY) {
        for (const UtilityText& text : UtilityTexts) {
            if (text.Number == message.Number) {
                return std::string(text.Text);
            }
        }
        return {};
    }
    return Truncated(platform::StringResource(message.Number + BuildResourceBase),
                     MaxMessageLength);
}

std::string MessageText(Message message, FormatArguments arguments) {
    return Format(LoadMessage(message), arguments);
}

void PrintWarning(Warning warning, FormatArguments arguments) {
    PrintWarningAs(false, warning, arguments);
}

void PrintFatalWarning(Warning warning, FormatArguments arguments) {
    PrintWarningAs(true, warning, arguments);
}

void CheckFatalWarnings() {
    if (Messages.FatalWarning) {
        PrintError(ERR_FATAL_WARNINGS);
    }
}

void PrintError(Error error, FormatArguments arguments) {
    const std::string word = Truncated(LoadMessage(MSG_WORD_ERROR), MaxErrorWordLength);
    const std::string header =
        Format("\n%s e%s%4.4d: ", {word, HeaderCode(error.Text.Table), error.Number});
    Dispatch(DispatcherCode::ERROR_HEADER, std::string_view(header));
    const std::string text = Truncated(MessageText(error.Text, arguments), MaxPrintedLength);
    PrintHook(text);

    if (ErrorFile.IsOpen()) {
        ErrorFile.Write(header);
        ErrorFile.Write(text);
    }
    constexpr i32 UtilityErrorBase = 100;
    const i32 number =
        error.Number + (error.Text.Table == MessageTable::UTILITY ? UtilityErrorBase : 0);
    ExitHook(static_cast<i16>(number));
}

void PrintHook(std::string_view text) {
    if (!text.empty()) {
        Dispatch(DispatcherCode::ERROR_TEXT, text);
    }
}

void ExitHook(i32 number) {
    throw FatalExit{number};
}

void IdleHook() {
    Dispatch(DispatcherCode::IDLE, std::monostate{});
}

void InternalError(std::string_view module, u32 line) {
    PrintError(ERR_INTERNAL, {module, line});
}

void Dispatch(DispatcherCode code, const DispatcherDatum& datum) {
    if (Messages.Dispatcher != nullptr && Messages.Dispatcher(code, datum) == Answer::STOP) {
        ExitHook(StopCode);
    }
}

void ReportStatus(DispatcherCode kind, const FNString& text) {
    Dispatch(kind, text.c_str());
}

void ReportStatus(DispatcherCode kind, Message message, FormatArguments arguments) {
    ReportStatus(kind, NarrowToFN(MessageText(message, arguments)));
}

bool IsLogged(u32 logClass) {
    return Messages.LogFile.IsOpen() && HasAny(Messages.LogMask, logClass);
}

bool IsVerbose() {
    return HasAny(Messages.LogMask, LogClass::VERBOSE);
}

void LogMessage(Message message, FormatArguments arguments, u32 logClass) {
    if (IsLogged(logClass)) {
        Messages.LogFile.Write(MessageText(message, arguments));
    }
}

void LogText(std::string_view text) {
    if (Messages.LogFile.IsOpen()) {
        Messages.LogFile.Write(text);
    }
}

void DebugReport(DebugLevel level, std::string_view format, FormatArguments arguments) {
    if (const DebugCallback callback = DebugHook.load()) {
        const std::string text = Format(format, arguments);
        callback(static_cast<u32>(level), text.c_str());
    }
}

}  // namespace kolvane::util
