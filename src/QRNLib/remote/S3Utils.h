#pragma once
// Ranged reads from the cloud service's object storage through signed URLs,
// over a pool of kept-alive clients to the storage host (one client per
// worker of the remote-read node pool).
#include <cstdint>
#include <string>

namespace tarnix::remote {

class S3Utils {
public:
    // Copies the bytes [offset, offset + length) of the object at `url` (a
    // URL on the storage host) into dst. `reset` first remakes the pool's
    // clients once no read is in flight. False when the url is not on the
    // storage host or the bytes did not all arrive; `total` receives the
    // object's length when the answer told it.
    static bool readData(const std::string& url, void* dst, int64_t offset, int length, bool reset,
                         uint64_t* total = nullptr);
    // Waits for the reads in flight, then drops the pool's clients; the next
    // read makes fresh ones for the storage base URL configured then.
    static void resetPool();
    // Clients made so far (0 before the first read and after a reset).
    static int pooledClients();
};

} // namespace tarnix::remote
