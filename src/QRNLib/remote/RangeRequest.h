#pragma once
// One ranged GET of a remote source, tried up to three times: the bytes
// [offset, offset + length) of the resource at `path` are copied into dst,
// and never a byte beyond dst + length whatever the server sends.
#include <cstdint>
#include <string>

namespace httplib {
class Client;
}

namespace tarnix::remote {

struct RangeRequest {
    std::string base;    // for the diagnostics
    std::string path;    // sent as it is
    std::string origin;  // the "Origin" header
    int64_t offset = 0;
    int length = 0;
    // Diagnostics show the path without its query (a signed URL's query is
    // its credential).
    bool hideQuery = false;
};

// "bytes=" + offset + "-" + (offset + length - 1).
std::string rangeHeader(int64_t offset, int length);

// True when all `length` bytes arrived. A 206 answer must carry a
// Content-Range that starts at offset and a body no longer than that range;
// a 200 answer (a server that ignores ranges) is read up to the end of the
// range and then cut off. Any other status, a body cut short, a timeout or
// a broken connection costs an attempt. `total` receives the resource's
// length when the answer told it, else is left alone.
bool fetchRange(httplib::Client& client, const RangeRequest& request, void* dst, uint64_t* total = nullptr);

// "bytes S-E/T" (T may be "*", given as UINT64_MAX); false when malformed.
bool parseContentRange(const std::string& text, uint64_t& start, uint64_t& end, uint64_t& total);

} // namespace tarnix::remote
