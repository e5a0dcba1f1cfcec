#pragma once
// Splitting a URL into the base a client connects to and the path it asks
// for, and percent-encoding of query values.
#include <string>
#include <string_view>

namespace tarnix::remote {

struct UrlParts {
    std::string scheme;  // empty when the text has no "://"
    std::string host;
    std::string port;    // empty when none is given
    std::string path;    // from the first "/" after the host, without the query
    std::string query;   // from the first "?" on, with it; may be empty
};

// q is the first "?" (or the end); the scheme is the text before ":" when
// "://" follows it; the path starts at the first "/" after the host (or at
// q); a ":" inside the host part separates the port.
UrlParts splitUrl(std::string_view url);

// scheme + "://" + host, and ":" + port when there is one.
std::string urlBase(const UrlParts& parts);
// path + query.
std::string urlPath(const UrlParts& parts);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// becomes %XX, so that a value can never end the query or the header line
// it is placed in.
std::string percentEncode(std::string_view value);

} // namespace tarnix::remote
