/*
 * Opens a network cloud by choosing a file source from the URL text and registering it with the
 * engine, and fetches a short body for small one-shot requests. Text containing "http" but not the
 * storage base goes to the generic web source. Everything else, bare names included, goes to the
 * storage source, which must resolve to a URL.
 */
#include "remote/RemoteCloud.h"

#include "api/Engine.h"
#include "api/Registry.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "remote/FileHttp.h"
#include "remote/FileS3.h"
#include "remote/HttpClient.h"
#include "remote/RemoteConfig.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarnix::remote {

int openRemoteCloud(const std::wstring& url)
{
    if (!engine().engineReady.load()) return -1;
    const std::string text = platform::toUtf8(url);
    const bool generic = text.find("http") != std::string::npos &&
                         text.find(storageBaseUrl()) == std::string::npos;
    std::shared_ptr<PointCloudFile> file;
    if (generic) {
        logLine("Loading Generic URL\n");
        file = std::make_shared<FileHttp>();
        file->open(url, false, 0);
    } else {
        logLine("Loading Cirrupa URL\n");
        auto storage = std::make_shared<FileS3>();
        storage->open(url, false, 0);
        // A storage name that resolved to no URL is refused before registration; open has already
        // logged why.
        if (storage->url().empty()) return -1;
        file = storage;
    }
    const int id = registerCloud(file, url);
    if (id < 0) logFault("%s is not a readable QRN file.\n", text.c_str());
    return id;
}

int fetchUrlData(const std::string& host, const std::string& path, char* out, size_t capacity)
{
    auto client = makeClient(host);
    client->set_read_timeout(2, 0);
    client->set_keep_alive(false);
    bool answered = false;
    size_t copied = 0;
    client->Get(
        path, httplib::Headers{},
        [&](const httplib::Response&) {
            answered = true;
            return true;
        },
        [&](const char* data, size_t size) {
            const size_t take = std::min(size, capacity - copied);
            std::memcpy(out + copied, data, take);
            copied += take;
            // Returning false once the buffer is full cancels the rest of the body, and the bytes
            // already copied are still returned, because any answer sets `answered`.
            return copied < capacity;  // the rest is not wanted
        });
    return answered ? static_cast<int>(copied) : 0;
}

} // namespace tarnix::remote
