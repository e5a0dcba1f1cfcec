#pragma once
// Conversions between the wide strings of the C interface and UTF-8.
// wchar_t holds UTF-16 on Windows and UTF-32 elsewhere; both are handled.
// Unpaired surrogates and invalid bytes become U+FFFD.
#include <string>
#include <string_view>

namespace tarnix::platform {

std::string toUtf8(std::wstring_view wide);
// A null pointer gives the empty string.
std::string toUtf8(const wchar_t* wide);
std::wstring toWide(std::string_view utf8);

} // namespace tarnix::platform
