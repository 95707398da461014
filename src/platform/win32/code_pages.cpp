/*
 * Converts text between UTF-16 and the system's ANSI or OEM code page, and reads messages from a
 * module's string table. ToNarrow and ToWide turn a CodePage into a Windows page number and leave
 * the work to the two converters in win32. StringResource reads from the module that
 * SetResourceModule stored, and looks up its own module when none is stored.
 */
#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

UINT SystemPage(CodePage page) {
    return page == CodePage::OEM ? CP_OEMCP : CP_ACP;
}

/// The module whose string table StringResource reads; null is the one that holds this code.
HMODULE resourceModule = nullptr;
/// Texts of the table hold at most 255 characters.
constexpr int STRING_CAPACITY = 1024;

}  // namespace

namespace win32 {

FNString WideFrom(std::string_view text, UINT page) {
    // The system's converters treat a length of 0 as an error, so empty text never reaches them.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call has no buffer and only measures. With an explicit size no terminator is
    // counted, so the second call fills the string exactly.
    const int length = MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0);
    FNString wide(static_cast<std::size_t>(length), u'\0');
    MultiByteToWideChar(page, 0, text.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                        length);
    return wide;
}

std::string NarrowFrom(FNStringView text, UINT page) {
    if (text.empty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    // The length can exceed the number of UTF-16 units, as a double-byte page may need two bytes
    // for one. Characters that the page lacks become its default character, without a report.
    const int length = WideCharToMultiByte(page, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(page, 0, wide, size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace win32

void SetFileApiCodePage(CodePage page) {
    // The setting holds for the whole process, so it also changes how the host's own narrow file
    // calls read names.
    if (page == CodePage::OEM) {
        SetFileApisToOEM();
    } else {
        SetFileApisToANSI();
    }
}

std::string ToNarrow(FNStringView text, CodePage page) {
    return win32::NarrowFrom(text, SystemPage(page));
}

FNString ToWide(std::string_view text, CodePage page) {
    return win32::WideFrom(text, SystemPage(page));
}

std::string StringResource(u32 id) {
    char text[STRING_CAPACITY] = {};
    HMODULE module = resourceModule;
    if (module == nullptr) {
        // The DLL when this code is linked into it, else the program.
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&resourceModule), &module);
    }
    // An unknown id yields length 0 and so an empty string.
    const int length = LoadStringA(module, id, text, STRING_CAPACITY);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void SetResourceModule(void* module) {
    resourceModule = static_cast<HMODULE>(module);
}

}  // namespace kolvane::platform
