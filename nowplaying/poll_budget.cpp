// The poll's time budget and the GETs made within it.
#include "nowplaying/poll_budget.h"

#include "base/system.h"
#include "base/ui_thread.h"

#include <algorithm>

namespace {

// Clock reading at which the open budget is spent; 0 when no budget is open. Lives only for
// the length of one poll.
int64_t budgetDeadline = 0;

} // namespace

void openPollBudget(int64_t budgetMs) {
    budgetDeadline = elapsedMilliseconds() + std::max<int64_t>(budgetMs, 0);
    if (budgetDeadline == 0) budgetDeadline = 1; // 0 means "none open"
}

void closePollBudget() {
    budgetDeadline = 0;
}

int64_t pollBudgetLeft() {
    if (budgetDeadline == 0) return httpProductLimits.totalMs;
    return std::max<int64_t>(budgetDeadline - elapsedMilliseconds(), 0);
}

bool budgetedGet(const std::u16string &url, size_t maxBytes, std::string &body,
                 HttpFailure *failure) {
    int64_t left = pollBudgetLeft();
    if (left <= 0) {
        body.clear();
        if (failure) *failure = HttpTimedOut;
        return false;
    }
    HttpLimits limits = httpProductLimits;
    limits.connectMs = std::min(limits.connectMs, left);
    limits.stallMs = std::min(limits.stallMs, left);
    limits.totalMs = std::min(limits.totalMs, left);
    // The worker fills copies; the caller's strings are only touched after it has returned.
    std::string received;
    HttpFailure why = HttpOtherFailure;
    bool ok = false;
    // A close or Quit during the transfer abandons it: the program is ending, and no later GET
    // starts either. Work that did not run reads as abandoned.
    if (!waitOnWorker([&url, maxBytes, limits, &received, &why,
                       &ok] { ok = httpGetWithLimits(url, maxBytes, limits, received, &why); },
                      abandonHttpTransfers)) {
        ok = false;
        received.clear();
        why = HttpAbandoned;
    }
    body = std::move(received);
    if (failure) *failure = why;
    return ok;
}
