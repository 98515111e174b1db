// Text conversions at the program's edges. Text inside the program is UTF-16.
#pragma once

#include <string>

std::string toUtf8(const std::u16string &text);
// Valid UTF-8 is decoded as UTF-8; anything else as Windows-1252. Stops at the first zero byte.
std::u16string fromDownloadedBytes(const std::string &bytes);
// UTF-8 to UTF-16 for literals and settings; invalid sequences become U+FFFD.
std::u16string fromUtf8(const std::string &text);
// One byte per character for URLs: characters above U+00FF are left out.
std::string toLatin1(const std::u16string &text);
