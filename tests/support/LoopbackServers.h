#pragma once
// Servers on the loopback interface for the remote tests: nginx started
// with a generated configuration (HTTP and HTTPS), a test CA with a server
// certificate made by the openssl tool, and a raw socket server whose
// answers the test writes byte by byte (for servers that misbehave).
#include "QrnWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remotetest {

// A port nobody listens on at the moment of the call.
int freeLoopbackPort();
// Waits (up to `seconds`) until a TCP connection to 127.0.0.1:port succeeds.
bool waitForPort(int port, double seconds);

// A CA and a server certificate for 127.0.0.1 and localhost, made once per
// process; `otherCa` is a second, unrelated CA with its own server
// certificate (for "unknown CA" tests).
struct TestCertificates {
    std::filesystem::path caFile, certFile, keyFile;
    std::filesystem::path otherCertFile, otherKeyFile;
};
const TestCertificates& testCertificates();

// nginx serving `root` on http://127.0.0.1:httpPort and
// https://127.0.0.1:httpsPort (certificate from testCertificates()).
class Nginx {
public:
    explicit Nginx(const std::filesystem::path& root);
    ~Nginx();
    bool running() const { return pid_ > 0; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    std::string httpBase() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
    std::string httpsBase() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
    // Requests logged so far, once at least `atLeast` are (waiting up to 5
    // seconds for nginx to write its log line). nginx serves the requests of
    // one worker in turn, so a request's line is in the log before the line
    // of any request sent after its answer arrived.
    int requestCount(int atLeast = 0) const;

private:
    bool start(const std::filesystem::path& root);
    qrntest::TempDir dir_;
    int pid_ = -1;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

// A server that hands every request's head to `reply` and writes back what
// it returns, then keeps the connection open for the next request (Keep),
// closes it (Close), resets it (Reset) or goes silent until the server
// stops (Stall).
class RawServer {
public:
    enum class After { Keep, Close, Reset, Stall };
    struct Reply {
        std::string bytes;
        After after = After::Keep;
    };
    using Handler = std::function<Reply(const std::string& head)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }
    std::string lastHead() const;

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<std::thread> connections_;
    std::vector<int> fds_;
    std::string lastHead_;
};

// The value of a header in a request head, empty when absent.
std::string headerValue(const std::string& head, const std::string& name);
// The range a request asks for ("bytes=S-E"); false when absent.
bool requestedRange(const std::string& head, uint64_t& start, uint64_t& end);
// An HTTP/1.1 answer with the given status line, extra headers and body.
std::string httpAnswer(const std::string& status, const std::string& headers, const std::string& body);

} // namespace remotetest
