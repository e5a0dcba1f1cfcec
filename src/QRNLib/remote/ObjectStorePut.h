#pragma once
// Sending bytes to a presigned URL of the object store with one HTTP PUT:
// the URL's host must lie in the configured object-store domain, so parts of
// a user's file never go to another server.
#include <cstddef>
#include <string>

namespace tarnix::remote {

// Whether `host` is the object-store domain `domain` or one of its
// subdomains (case-insensitive). An empty domain matches nothing.
bool inObjectStoreDomain(const std::string& host, const std::string& domain);

// PUTs length bytes at data to `url` (no content type, as presigned URLs are
// signed without one). Returns the answer's status, or 0 with `fault` set
// when the URL is not an http(s) URL in the object-store domain, holds
// characters that cannot go on a request line, or no answer came.
int putObject(const std::string& url, const char* data, size_t length, std::string& fault);

} // namespace tarnix::remote
