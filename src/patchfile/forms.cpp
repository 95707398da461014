#include "patchfile/forms.h"

#include "util/messages.h"

namespace kolvane::patchfile {

FileForms CurrentForms() {
    const settings::CallOptions& call = settings::Call;
    return {.Level = call.PatchFormat,
            .Strings = call.PackedStrings ? util::StringForm::WIDE : util::StringForm::NARROW,
            .LongNames = call.LongNamesInPatch,
            .Format = call.ApiFormat};
}

void AppendString(util::ByteBuffer& output, FNStringView text, const FileForms& forms) {
    if (!util::AppendPackedString(output, text, forms.Strings)) {
        const u32 limit = forms.Strings == util::StringForm::WIDE ? UINT16_MAX : MaxNameLength;
        util::PrintError(util::ERR_FORMAT_LIMIT, {"characters in one text", limit});
    }
}

void AppendPoolString(util::ByteBuffer& output, settings::PoolString text, const FileForms& forms) {
    AppendString(output, settings::GetPoolString(text), forms);
}

void AppendListCount(util::ByteBuffer& output, std::size_t count, std::string_view what) {
    if (count > UINT16_MAX) {
        util::PrintError(util::ERR_FORMAT_LIMIT, {what, UINT16_MAX});
    }
    util::AppendLittle<u16>(output, static_cast<u16>(count));
}

void AppendZeros(util::ByteBuffer& output, std::size_t count) {
    output.insert(output.end(), count, 0);
}

}  // namespace kolvane::patchfile
