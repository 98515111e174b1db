// FFmpeg's messages kept per thread, so that a failed open can say why (a certificate refused,
// a name that does not resolve) on stderr instead of FFmpeg printing whatever it likes.
#include "audiolib/open_failure.h"

#include "audiolib/bass.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t keptBytes = 1024;

// Each network thread's messages: FFmpeg logs on the thread whose call went wrong.
thread_local std::string kept;

void keepMessage(void *object, int level, const char *format, va_list arguments) {
    if (level > AV_LOG_ERROR || kept.size() >= keptBytes) return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    size_t length = strnlen(line, sizeof line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        length--;
    if (length == 0) return;
    if (!kept.empty()) kept += "; ";
    kept.append(line, length);
    if (kept.size() > keptBytes) kept.resize(keptBytes);
}

} // namespace

void keepFfmpegMessages() {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(keepMessage);
}

void clearFfmpegMessages() {
    kept.clear();
}

std::string ffmpegMessages() {
    return kept;
}

bool certificateRefused() {
    // The TLS layer's words (GnuTLS or OpenSSL build) when verification fails.
    static const char *const refusals[] = {"certificate", "verif", "issuer"};
    if (kept.find("[tls @") == std::string::npos) return false;
    for (const char *words : refusals)
        if (kept.find(words) != std::string::npos) return true;
    return false;
}

void reportOpenFailure(const std::string &url, int code, const std::string &detail) {
    std::string words = detail.empty() ? ffmpegMessages() : detail;
    std::fprintf(stderr, "libbass: %s: %s (code %d)%s%s\n", url.c_str(), bassErrorText(code), code,
                 words.empty() ? "" : ": ", words.c_str());
}
