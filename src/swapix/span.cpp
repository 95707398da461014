// Spans: one pointer over a range of an object. A range inside one page is served from the page; a
// range across pages is assembled in the span's buffer, read ahead to the next page boundary.
#include "swapix/object_internal.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u32 OffsetMask = SXPageSize - 1;

// The sums are 64-bit, so a page at the top of the 32-bit address range does not wrap to 0. `end`
// is exclusive: a range that stops exactly on the page boundary still counts as covered.
bool CoversCurrentPage(const SXObject& object, u64 address, u64 end) {
    const u64 current = object.CurrentPageAddress;
    return current != SXNone && address >= current && end <= current + SXPageSize;
}

/// Where the read-ahead of a range ending at `end` stops.
u64 ReadAheadEnd(u64 end) {
    // An end already on a boundary still reads one page further: ends of two pages and of two
    // pages plus 10 bytes both give three pages.
    return RoundDown<u64>(end, SXPageSize) + SXPageSize;
}

}  // namespace

void SXSpanOpen(SXSpan& span, SXObject& object, MutableBytes buffer) {
    if (object.Cache != nullptr) {
        // The span works on pages directly. Changed slots must reach their pages first, and mode 1
        // forgets the rest so that no slot outlives a write made through the span.
        SXCacheFlush(object, 1);
    }
    span = SXSpan{};
    span.Object = &object;
    span.Buffer = buffer.data();
    span.Capacity = static_cast<u32>(buffer.size());
    // Remembers whether the object was already kept locked, so that SXSpanClose can put that
    // setting back.
    SetBits(span.Flags, SpanFlag::KEPT_LOCKED, HasAny(object.Flags, ObjectFlag::KEEP_LOCKED));
    SetBits(object.Flags, ObjectFlag::KEEP_LOCKED);
}

// The result may be shorter than asked, and points either into the object's current page or into
// the span's buffer. HOLDS tells the two cases apart for SXSpanSetDirty.
MutableBytes SXSpanGet(SXSpan& span, SXAddress address, u32 length) {
    SXObject& object = *span.Object;
    // With a size of 100, 20 bytes at 90 become 10, and any range at 120 becomes empty.
    if (u64{address} + length > object.Size) {
        length = address < object.Size ? object.Size - address : 0;
    }
    const u64 end = u64{address} + length;
    const bool held = HasAny(span.Flags, SpanFlag::HOLDS);
    if (held && address >= span.Start && end <= u64{span.Start} + span.Held) {
        return {span.Buffer + (address - span.Start), length};
    }
    const u32 oldStart = span.Start;
    const u32 oldHeld = span.Held;
    // Must run before Start and Held change, because it writes the buffer back by them. The bytes
    // stay in the buffer and may be reused below.
    SXSpanFlush(span);
    ClearBits(span.Flags, SpanFlag::HOLDS);
    span.Held = 0;
    if (CoversCurrentPage(object, address, end)) {
        return {object.CurrentPage + (address - object.CurrentPageAddress), length};
    }
    // The last byte is at `end - 1`, so a range that ends on a boundary stays in one page. An
    // empty range is tested first, as `end - 1` would wrap at address 0.
    if (length == 0 || (address & ~OffsetMask) == ((end - 1) & ~u64{OffsetMask})) {
        u8* page = SXPageGet(object, address & ~OffsetMask);
        return {page + (address & OffsetMask), length};
    }
    bool keep = held;
    if (length > span.Capacity && !HasAny(span.Flags, SpanFlag::OWN_FRAME)) {
        span.OwnFrame = SXFrameAlloc(true);
        span.Buffer = SXFrameLock(span.OwnFrame);
        span.Capacity = SXPageSize;
        SetBits(span.Flags, SpanFlag::OWN_FRAME);
        keep = false;  // the old bytes are in the other buffer
    }
    u32 kept = 0;
    // Keeps the overlapping tail instead of reading it again. With 500 bytes held from 1000 and a
    // new address of 1200, the 300 bytes at offset 200 move to the front; source and target may
    // overlap, hence memmove.
    if (keep && address >= oldStart && address < u64{oldStart} + oldHeld) {
        kept = oldStart + oldHeld - address;
        std::memmove(span.Buffer, span.Buffer + (address - oldStart), kept);
    }
    // Read-ahead stops at the page boundary, the end of the object or the end of the buffer,
    // whichever comes first.
    const u64 stop =
        std::min<u64>({ReadAheadEnd(end), u64{object.Size}, u64{address} + span.Capacity});
    if (address + kept < stop) {
        CopyPages(object, span.Buffer + kept, address + kept,
                  static_cast<u32>(stop - address - kept), false);
    }
    span.Start = address;
    span.Held = std::max<u32>(kept, static_cast<u32>(stop - address));
    SetBits(span.Flags, SpanFlag::HOLDS);
    ClearBits(span.Flags, SpanFlag::CHANGED);
    return {span.Buffer, length};
}

// Applies to the range of the latest SXSpanGet, so it must be called before the next one.
void SXSpanSetDirty(SXSpan& span) {
    if (HasAny(span.Flags, SpanFlag::HOLDS)) {
        SetBits(span.Flags, SpanFlag::CHANGED);
    } else {
        SetBits(span.Object->Flags, ObjectFlag::PAGE_CHANGED);
    }
}

void SXSpanFlush(SXSpan& span) {
    SXObject& object = *span.Object;
    if (HasAny(span.Flags, SpanFlag::CHANGED)) {
        ClearBits(span.Flags, SpanFlag::CHANGED);
        object.Size = std::max(object.Size, span.Start + span.Held);
        CopyPages(object, span.Buffer, span.Start, span.Held, true);
    }
    ReleaseUnlessKept(object);
}

// Closing a span twice is harmless, since the first close leaves Object null. After a failure or
// shutdown no page or frame is touched, but the object's flag is still restored.
void SXSpanClose(SXSpan& span) {
    if (span.Object == nullptr) {
        return;
    }
    if (Store.Started && !Store.Failed) {
        // The buffer may lie in the span's own frame, so it is written back before that frame is
        // released.
        SXSpanFlush(span);
        if (HasAny(span.Flags, SpanFlag::OWN_FRAME)) {
            SXFrameRelease(span.OwnFrame, true);
            SXFrameFree(span.OwnFrame);
        }
    }
    SetBits(span.Object->Flags, ObjectFlag::KEEP_LOCKED, HasAny(span.Flags, SpanFlag::KEPT_LOCKED));
    span = SXSpan{};
}

}  // namespace kolvane::swapix
