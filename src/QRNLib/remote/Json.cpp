/*
 * Wraps picojson: parseJson accepts only one whole document followed by nothing but whitespace,
 * and jsonText renders a value as plain text.
 */
#include "remote/Json.h"

#include <cmath>
#include <cstdio>

namespace tarnix::remote {

std::string jsonText(const picojson::value& value)
{
    if (value.is<picojson::null>()) return {};
    if (value.is<std::string>()) return value.get<std::string>();
    if (value.is<bool>()) return value.get<bool>() ? "true" : "false";
    if (value.is<int64_t>()) return std::to_string(value.get<int64_t>());
    if (value.is<double>()) {
        char text[64];
        // %.17g prints enough digits for the text to read back as the same double: 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", value.get<double>());
        return text;
    }
    return value.serialize();
}

bool parseJson(const std::string& text, picojson::value& out, std::string& error)
{
    auto end = picojson::parse(out, text.begin(), text.end(), &error);
    if (!error.empty()) {
        // The parser quotes the rest of the line; a line may be megabytes.
        if (error.size() > 120) error = error.substr(0, 120) + "...";
        return false;
    }
    while (end != text.end() && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')) ++end;
    if (end != text.end()) {
        error = "text after the JSON document";
        return false;
    }
    return true;
}

} // namespace tarnix::remote
