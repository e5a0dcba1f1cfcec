/*
 * Fetches one byte range into a caller's buffer, with up to three GET attempts. runAttempt's
 * response callback accepts a 206 whose Content-Range starts at the requested offset, or a plain
 * 200. Its body callback copies only the bytes inside [offset, offset + length) into dst and
 * records the progress in an Attempt. fetchRange retries after exceptions, refused answers and
 * short bodies, logging each failure with the query hidden when asked, and reports the resource's
 * length only from a successful attempt.
 */
#include "remote/RangeRequest.h"

#include "platform/Log.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace tarnix::remote {

namespace {

constexpr int kAttempts = 3;

bool parseNumber(const std::string& text, size_t& at, uint64_t& value)
{
    const size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Nineteen digits at most keeps the value below 10^19, under the 2^64 limit of uint64_t,
        // so the loop never overflows.
        if (at - start >= 19) return false;  // beyond any file length
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    // False when no digit stands at the start; `at` is left just past the last digit read.
    return at > start;
}

// What one attempt learnt.
struct Attempt {
    int status = 0;
    std::string fault;             // why the answer was refused, if it was
    uint64_t bodyStart = 0;        // file offset of the body's first byte
    // The number of body bytes allowed; only a 206 narrows it to the length of its Content-Range.
    uint64_t bodyLimit = UINT64_MAX;
    uint64_t received = 0;         // body bytes seen
    uint64_t copied = 0;           // bytes placed in dst
    // The resource's length, or UINT64_MAX while it is unknown.
    uint64_t total = UINT64_MAX;
};

void runAttempt(httplib::Client& client, const RangeRequest& request, const httplib::Headers& headers,
                uint8_t* dst, Attempt& attempt)
{
    const uint64_t first = static_cast<uint64_t>(request.offset);
    const uint64_t last = first + static_cast<uint64_t>(request.length);  // one past
    auto onResponse = [&](const httplib::Response& response) {
        attempt.status = response.status;
        if (response.status == 206) {
            uint64_t start, end, total;
            if (!response.has_header("Content-Range") ||
                !parseContentRange(response.get_header_value("Content-Range"), start, end, total) ||
                start != first) {
                attempt.fault = "the Content-Range does not match the range asked for";
                return false;
            }
            attempt.bodyStart = start;
            // The end is inclusive, so a Content-Range of bytes 100-199 gives a limit of 100.
            attempt.bodyLimit = end - start + 1;
            attempt.total = total;
            return true;
        }
        if (response.status == 200) {
            attempt.bodyStart = 0;
            if (response.has_header("Content-Length")) {
                const std::string text = response.get_header_value("Content-Length");
                size_t at = 0;
                uint64_t length;
                // A Content-Length holding anything but digits is ignored, and total stays
                // unknown.
                if (parseNumber(text, at, length) && at == text.size()) attempt.total = length;
            }
            return true;
        }
        // Any other status refuses the body; the attempt keeps that status, and fetchRange turns
        // it into a fault message.
        return false;
    };
    auto onBody = [&](const char* data, size_t size) {
        // Written as a subtraction so it cannot overflow, since received never exceeds bodyLimit.
        if (size > attempt.bodyLimit - attempt.received) {
            attempt.fault = "the body is longer than its Content-Range";
            return false;
        }
        const uint64_t from = attempt.bodyStart + attempt.received;
        const uint64_t to = from + size;
        attempt.received += size;
        // Example, a 200 answer to offset 100, length 50: a chunk of file bytes 0-63 gives
        // copyFrom 100 and copyTo 64, so nothing is copied; the next chunk, 64-191, copies 150 -
        // 100 = 50 bytes from data + 36 to dst + 0. The equality test copies only bytes that
        // continue the copied run.
        const uint64_t copyFrom = std::max(from, first + attempt.copied);
        const uint64_t copyTo = std::min(to, last);
        if (copyFrom < copyTo && copyFrom == first + attempt.copied) {
            std::memcpy(dst + (copyFrom - first), data + (copyFrom - from), copyTo - copyFrom);
            attempt.copied += copyTo - copyFrom;
        }
        // A whole resource sent to a range request is cut off once the range
        // is complete.
        return !(attempt.status == 200 && attempt.copied == last - first);
    };
    const httplib::Result result = client.Get(request.path, headers, onResponse, onBody);
    // A refused answer has already set the status, so only a request that never got a response
    // takes the transport error here.
    if (attempt.status == 0 && attempt.fault.empty()) attempt.fault = "no answer: " + httplib::to_string(result.error());
}

} // namespace

std::string rangeHeader(int64_t offset, int length)
{
    // Example: offset 100 and length 50 give bytes=100-149, because the end is inclusive.
    return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

bool parseContentRange(const std::string& text, uint64_t& start, uint64_t& end, uint64_t& total)
{
    static const std::string unit = "bytes ";
    if (text.compare(0, unit.size(), unit) != 0) return false;
    size_t at = unit.size();
    if (!parseNumber(text, at, start) || at >= text.size() || text[at] != '-') return false;
    ++at;
    if (!parseNumber(text, at, end) || at >= text.size() || text[at] != '/' || end < start) return false;
    ++at;
    // An unknown total "*" becomes UINT64_MAX, the same "unknown" marker that Attempt uses.
    if (text.compare(at, std::string::npos, "*") == 0) {
        total = UINT64_MAX;
        return true;
    }
    // The whole text must be used, and the range must lie inside the total: bytes 0-99/100 passes,
    // bytes 0-100/100 fails.
    if (!parseNumber(text, at, total) || at != text.size() || end >= total) return false;
    return true;
}

bool fetchRange(httplib::Client& client, const RangeRequest& request, void* dst, uint64_t* total)
{
    if (request.offset < 0 || request.length < 1 || !dst) return false;
    const std::string range = rangeHeader(request.offset, request.length);
    const httplib::Headers headers = {
        {"Range", range},
        {"Content-Type", "application/octet-stream"},
        {"Origin", request.origin},
    };
    std::string shown = request.path;
    if (request.hideQuery && shown.find('?') != std::string::npos) shown = shown.substr(0, shown.find('?')) + "?...";
    for (int i = 0; i < kAttempts; ++i) {
        Attempt attempt;
        try {
            runAttempt(client, request, headers, static_cast<uint8_t*>(dst), attempt);
        } catch (const std::exception& e) {
            logFailure("Request failed, error: %s\n", e.what());
            continue;
        }
        // Success needs every requested byte copied with no fault; a 200 cut off at the range's
        // end counts.
        if (attempt.fault.empty() && attempt.copied == static_cast<uint64_t>(request.length)) {
            if (total && attempt.total != UINT64_MAX) *total = attempt.total;
            return true;
        }
        if (attempt.fault.empty())
            attempt.fault = attempt.status == 200 || attempt.status == 206
                                ? "the body ended before the range was complete"
                                : "an answer that is not the range";
        if (attempt.status != 0)
            logFault("%s\n%s\n%s\nGone Wrong\n%d\n(%s)\n", range.c_str(), request.base.c_str(), shown.c_str(),
                     attempt.status, attempt.fault.c_str());
        else
            logFault("%s\n%s\n%s\nGone Wrong\n(%s)\n", range.c_str(), request.base.c_str(), shown.c_str(),
                     attempt.fault.c_str());
    }
    return false;
}

} // namespace tarnix::remote
