// The string table, which the product keeps as a resource of its DLL.
#include <algorithm>

#include "platform/platform.h"

namespace kolvane::platform {
namespace {

struct StringEntry {
    u32 Id = 0;
    std::string_view Text;
};

/// Message n is string resource n + 1, as in the resource made from the same table.
constexpr StringEntry STRING_TABLE[] = {
#define MESSAGE(name, number, text) {(number) + 1, text},
#define WARNING(name, warning, number, text) {(number) + 1, text},
#define FAILURE(name, error, number, text) {(number) + 1, text},
#include "platform/message_table.def"
#undef MESSAGE
#undef WARNING
#undef FAILURE
};

}  // namespace

std::string StringResource(u32 id) {
    const auto* found = std::find_if(std::begin(STRING_TABLE), std::end(STRING_TABLE),
                                     [id](const StringEntry& entry) { return entry.Id == id; });
    return found == std::end(STRING_TABLE) ? std::string{} : std::string(found->Text);
}

void SetResourceModule(void*) {}

}  // namespace kolvane::platform
