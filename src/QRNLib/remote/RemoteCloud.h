#pragma once
// Opening a cloud over the network: the choice between a web server and
// the cloud service's storage, and the one-shot fetch of a small text.
#include <cstddef>
#include <string>

namespace tarnix::remote {

// The bound of getURLData's copy: the update check's buffer.
constexpr int kUrlDataCapacity = 112;

// Opens and registers a remote cloud. Returns its id, or -1.
int openRemoteCloud(const std::wstring& url);

// GET path from host with a 2-second read timeout; copies at most capacity
// bytes of the body of any answer into out. Returns the count copied, 0
// when no answer came.
int fetchUrlData(const std::string& host, const std::string& path, char* out, size_t capacity);

} // namespace tarnix::remote
