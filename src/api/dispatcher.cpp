#include "api/dispatcher.h"

#include <new>
#include <optional>

#include "api/warning_queue.h"
#include "util/file_system.h"
#include "util/tagged_blocks.h"

namespace kolvane::api {

CallCallbacks Callbacks;

namespace {

using util::Answer;
using util::DispatcherCode;
using util::DispatcherDatum;

/// Lives only from an error's header to its text.
std::optional<FNString> ErrorHeader;
std::optional<FNString> KeptErrorText;

/// A warning goes to the debug log in narrow form, as one line of at most this many bytes.
constexpr std::size_t MaxLoggedWarning = MaxNameLength;

/// A utility error ends the call with its number plus this.
constexpr i32 UtilityErrorOffset = 100;

Answer AnswerOf(i32 hostAnswer) {
    return hostAnswer == 0 ? Answer::GO_ON : Answer::STOP;
}

template <typename Value>
std::optional<Value> DatumAs(const DispatcherDatum& datum) {
    if (const Value* value = std::get_if<Value>(&datum)) {
        return *value;
    }
    return std::nullopt;
}

void KeepErrorHeader(std::string_view text) {
    util::LogText(text);
    ErrorHeader = util::NarrowToFN(text);
}

void KeepErrorText(std::string_view text) {
    util::LogText(text);
    KeptErrorText = ErrorHeader.value_or(FNString()) + util::NarrowToFN(text);
    ErrorHeader.reset();
}

Answer ReportProgress(u32 value) {
    return Callbacks.Progress != nullptr ? AnswerOf(Callbacks.Progress(value)) : Answer::GO_ON;
}

Answer ReportStatus(DispatcherCode code, const FNCHAR* text) {
    if (Callbacks.Status == nullptr) {
        return Answer::GO_ON;
    }
    const u32 kind = static_cast<u32>(code) - static_cast<u32>(DispatcherCode::ACTION_WORD);
    return AnswerOf(Callbacks.Status(text, kind));
}

Answer ReportWarning(WarningRecord* record) {
    if (record == nullptr) {
        return Answer::GO_ON;
    }
    const FNStringView text = record->Text != nullptr ? FNStringView(record->Text) : FNStringView();
    util::LogText(std::string_view(util::FNtoNarrow(text)).substr(0, MaxLoggedWarning));
    if (Callbacks.Warning != nullptr) {
        return AnswerOf(Callbacks.Warning(record));
    }
    AppendWarning(*record);
    return Answer::GO_ON;
}

Answer Route(DispatcherCode code, const DispatcherDatum& datum) {
    switch (code) {
        case DispatcherCode::ERROR_HEADER:
            if (const auto text = DatumAs<std::string_view>(datum)) {
                KeepErrorHeader(*text);
            }
            return Answer::GO_ON;
        case DispatcherCode::ERROR_TEXT:
            if (const auto text = DatumAs<std::string_view>(datum)) {
                KeepErrorText(*text);
            }
            return Answer::GO_ON;
        case DispatcherCode::IDLE:
            return Answer::GO_ON;
        case DispatcherCode::PROGRESS:
            return ReportProgress(DatumAs<u32>(datum).value_or(0));
        case DispatcherCode::ACTION_WORD:
        case DispatcherCode::ENTRY_NAME:
        case DispatcherCode::OLD_FILE:
        case DispatcherCode::NEW_FILE:
        case DispatcherCode::IMPORT_FILE:
        case DispatcherCode::ANNOUNCED:
        case DispatcherCode::STATUS_TEXT:
            return ReportStatus(code, DatumAs<const FNCHAR*>(datum).value_or(u""));
        case DispatcherCode::WARNING:
            return ReportWarning(DatumAs<WarningRecord*>(datum).value_or(nullptr));
    }
    return Answer::GO_ON;
}

}  // namespace

Answer MessageDispatcher(DispatcherCode code, const DispatcherDatum& datum) {
    try {
        return Route(code, datum);
    } catch (const std::bad_alloc&) {
        // No room to keep a warning or an error text: the call cannot report truthfully any more.
        util::ExitHook(UtilityErrorOffset + util::ERR_OUT_OF_MEMORY.Number);
    }
}

void ForgetErrorText() {
    ErrorHeader.reset();
    KeptErrorText.reset();
}

void SetStopErrorText() {
    ErrorHeader.reset();
    KeptErrorText = util::NarrowToFN(util::LoadMessage(util::MSG_TERMINATED_BY_USER));
}

void CompleteErrorText() {
    if (!KeptErrorText) {
        ErrorHeader.reset();
        KeptErrorText.emplace();
    }
}

const FNCHAR* ErrorText() {
    return KeptErrorText ? KeptErrorText->c_str() : nullptr;
}

}  // namespace kolvane::api
