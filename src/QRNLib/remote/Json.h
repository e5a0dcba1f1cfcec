#pragma once
// The engine's one way in to picojson: 64-bit integers kept as integers, so
// every translation unit sees the same definition of picojson::value.
#ifndef PICOJSON_USE_INT64
#  define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <string>

namespace tarnix::remote {

// A JSON value as text: strings as they are, integers in decimal, other
// numbers with "%.17g", true and false as words, null as the empty string,
// arrays and objects as JSON.
std::string jsonText(const picojson::value& value);

// Parses `text`; false (with `error` set) when it is not one JSON document.
bool parseJson(const std::string& text, picojson::value& out, std::string& error);

} // namespace tarnix::remote
