// GET over libcurl's easy interface: one blocking transfer per call, bounded in time and size.
#include "base/http.h"

#include "base/system.h"
#include "base/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::string trustedCaFileForTests;

// Transfers in progress, each run by its own multi handle so that abandonHttpTransfers can wake
// its wait at once from another thread (curl_multi_wakeup).
std::mutex transfersMutex;
std::vector<CURLM *> &transfersInProgress = *new std::vector<CURLM *>;
std::atomic<bool> transfersAbandoned{false};

struct Transfer {
    std::string *body = nullptr;
    size_t maxBytes = 0;
    int64_t stallMs = 0;
    bool connected = false;   // a connection is up; the stall clock runs from here
    int64_t lastActivity = 0; // elapsedMilliseconds(): connection made or bytes received
};

size_t collectBody(char *data, size_t size, size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    size_t bytes = size * count;
    if (bytes > transfer->maxBytes - transfer->body->size()) return 0; // over the cap: abort
    transfer->body->append(data, bytes);
    transfer->lastActivity = elapsedMilliseconds();
    return bytes;
}

size_t noteHeader(char *, size_t size, size_t count, void *user) {
    static_cast<Transfer *>(user)->lastActivity = elapsedMilliseconds();
    return size * count;
}

// Called once a connection (TLS included) is ready, before each request, redirects too.
int noteConnected(void *user, char *, char *, int, int) {
    auto *transfer = static_cast<Transfer *>(user);
    transfer->connected = true;
    transfer->lastActivity = elapsedMilliseconds();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least once a second while a transfer waits; non-zero aborts it.
int checkStall(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *transfer = static_cast<Transfer *>(user);
    if (!transfer->connected) return 0; // the connect limit covers this phase
    return elapsedMilliseconds() - transfer->lastActivity > transfer->stallMs ? 1 : 0;
}

HttpFailure failureOf(CURLcode result) {
    switch (result) {
    case CURLE_OK:
        return HttpAnswered;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: // the stall check
        return HttpTimedOut;
    default:
        return HttpOtherFailure;
    }
}

void initialiseCurlOnce() {
    // curl_global_init is not safe against other threads starting transfers; once_flag makes
    // the first caller do it before anyone else goes on. The state lives until the process ends.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the transfer to its end, or until abandonHttpTransfers; CURLE_ABORTED_BY_CALLBACK with
// *abandoned set in the second case.
CURLcode performUnlessAbandoned(CURL *curl, bool *abandoned) {
    CURLM *multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    {
        std::lock_guard<std::mutex> lock(transfersMutex);
        transfersInProgress.push_back(multi);
    }
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
        for (;;) {
            if (transfersAbandoned.load()) {
                *abandoned = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) {
                int left = 0;
                while (CURLMsg *message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            // Returns when the transfer has something to do, a limit is due, or
            // abandonHttpTransfers wakes it (a wake-up made before the call still counts).
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
        curl_multi_remove_handle(multi, curl);
    }
    {
        std::lock_guard<std::mutex> lock(transfersMutex);
        std::erase(transfersInProgress, multi);
    }
    curl_multi_cleanup(multi);
    return result;
}

} // namespace

void abandonHttpTransfers() {
    transfersAbandoned.store(true);
    std::lock_guard<std::mutex> lock(transfersMutex);
    for (CURLM *multi : transfersInProgress)
        curl_multi_wakeup(multi);
}

bool httpGetWithLimits(const std::u16string &url, size_t maxBytes, const HttpLimits &limits,
                       std::string &body, HttpFailure *failure) {
    body.clear();
    if (failure) *failure = HttpOtherFailure;
    if (transfersAbandoned.load()) {
        if (failure) *failure = HttpAbandoned;
        return false;
    }
    initialiseCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl) return false;

    Transfer transfer;
    transfer.body = &body;
    transfer.maxBytes = maxBytes;
    transfer.stallMs = limits.stallMs;
    std::string latin1Url = toLatin1(url);

    curl_easy_setopt(curl, CURLOPT_URL, latin1Url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 Gecko/41.0 Firefox/41.0");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect loop would otherwise run until the total limit.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.totalMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when a limit passes is left to finish on its own rather than
    // waited for at clean-up.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, noteHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, noteConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStall);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!trustedCaFileForTests.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCaFileForTests.c_str());

    bool abandoned = false;
    CURLcode result = performUnlessAbandoned(curl, &abandoned);
    curl_easy_cleanup(curl);
    if (failure) *failure = abandoned ? HttpAbandoned : failureOf(result);
    if (result != CURLE_OK) {
        body.clear();
        body.shrink_to_fit();
        return false;
    }
    return true;
}

bool httpGet(const std::u16string &url, size_t maxBytes, std::string &body) {
    return httpGetWithLimits(url, maxBytes, httpProductLimits, body);
}

void setHttpTrustedCaFileForTests(const std::string &path) {
    trustedCaFileForTests = path;
}
