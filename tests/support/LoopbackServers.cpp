/*
 * Runs loopback test servers and parses request heads for the remote-access tests. Certificates
 * are made once by running the openssl tool into a temporary directory that lives for the whole
 * process. Nginx writes a configuration that points at them and spawns the binary named by
 * TARNIX_NGINX, retrying when it loses a port race. RawServer owns a listening socket, an acceptor
 * thread and one thread per connection. fds_, lastHead_ and the stopped_ condition are shared
 * under mutex_, and the destructor uses a fixed shutdown order to unblock every thread before
 * joining it. headerValue, requestedRange and httpAnswer let handlers read a head and build a
 * reply.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace remotetest {

namespace {

// Builds an IPv4 address on 127.0.0.1. Binding it with port 0 asks the kernel for any free port.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void run(const std::string& command)
{
    // Any nonzero status, including a missing tool, throws with the command text.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

} // namespace

int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // Binding to port 0 makes the kernel choose a port, which is read back with getsockname. The
    // socket is closed before returning, so another process can take the port before the caller
    // binds it; Nginx retries for that reason.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool waitForPort(int port, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opens a fresh socket for each attempt and polls every 5 ms until the deadline.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for readiness
    }
    return false;
}

const TestCertificates& testCertificates()
{
    // The directory and the certificates are function-local statics: the lambda runs once per
    // process, and the files stay until exit.
    static qrntest::TempDir dir;
    static TestCertificates certificates = [] {
        const std::string d = dir.path().string();
        const std::string quiet = " >/dev/null 2>&1";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        // Each pass makes a self-signed CA (name.pem and name.key) and a server key with its
        // signing request. It then signs the request with that CA, adding the subjectAltName from
        // san.ext. Both sets use P-256 keys without a passphrase and are valid for two days.
        for (const std::string name : {"ca", "other"}) {
            run("openssl req -x509" + ec + " -days 2 -subj /CN=Tarnix-Test-" + name + " -keyout " + d + "/" + name +
                ".key -out " + d + "/" + name + ".pem" + quiet);
            run("openssl req" + ec + " -subj /CN=127.0.0.1 -keyout " + d + "/" + name + "-server.key -out " + d +
                "/" + name + "-server.csr" + quiet);
            run("openssl x509 -req -days 2 -in " + d + "/" + name + "-server.csr -CA " + d + "/" + name +
                ".pem -CAkey " + d + "/" + name + ".key -CAcreateserial -extfile " + d + "/san.ext -out " + d + "/" +
                name + "-server.pem" + quiet);
        }
        // Only the first CA's certificate is exposed. The second CA contributes just its server
        // pair, which a client trusting caFile cannot verify.
        TestCertificates c;
        c.caFile = d + "/ca.pem";
        c.certFile = d + "/ca-server.pem";
        c.keyFile = d + "/ca-server.key";
        c.otherCertFile = d + "/other-server.pem";
        c.otherKeyFile = d + "/other-server.key";
        return c;
    }();
    return certificates;
}

// Tries to start up to five times. If every attempt fails, pid_ stays -1 and running() reports
// false.
Nginx::Nginx(const std::filesystem::path& root)
{
    // A port taken between the probe and nginx's bind makes it exit: try
    // again with fresh ports.
    for (int attempt = 0; attempt < 5 && !start(root); ++attempt) {}
}

bool Nginx::start(const std::filesystem::path& root)
{
    const auto& certificates = testCertificates();
    // Both ports are probed again on every attempt, so a retry does not reuse a port that was just
    // lost.
    httpPort_ = freeLoopbackPort();
    httpsPort_ = freeLoopbackPort();
    const std::string d = dir_.path().string();
    std::filesystem::create_directories(dir_.file("temp"));
    // daemon off and master_process off keep nginx as the single spawned process, so pid_ is the
    // server itself for kill and waitpid. Every log, pid and temporary path points into dir_, so
    // nothing is written outside it.
    std::ofstream(dir_.file("nginx.conf"))
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << (geteuid() == 0 ? "user root root;\n" : "") << "pid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  access_log " << d << "/access.log;\n"
        << "  client_body_temp_path " << d << "/temp/body;\n"
        << "  proxy_temp_path " << d << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
        << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << d << "/temp/scgi;\n"
        << "  keepalive_requests 100000;\n"
        << "  server { listen 127.0.0.1:" << httpPort_ << "; root " << root.string() << "; }\n"
        << "  server { listen 127.0.0.1:" << httpsPort_ << " ssl; root " << root.string() << ";\n"
        << "    ssl_certificate " << certificates.certFile.string() << ";\n"
        << "    ssl_certificate_key " << certificates.keyFile.string() << "; }\n"
        << "}\n";
    const std::string conf = dir_.file("nginx.conf").string();
    const std::string errorLog = d + "/error.log";
    std::vector<std::string> args = {TARNIX_NGINX, "-p", d, "-e", errorLog, "-c", conf};
    std::vector<char*> argv;
    // argv points into the strings in args, which must outlive the spawn call. The list ends with
    // a null pointer, as exec requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // TARNIX_NGINX is both the executable path and argv[0], and the child inherits this process's
    // environment.
    if (posix_spawn(&pid, TARNIX_NGINX, nullptr, nullptr, argv.data(), environ) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        // WNOHANG checks without blocking, and an exited child sends the caller to its next
        // attempt. Readiness needs both listeners, each probed for 50 ms per round.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;  // exited: the port was taken
        if (waitForPort(httpPort_, 0.05) && waitForPort(httpsPort_, 0.05)) {
            pid_ = pid;
            return true;
        }
    }
    // After ten seconds without both ports answering, the child is killed and reaped so that no
    // zombie remains.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

Nginx::~Nginx()
{
    // Only a started server is signalled. The blocking waitpid makes sure nginx has exited before
    // the member dir_ is removed after this body.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

int Nginx::requestCount(int atLeast) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // The log is reopened and counted from the start each round, every 2 ms. On timeout the
        // current count is returned even when it is below atLeast, and atLeast 0 returns at once.
        std::ifstream log(dir_.file("access.log"));
        int lines = 0;
        for (std::string line; std::getline(log, line);) ++lines;
        if (lines >= atLeast || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling for the log line
    }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler))
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(0);
    // Listens on a kernel-chosen port with a backlog of 64. Failure throws, so a constructed
    // server always has a port.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 64) != 0)
        throw std::runtime_error("RawServer cannot listen");
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, after listenFd_ and port_ are set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer()
{
    // Shutdown order: setting stopping_ and shutting the listening socket makes accept() fail, so
    // acceptLoop exits. Once the acceptor is joined no connection can be added, so fds_ is final.
    // Shutting down each open client socket ends blocked recv calls, notify_all wakes Stall
    // handlers, and then every connection thread can be joined.
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    close(listenFd_);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_)
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    for (auto& t : connections_) t.join();
}

std::string RawServer::lastHead() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
    return lastHead_;
}

void RawServer::acceptLoop()
{
    while (!stopping_) {
        const int fd = accept(listenFd_, nullptr, nullptr);
        // After a failed accept the loop leaves only when stopping; other errors just retry.
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // The fd is registered and its thread started under mutex_, so fds_ and connections_ stay
        // in step with the destructor's reads.
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void RawServer::serve(int fd)
{
    // pending keeps the bytes read past one head, so a pipelined next request is parsed on the
    // next pass without another recv.
    std::string pending;
    char buffer[4096];
    bool open = true;
    while (open && !stopping_) {
        size_t end;
        // Reads until a blank line ends a head. recv returning 0 (peer closed) or an error ends
        // the connection.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
        }
        if (!open) break;
        // The handler sees the head together with its closing blank line.
        const std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastHead_ = head;
        }
        // Counted before the handler runs, so requests() includes a request whose reply is still
        // being written.
        ++requests_;
        const Reply reply = handler_(head);
        size_t sent = 0;
        while (sent < reply.bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A
            // short send continues from where it stopped, and an error abandons the rest of the
            // reply.
            const ssize_t n = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        switch (reply.after) {
        case After::Keep: break;
        case After::Close: open = false; break;
        case After::Reset: {
            // Linger on with a zero timeout makes the close below send a reset instead of an
            // orderly close.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            open = false;
            break;
        }
        case After::Stall: {
            std::unique_lock<std::mutex> lock(mutex_);
            // Blocks until the destructor sets stopping_ and notifies; the connection then closes.
            stopped_.wait(lock, [&] { return stopping_.load(); });
            open = false;
            break;
        }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The slot is set to -1 rather than erased, so the destructor never shuts down a
        // descriptor number that close() has freed for reuse.
        for (auto& f : fds_)
            if (f == fd) f = -1;
    }
    close(fd);
}

std::string headerValue(const std::string& head, const std::string& name)
{
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The colon must sit exactly at the name's length, so only the whole name matches and a
        // line with a space before its colon is skipped.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size()) continue;
        bool same = true;
        // The name compare ignores case: 'range: bytes=0-99' matches the name 'Range' and yields
        // 'bytes=0-99'. The first matching line wins.
        for (size_t i = 0; i < colon; ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                same = false;
        if (!same) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return {};
}

bool requestedRange(const std::string& head, uint64_t& start, uint64_t& end)
{
    const std::string range = headerValue(head, "Range");
    unsigned long long s, e;
    // Both bounds are required: 'bytes=0-1023' gives 0 and 1023. An open range such as
    // 'bytes=100-', or an absent header, returns false and leaves start and end unchanged.
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &s, &e) != 2) return false;
    start = s;
    end = e;
    return true;
}

std::string httpAnswer(const std::string& status, const std::string& headers, const std::string& body)
{
    // Content-Length is computed from body. Each header in `headers` must end with CRLF, since
    // only the closing blank line is added here.
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

} // namespace remotetest
