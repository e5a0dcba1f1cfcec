#pragma once
// Making the HTTP(S) clients of the remote sources and the cloud service:
// connections kept alive, paths sent as given (callers encode what needs
// encoding), the configured read timeout, and TLS certificates checked
// against the system's store plus the configured extra CA file.
#include <memory>
#include <string>

namespace httplib {
class Client;
}

namespace tarnix::remote {

// A client for `base` (scheme://host[:port]). Throws std::invalid_argument
// when the base cannot be served (an unknown scheme).
std::unique_ptr<httplib::Client> makeClient(const std::string& base);

} // namespace tarnix::remote
