/*
 * Passes warnings out one at a time through two stores: a first-in, first-out queue of copies, and
 * a single slot that owns the text behind the pointer last handed out.
 */
#include "api/warning_queue.h"

#include <deque>

namespace kolvane::api {

namespace {

struct WarningNode {
    u32 Number = 0;
    FNString Text;
};

std::deque<WarningNode> Queue;
/// Empty until a warning is handed out.
WarningNode Returned;

}  // namespace

void AppendWarning(const WarningRecord& record) {
    Queue.push_back({record.Number, record.Text != nullptr ? FNString(record.Text) : FNString()});
}

bool HasQueuedWarnings() {
    return !Queue.empty();
}

void ClearWarnings() {
    Queue.clear();
    Returned = {};
}

i32 TakeWarning(WarningRecord& record) {
    Returned = {};
    if (Queue.empty()) {
        record.Number = 0;
        record.Text = nullptr;
        return KOLVANE_DONE;
    }
    Returned = std::move(Queue.front());
    Queue.pop_front();
    record.Number = Returned.Number;
    record.Text = Returned.Text.c_str();
    // Checked after the removal: of two queued warnings the first comes with KOLVANE_WARNINGS, the
    // second already with KOLVANE_DONE.
    return Queue.empty() ? KOLVANE_DONE : KOLVANE_WARNINGS;
}

}  // namespace kolvane::api
