// The StringPool and the CommentList: two byte objects of the store that live for one call.
//
// The pool holds texts back to back, each as a u16 length and its characters with their NUL; a
// text's handle is the offset of its length. The comment list holds its texts back to back, each
// with its NUL, and counts them in the object's RecordCount.
#include "settings/string_pool.h"

#include "settings/flags.h"
#include "settings/options.h"
#include "swapix/object.h"
#include "util/messages.h"

namespace kolvane::settings {

namespace {

// The pool serves the writers of the header and the entries, and reports under their name.
constexpr std::string_view Module = "BUILD/PUTENTRY";

swapix::SXObject StringPool;
swapix::SXObject CommentList;

constexpr u32 CharBytes = sizeof(FNCHAR);

/// Appends the text and its NUL at the object's end.
void AppendText(swapix::SXObject& object, FNStringView text) {
    const FNCHAR nul = 0;
    swapix::SXWrite(object, text.data(), object.Size, static_cast<u32>(text.size() * CharBytes));
    swapix::SXWrite(object, &nul, object.Size, CharBytes);
}

FNString ReadText(swapix::SXObject& object, swapix::SXAddress address, u32 length) {
    FNString text(length, u'\0');
    swapix::SXRead(object, text.data(), address, length * CharBytes);
    return text;
}

}  // namespace

void CreateTextSets() {
    swapix::SXObjectCreate(StringPool);
    swapix::SXObjectCreate(CommentList);
}

PoolString AddPoolString(FNStringView text) {
    // Callers refuse longer texts: the length must fit the 16 bits of the length field, in bytes
    // with the NUL.
    util::Require(text.size() <= MaxPoolStringLength, Module);
    const PoolString handle = StringPool.Size;
    swapix::SXAppendValue(StringPool, static_cast<u16>(text.size()));
    AppendText(StringPool, text);
    return handle;
}

FNString GetPoolString(PoolString handle) {
    if (handle == NoPoolString) {
        return {};
    }
    util::Require(handle < StringPool.Size, Module);
    const u16 length = swapix::SXReadValue<u16>(StringPool, handle);
    return ReadText(StringPool, handle + sizeof(u16), length);
}

void AddComment(FNStringView text) {
    AppendText(CommentList, text);
    ++CommentList.RecordCount;
    SetBits(Call.PatchFlags, PatchFlag::COMMENTS);
}

std::vector<FNString> Comments() {
    std::vector<FNString> comments;
    const FNString all = ReadText(CommentList, 0, CommentList.Size / CharBytes);
    for (std::size_t start = 0; comments.size() < CommentList.RecordCount;) {
        const std::size_t end = all.find(u'\0', start);
        comments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return comments;
}

}  // namespace kolvane::settings
