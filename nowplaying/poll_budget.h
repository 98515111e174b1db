// The time budget of one poll: the status pages and the cover lookup a poll starts share a few
// seconds, whatever the servers do, because the window waits for them. Every now-playing GET
// goes through budgetedGet. UI thread only.
#pragma once

#include "base/http.h"

#include <cstdint>
#include <string>

// How long one poll, with the cover lookup it starts, may hold the window, in ms.
constexpr int64_t pollBudgetMs = 5000;

// Opens the budget of the poll that starts now: the GETs made through budgetedGet until
// closePollBudget share `budgetMs` milliseconds of the clock. Budgets do not nest.
void openPollBudget(int64_t budgetMs);
void closePollBudget();
// Milliseconds the open budget has left, 0 once spent; httpProductLimits.totalMs when no
// budget is open (a cover lookup run on its own).
int64_t pollBudgetLeft();

// GET for the now-playing code: the transfer runs on a worker thread while the window stays
// alive (waitOnWorker), with the product's limits shortened to what the open budget has left.
// A spent budget gives no response at once, reported as HttpTimedOut. A request to quit
// (quitRequested) abandons the transfer, and every later one: no response, HttpAbandoned, at
// once. Otherwise as httpGetWithLimits.
bool budgetedGet(const std::u16string &url, size_t maxBytes, std::string &body,
                 HttpFailure *failure = nullptr);
