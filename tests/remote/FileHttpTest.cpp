// Clouds streamed over HTTP and HTTPS from nginx on the loopback interface,
// the block cache in front of it, and the one-shot text fetch.
#include "EngineTest.h"
#include "LoopbackServers.h"
#include "remote/BlockCache.h"
#include "remote/FileHttp.h"
#include "remote/S3Utils.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace qrntest;
using namespace remotetest;
using tarnix::remote::FileHttp;

namespace {

// The timeout and CA file are set before EngineTest::SetUp, so they are already there when the
// engine starts. The file name has a space, which the tests request as %20.
class HttpCloud : public EngineTest {
protected:
    void SetUp() override
    {
        setenv("TARNIX_HTTP_TIMEOUT_MS", "2000", 1);
        setenv("TARNIX_CA_FILE", testCertificates().caFile.c_str(), 1);
        EngineTest::SetUp();
        cloud = makeCloud(20, 4, 200);
        bytes = encodeQrn(cloud);
        std::filesystem::create_directories(dir.file("www/clouds"));
        writeFile(dir.file("www/clouds/scan one.qrn"), bytes);
        writeFile(dir.file("local.qrn"), bytes);
        server = std::make_unique<Nginx>(dir.file("www"));
        // A server that did not start fails SetUp, and the test does not run.
        ASSERT_TRUE(server->running());
    }

    // Every node of the remote cloud decodes to the points of the local one.
    void expectSameAsLocal(int remoteId)
    {
        const int localId = loadPointCloudFile(dir.file("local.qrn").wstring().c_str());
        ASSERT_GE(localId, 0);
        ASSERT_EQ(getNodeCount(remoteId), getNodeCount(localId));
        for (int node = 0; node < getNodeCount(localId); ++node) {
            const int count = getNodePointCount(localId, node);
            ASSERT_EQ(getNodePointCount(remoteId, node), count);
            std::vector<double> a(3 * count), b(3 * count);
            std::vector<uint8_t> ca(5 * count), cb(5 * count);
            ASSERT_EQ(getNodePoints(a.data(), ca.data(), localId, node, false), count);
            ASSERT_EQ(getNodePoints(b.data(), cb.data(), remoteId, node, false), count);
            EXPECT_EQ(a, b) << "node " << node;
            EXPECT_EQ(ca, cb) << "node " << node;
        }
    }

    TestCloud cloud;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Nginx> server;
};

// Each byte becomes one wide character, so only ASCII text converts faithfully; the URLs here are
// ASCII.
std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

} // namespace

TEST_F(HttpCloud, StreamsOverHttpAndHttps)
{
    // The same file is loaded over plain HTTP and over TLS. The reset between them makes the
    // second load start from a fresh engine.
    for (const std::string& base : {server->httpBase(), server->httpsBase()}) {
        const int id = loadPointCloudURL(wide(base + "/clouds/scan%20one.qrn").c_str());
        ASSERT_GE(id, 0) << base;
        expectSameAsLocal(id);
        reset();
    }
}

TEST_F(HttpCloud, MissingFileOrUnreachableHostGivesMinusOne)
{
    EXPECT_EQ(loadPointCloudURL(wide(server->httpBase() + "/clouds/none.qrn").c_str()), -1);
    // A free loopback port has nothing listening, so the load fails with -1 instead of hanging.
    EXPECT_EQ(loadPointCloudURL(wide("http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x.qrn").c_str()), -1);
    shutdownEngine();
    // After shutdownEngine, even a good URL gives -1.
    EXPECT_EQ(loadPointCloudURL(wide(server->httpBase() + "/clouds/scan%20one.qrn").c_str()), -1);
}

TEST_F(HttpCloud, ReadsAreCachedPerUrlAndNodeKey)
{
    FileHttp source;
    source.open(wide(server->httpBase() + "/clouds/scan%20one.qrn"), false, 0);
    EXPECT_EQ(source.base(), server->httpBase());
    // The URL is split into base and path, and the path keeps its percent-encoding.
    EXPECT_EQ(source.path(), "/clouds/scan%20one.qrn");
    std::vector<uint8_t> block(100);
    ASSERT_TRUE(source.read(block.data(), 5, 4096, 100));
    EXPECT_EQ(0, std::memcmp(block.data(), bytes.data() + 4096, 100));
    EXPECT_EQ(source.size(), bytes.size());
    // The first read costs one request, and the size becomes known after it.
    EXPECT_EQ(server->requestCount(1), 1);
    std::fill(block.begin(), block.end(), 0);
    ASSERT_TRUE(source.read(block.data(), 5, 4096, 100));  // from the cache
    EXPECT_EQ(0, std::memcmp(block.data(), bytes.data() + 4096, 100));
    ASSERT_TRUE(source.read(block.data(), 0, 4096, 100));  // node key 0: never cached
    // Two requests in all: the first read and the node-key-0 read. The cached read sent nothing.
    EXPECT_EQ(server->requestCount(2), 2);
    const int served = 1;

    FileHttp other;  // the same node key under another url: its own entry
    other.open(wide(server->httpsBase() + "/clouds/scan%20one.qrn"), false, 0);
    ASSERT_TRUE(other.read(block.data(), 5, 4096, 100));
    EXPECT_EQ(server->requestCount(3), served + 2);
    // Cache keys are the source URL with the node key appended, so the two URLs keep separate
    // entries.
    EXPECT_TRUE(tarnix::remote::httpBlockCache().contains(other.url() + L"5"));
    EXPECT_TRUE(tarnix::remote::httpBlockCache().contains(source.url() + L"5"));
}

TEST_F(HttpCloud, DisabledSourceOrBadArgumentsSendNothing)
{
    FileHttp source;
    source.open(wide(server->httpBase() + "/clouds/scan%20one.qrn"), false, 0);
    uint8_t block[16];
    EXPECT_FALSE(source.read(block, 9, -1, 16));
    EXPECT_FALSE(source.read(block, 9, 0, 0));
    source.setEnabled(false);
    EXPECT_FALSE(source.read(block, 9, 0, 16));
    source.setEnabled(true);
    EXPECT_TRUE(source.read(block, 9, 0, 16));
    EXPECT_EQ(server->requestCount(1), 1);  // only the enabled read went out
}

TEST_F(HttpCloud, ConcurrentReadsShareThePool)
{
    FileHttp source;
    source.open(wide(server->httpBase() + "/clouds/scan%20one.qrn"), false, 0);
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Each offset is (t*20+i)*37 modulo size-64, which keeps each 64-byte window
                // inside the file; for example t=1, i=2 gives 22*37 = 814. All 8 threads times 20
                // reads = 160 must match.
                const int64_t offset = (t * 20 + i) * 37 % (static_cast<int64_t>(bytes.size()) - 64);
                uint8_t block[64];
                if (source.readURL(block, offset, 64) && std::memcmp(block, bytes.data() + offset, 64) == 0) ++good;
            }
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(good.load(), 160);
}

TEST_F(HttpCloud, UnknownCertificateAuthorityIsRefused)
{
    const auto& c = testCertificates();
    // The server's certificate is not signed by the CA in TARNIX_CA_FILE, so both the raw read and
    // the full load must fail.
    httplib::SSLServer stranger(c.otherCertFile.c_str(), c.otherKeyFile.c_str());
    stranger.Get("/x.qrn", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });
    const int port = stranger.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { stranger.listen_after_bind(); });
    while (!stranger.is_running()) std::this_thread::yield();  // so stop() below is not lost
    FileHttp source;
    source.open(wide("https://127.0.0.1:" + std::to_string(port) + "/x.qrn"), false, 0);
    uint8_t block[16];
    EXPECT_FALSE(source.read(block, 3, 0, 16));
    EXPECT_EQ(loadPointCloudURL(wide("https://127.0.0.1:" + std::to_string(port) + "/x.qrn").c_str()), -1);
    // stop() ends listen_after_bind, so the join can return.
    stranger.stop();
    serving.join();
}

TEST(UrlData, CopiesAnyAnswerUpToTheBound)
{
    const std::string version = "2.4.1";
    RawServer server([&](const std::string& head) {
        if (head.find("GET /downloads/software.ver ") == 0)
            return RawServer::Reply{httpAnswer("200 OK", "", version), RawServer::After::Close};
        if (head.find("GET /long ") == 0)
            return RawServer::Reply{httpAnswer("200 OK", "", std::string(5000, 'v')), RawServer::After::Close};
        return RawServer::Reply{httpAnswer("404 Not Found", "", "missing"), RawServer::After::Close};
    });
    // There are 112 bytes for the answer plus 16 guard bytes filled with '#', to catch any write
    // past the bound.
    char out[112 + 16];
    std::memset(out, '#', sizeof out);
    // The result is the number of bytes copied, with no terminating zero.
    EXPECT_EQ(getURLData(server.base().c_str(), "/downloads/software.ver", out), 5);
    EXPECT_EQ(std::string(out, 5), version);
    // A 404 body is copied like any other answer.
    EXPECT_EQ(getURLData(server.base().c_str(), "/other", out), 7);
    EXPECT_EQ(std::string(out, 7), "missing");
    // A 5000-byte answer is cut to 112 bytes, and the guard bytes stay untouched.
    EXPECT_EQ(getURLData(server.base().c_str(), "/long", out), 112);
    for (size_t i = 112; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
    const std::string nobody = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    std::memset(out, '#', sizeof out);
    // With no listener, the result is 0 and nothing is written.
    EXPECT_EQ(getURLData(nobody.c_str(), "/x", out), 0);
    EXPECT_EQ(out[0], '#');
    // A non-HTTP scheme also gives 0.
    EXPECT_EQ(getURLData("ftp://nowhere", "/x", out), 0);
}

TEST_F(HttpCloud, StorageUrlsStreamThroughTheStoragePoolOverTls)
{
    setenv("TARNIX_STORAGE_URL", server->httpsBase().c_str(), 1);
    resetCirrupaNetwork();
    // The URL lies on the configured storage base, so it streams through the storage pool, which
    // is then not empty.
    const int id = loadPointCloudURL(wide(server->httpsBase() + "/clouds/scan%20one.qrn").c_str());
    ASSERT_GE(id, 0);
    EXPECT_GT(tarnix::remote::S3Utils::pooledClients(), 0);
    expectSameAsLocal(id);
    reset();
    resetCirrupaNetwork();  // no read is in flight: the pool is emptied at once
    EXPECT_EQ(tarnix::remote::S3Utils::pooledClients(), 0);
}
