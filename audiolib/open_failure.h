// Why an address could not be opened, in words: FFmpeg's own messages, kept for the thread that
// caused them instead of printed, and the line each failed open writes to stderr. Internal to
// libbass.so.
#pragma once

#include <string>

// Routes FFmpeg's messages (errors only) to the calling thread's record below; nothing is
// printed by FFmpeg itself. Once, before any stream opens (BASS_Init).
void keepFfmpegMessages();
// Forgets the calling thread's messages: the next open starts with none.
void clearFfmpegMessages();
// The calling thread's messages since the last clear, joined by "; " (at most about 1 KB).
std::string ffmpegMessages();
// Whether they say that a server's certificate did not verify (untrusted issuer, expired, or
// another host's name): a refusal, not a network failure.
bool certificateRefused();
// Writes "libbass: <url>: <the code's text> (code N): <why>" to stderr, why being `detail` when
// given, else FFmpeg's words (left out when there are none).
void reportOpenFailure(const std::string &url, int code, const std::string &detail = "");
