// Range reads against servers that misbehave: every answer that does not
// deliver exactly the bytes asked for fails the read after three attempts,
// and nothing is ever written past the caller's buffer.
#include "LoopbackServers.h"
#include "TarnixEngine.h"
#include "remote/FileHttp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

using namespace remotetest;
using tarnix::remote::FileHttp;

namespace {

// Byte i is (i * 13 + 5) cut to a char, so the pattern repeats every 256 bytes: bytes 0 and 4096
// are both 5, and bytes 1 and 4097 are both 18. A body taken from offset 0 therefore matches one
// taken from 4096, and only the headers can tell the two apart.
std::string fileBytes()
{
    std::string bytes(8192, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    return bytes;
}

// The end is inclusive, as in HTTP; for example, (4096, 4195, 8192) gives "Content-Range: bytes
// 4096-4195/8192" followed by CRLF.
std::string contentRange(uint64_t start, uint64_t end, uint64_t total)
{
    return "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
           std::to_string(total) + "\r\n";
}

// One server behaviour. requests is 1 when the first answer is taken, and 3 when every attempt is
// refused and the client gives up.
struct Case {
    const char* name;
    bool succeeds;
    int requests;  // requests the server sees
    // Receives the whole file and an inclusive range that the server lambda in the test has
    // already checked: s <= e < file size.
    std::function<RawServer::Reply(const std::string& file, uint64_t start, uint64_t end)> answer;
};

using After = RawServer::After;

const Case cases[] = {
    {"honest 206", true, 1,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // The only answer that sends exactly the requested bytes with a matching Content-Range.
         return RawServer::Reply{httpAnswer("206 Partial Content", contentRange(s, e, f.size()), f.substr(s, e - s + 1))};
     }},
    {"200 with the whole file", true, 1,
     [](const std::string& f, uint64_t, uint64_t) { return RawServer::Reply{httpAnswer("200 OK", "", f)}; }},
    {"body longer than the range", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // The body is twice the range length: 200 bytes for a 100-byte read. Any copy of the
         // extra bytes would show up in the 0xAB guard bytes after the buffer.
         return RawServer::Reply{
             httpAnswer("206 Partial Content", contentRange(s, e, f.size()), f.substr(s, 2 * (e - s + 1))),
             After::Close};
     }},
    {"Content-Range of another range", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // The header declares 0..99 rather than 4096..4195. Because the file repeats every 256
         // bytes, the body bytes are the right ones, so only the Content-Range check can reject
         // this answer.
         return RawServer::Reply{httpAnswer("206 Partial Content", contentRange(0, e - s, f.size()), f.substr(0, e - s + 1))};
     }},
    {"206 without Content-Range", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // The body is correct, but there is no header saying which bytes it holds.
         return RawServer::Reply{httpAnswer("206 Partial Content", "", f.substr(s, e - s + 1))};
     }},
    {"range past the declared total", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // For a read at 4096, the declared total is 4100, yet the range runs to 4195.
         return RawServer::Reply{httpAnswer("206 Partial Content", contentRange(s, e, s + 4), f.substr(s, e - s + 1))};
     }},
    {"206 shorter than asked", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         // A consistent 10-byte answer (4096-4105) to a 100-byte request.
         return RawServer::Reply{httpAnswer("206 Partial Content", contentRange(s, s + 9, f.size()), f.substr(s, 10))};
     }},
    {"200 with a file too short", false, 3,
     [](const std::string& f, uint64_t s, uint64_t) { return RawServer::Reply{httpAnswer("200 OK", "", f.substr(0, s + 3))}; }},
    {"404", false, 3,
     [](const std::string&, uint64_t, uint64_t) { return RawServer::Reply{httpAnswer("404 Not Found", "", "gone")}; }},
    {"500", false, 3,
     [](const std::string&, uint64_t, uint64_t) { return RawServer::Reply{httpAnswer("500 Oops", "", "")}; }},
    {"redirect to itself", false, 3,
     [](const std::string&, uint64_t, uint64_t) {
         // Points back at the path the client asked for; the case expects three requests in all,
         // the same count as the other failures.
         return RawServer::Reply{httpAnswer("302 Found", "Location: /x.qrn\r\n", "")};
     }},
    {"body cut short", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         const std::string whole =
             httpAnswer("206 Partial Content", contentRange(s, e, f.size()), f.substr(s, e - s + 1));
         // The reply loses its last 40 bytes and the connection closes, so the body ends before
         // the range is complete.
         return RawServer::Reply{whole.substr(0, whole.size() - 40), After::Close};
     }},
    {"stall after the headers", false, 3,
     [](const std::string& f, uint64_t s, uint64_t e) {
         const std::string whole =
             httpAnswer("206 Partial Content", contentRange(s, e, f.size()), f.substr(s, e - s + 1));
         // Sends the headers through the blank line, then nothing; only the 250 ms timeout set by
         // the test ends each attempt.
         return RawServer::Reply{whole.substr(0, whole.find("\r\n\r\n") + 4), After::Stall};
     }},
    {"connection reset", false, 3,
     [](const std::string&, uint64_t, uint64_t) { return RawServer::Reply{"", After::Reset}; }},
    {"garbage", false, 3,
     [](const std::string&, uint64_t, uint64_t) {
         // Bytes that do not begin with an HTTP status line, followed by a close.
         return RawServer::Reply{"\x16\x03\x01 not http at all\r\n\r\n", After::Close};
     }},
};

} // namespace

TEST(HostileServers, OnlyExactRangesSucceedAndNothingIsWrittenPastTheBuffer)
{
    // Set before any FileHttp is made, so that the stall case costs about three timeouts rather
    // than a long default. The final argument 1 overwrites any value already in the environment.
    setenv("TARNIX_HTTP_TIMEOUT_MS", "250", 1);
    const std::string file = fileBytes();
    for (const Case& c : cases) {
        // A missing or unsatisfiable Range gets 416. Each case therefore only ever sees a valid
        // range inside the file.
        RawServer server([&](const std::string& head) {
            uint64_t s = 0, e = 0;
            if (!requestedRange(head, s, e) || e >= file.size() || e < s)
                return RawServer::Reply{httpAnswer("416 Range Not Satisfiable", "", ""), After::Close};
            return c.answer(file, s, e);
        });
        FileHttp source;
        source.open(std::wstring(L"http://127.0.0.1:") + std::to_wstring(server.port()) + L"/x.qrn", false, 0);
        // The read covers 100 bytes; the 64 bytes after them stay 0xAB and act as a guard against
        // overruns.
        std::vector<uint8_t> buffer(100 + 64, 0xAB);
        // Offset 4096 and length 100 produce the header "bytes=4096-4195", which is checked
        // against the server's last request below.
        const bool ok = source.read(buffer.data(), 0, 4096, 100);
        EXPECT_EQ(ok, c.succeeds) << c.name;
        if (ok) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), file.data() + 4096, 100)) << c.name;
        }
        // ASSERT stops the whole test at the first overrun, because the memory past the read can
        // no longer be trusted.
        for (size_t i = 100; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << c.name << " wrote past the buffer";
        EXPECT_EQ(server.requests(), c.requests) << c.name;
        EXPECT_EQ(headerValue(server.lastHead(), "Range"), "bytes=4096-4195") << c.name;
        EXPECT_EQ(headerValue(server.lastHead(), "Origin"), source.base()) << c.name;
        EXPECT_EQ(headerValue(server.lastHead(), "Content-Type"), "application/octet-stream") << c.name;
        if (ok) {
            // The connection is still usable (or was closed) after the answer:
            // the next read is not confused by what the last one left behind.
            uint8_t next[50];
            // A second read at offset 100 must be served correctly from whatever state the
            // connection was left in after the first answer. It costs exactly one more request.
            ASSERT_TRUE(source.read(next, 0, 100, 50)) << c.name;
            EXPECT_EQ(0, std::memcmp(next, file.data() + 100, 50)) << c.name;
            EXPECT_EQ(server.requests(), c.requests + 1) << c.name;
        }
    }
}

TEST(HostileServers, ACloudWhoseLengthTheServerHidesDoesNotOpen)
{
    initEngine();
    // A header declaring 100,000,000 nodes, behind a server that answers
    // every range but never tells the file's length.
    std::string header(124, '\0');
    // Fills only the first three int32 fields of the 124-byte header; every other byte stays zero.
    const int32_t magic = 19800707, version = 20, nodes = 100000000;
    std::memcpy(header.data(), &magic, 4);
    std::memcpy(header.data() + 4, &version, 4);
    std::memcpy(header.data() + 8, &nodes, 4);
    RawServer server([&](const std::string& head) {
        uint64_t s = 0, e = 0;
        // Ranges that start past the header get 416. Ranges that reach past it are cut at the
        // header's end.
        if (!requestedRange(head, s, e) || s >= header.size())
            return RawServer::Reply{httpAnswer("416 Range Not Satisfiable", "", ""), RawServer::After::Close};
        // For example, a probe for 0-4095 is answered as 0-123, with "*" given as the total
        // length.
        e = std::min<uint64_t>(e, header.size() - 1);
        return RawServer::Reply{httpAnswer("206 Partial Content",
                                           "Content-Range: bytes " + std::to_string(s) + "-" + std::to_string(e) + "/*\r\n",
                                           header.substr(s, e - s + 1))};
    });
    // -1 means the load is refused, because the file's length never becomes known.
    EXPECT_EQ(loadPointCloudURL((std::wstring(L"http://127.0.0.1:") + std::to_wstring(server.port()) + L"/x.qrn").c_str()),
              -1);
    EXPECT_EQ(server.requests(), 1);  // the length probe, and nothing after it
}
