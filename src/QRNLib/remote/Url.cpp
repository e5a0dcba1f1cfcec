/*
 * Splits a URL into scheme, host, port, path and query by plain character searches, with no
 * validation or decoding. It rebuilds a client's base and request path from those parts and
 * percent-encodes values byte by byte.
 */
#include "remote/Url.h"

#include <algorithm>

namespace tarnix::remote {

UrlParts splitUrl(std::string_view url)
{
    UrlParts parts;
    // find gives npos when there is no '?', and min turns that into url.size(), so q is always the
    // query start or the end.
    const size_t q = std::min(url.find('?'), url.size());
    size_t hostStart = 0;
    const size_t schemeEnd = url.find("://");
    // A "://" that appears only inside the query is ignored, and the text up to the path is then
    // all host.
    if (schemeEnd != std::string_view::npos && schemeEnd < q) {
        parts.scheme = std::string(url.substr(0, schemeEnd));
        hostStart = schemeEnd + 3;
    }
    size_t pathStart = url.find('/', hostStart);
    // A '/' inside the query does not start the path; e.g. "h?a=/x" gives host "h", path "" and
    // query "?a=/x".
    if (pathStart == std::string_view::npos || pathStart > q) pathStart = q;
    const size_t colon = url.find(':', hostStart);
    if (colon != std::string_view::npos && colon < pathStart) {
        parts.host = std::string(url.substr(hostStart, colon - hostStart));
        parts.port = std::string(url.substr(colon + 1, pathStart - colon - 1));
    } else {
        parts.host = std::string(url.substr(hostStart, pathStart - hostStart));
    }
    parts.path = std::string(url.substr(pathStart, q - pathStart));
    parts.query = std::string(url.substr(q));
    return parts;
}

std::string urlBase(const UrlParts& parts)
{
    std::string base = parts.scheme + "://" + parts.host;
    if (!parts.port.empty()) base += ":" + parts.port;
    return base;
}

std::string urlPath(const UrlParts& parts)
{
    return parts.path + parts.query;
}

std::string percentEncode(std::string_view value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            // High nibble then low nibble, in uppercase hex; a space (0x20) becomes %20.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

} // namespace tarnix::remote
