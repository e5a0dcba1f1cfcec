// The cloud service client against a stand-in of the service: the requests
// it sends, how it reads the answers, and streaming a cloud by file name.
#include "CirrupaStandIn.h"
#include "EngineTest.h"
#include "LoopbackServers.h"
#include "remote/BlockCache.h"
#include "remote/CirrupaSession.h"
#include "remote/FileS3.h"
#include "remote/Json.h"
#include "remote/S3Utils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qrntest;
using namespace remotetest;
using tarnix::remote::CirrupaSession;

namespace {

class Cirrupa : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        cloud = makeCloud(20, 3, 150);
        bytes = encodeQrn(cloud);
        std::filesystem::create_directories(dir.file("storage/eu-west/u42"));
        writeFile(dir.file("storage/eu-west/u42/scan one.qrn"), bytes);
        writeFile(dir.file("local.qrn"), bytes);
        service = std::make_unique<CirrupaStandIn>(dir.file("storage").string());
        service->configureEngine();
        resetCirrupaNetwork();
    }

    void TearDown() override
    {
        EngineTest::TearDown();
        resetCirrupaNetwork();  // closes the kept-alive connections before the stand-in stops
        service.reset();
    }

    int login(int client = 5) { return loginCirrupa(L"ann@example.com", L"p&ss w0rd\"x", client); }

    TestCloud cloud;
    std::vector<uint8_t> bytes;
    std::unique_ptr<CirrupaStandIn> service;
};

} // namespace

TEST_F(Cirrupa, LoginReadsTheAccountOncePerSecond)
{
    ASSERT_EQ(login(), 0);
    // The client id is sent as the bare query string, with no name and no "=".
    EXPECT_EQ(service->last("/Login/").target, "/Login/?QRNVIEWER");
    EXPECT_FALSE(service->last("/Login/").get_header_value("x-forwarded-for").empty());
    // The folder is the location answer, a slash, then the login value's part after its comma:
    // "eu-west" + "/" + "u42".
    EXPECT_EQ(CirrupaSession::instance().userFolder(), "eu-west/u42");
    // Later calls carry only the part before the comma as the bearer token.
    EXPECT_EQ(service->last("/GetCirrupaData/").get_header_value("Authorization"), "Bearer tok123");
    EXPECT_EQ(getCirrupaStorage(), 2048);
    EXPECT_EQ(getCirrupaStorageLimit(), 1000000);
    EXPECT_EQ(getCredits(), 17);
    EXPECT_EQ(getCirrupaTier(), 3);
    // The location query at login, then one account query for all four.
    EXPECT_EQ(service->count("/GetCirrupaData/"), 2);
}

TEST_F(Cirrupa, LoginResults)
{
    // A refused password gives 1 and leaves the session logged out.
    EXPECT_EQ(loginCirrupa(L"ann@example.com", L"wrong", 5), 1);
    EXPECT_FALSE(CirrupaSession::instance().loggedIn());
    EXPECT_EQ(login(0), 1);  // the service does not know this client here
    EXPECT_EQ(service->last("/Login/").target, "/Login/?CIRRUPA");
    // Client 6 has no identifier, so the result is -1 rather than a refusal.
    EXPECT_EQ(login(6), -1);
    service->loginServerError = 500;
    // Of these statuses only 500 gives 2; 503 falls into the general -1.
    EXPECT_EQ(login(), 2);
    service->loginServerError = 503;
    EXPECT_EQ(login(), -1);
    service->loginServerError = 0;
    ASSERT_EQ(login(), 0);
    setenv("TARNIX_API_URL", ("http://127.0.0.1:" + std::to_string(service->storageBase().size() + 1)).c_str(), 1);
    // The reset makes the next login read the changed API URL.
    resetCirrupaNetwork();
    EXPECT_EQ(login(), -1);  // no answer
    // A failed login also ends the earlier successful session.
    EXPECT_FALSE(CirrupaSession::instance().loggedIn());
}

TEST_F(Cirrupa, CredentialsAreFormEncodedInTheBearer)
{
    std::mutex mutex;
    std::string loginHead;
    // Every request gets the same body, so the location query also answers "t,u". Only the login
    // head is kept, under the mutex, because the handler runs on the server's thread.
    RawServer raw([&](const std::string& head) {
        if (head.rfind("GET /Login/", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            loginHead = head;
        }
        return RawServer::Reply{httpAnswer("200 OK", "", R"({"value":"t,u"})"), RawServer::After::Close};
    });
    setenv("TARNIX_API_URL", raw.base().c_str(), 1);
    resetCirrupaNetwork();
    EXPECT_EQ(loginCirrupa(L"ann@example.com", L"p&ss w0rd\r\nX-Evil: 1", 5), 0);
    std::lock_guard<std::mutex> lock(mutex);
    // Both fields are form-encoded into the bearer value: "@", "&", space, ":" and CR LF become
    // %40, %26, %20, %3A and %0D%0A, so the password cannot break the header line.
    EXPECT_EQ(headerValue(loginHead, "Authorization"),
              "Bearer username=ann%40example.com&password=p%26ss%20w0rd%0D%0AX-Evil%3A%201");
    EXPECT_EQ(headerValue(loginHead, "X-Evil"), "");
    EXPECT_EQ(CirrupaSession::instance().userFolder(), "t,u/u");  // the location answer is "t,u" too
}

TEST_F(Cirrupa, AnswerWithoutCommaAndEmptyLocation)
{
    service->loginValue = "whole";
    service->location = "";
    ASSERT_EQ(login(), 0);
    // With no comma, the whole value is both token and user. An empty location makes the folder
    // start with "eu".
    EXPECT_EQ(CirrupaSession::instance().userFolder(), "eu/whole");
    EXPECT_EQ(service->last("/GetCirrupaData/").get_header_value("Authorization"), "Bearer whole");
}

TEST_F(Cirrupa, NothingIsSentForAccountCallsBeforeALogin)
{
    EXPECT_EQ(loginCirrupa(L"ann@example.com", L"wrong", 5), 1);
    // Each account call gives its failure value without a login: 0, an empty listing, 0 for delete
    // and -1 for loading. The email call returns nothing, so only the counters below can show it
    // sent nothing.
    EXPECT_EQ(getCirrupaStorage(), 0);
    EXPECT_EQ(std::wstring(listCirrupaFiles()), L"");
    EXPECT_EQ(deleteCirrupaFile(L"scan one.qrn"), 0);
    emailCirrupaLink(L"scan one.qrn", L"bob@example.com", 60);
    EXPECT_EQ(loadPointCloudURL(L"scan one.qrn"), -1);
    EXPECT_EQ(service->count("/GetCirrupaData/") + service->count("/ListFiles/") + service->count("/DeleteFiles/") +
                  service->count("/SendEmail/") + service->count("/GetSignedURL/"),
              0);
}

TEST_F(Cirrupa, ListingDropsLocationAndUserFromKeys)
{
    // The entries cover a nested path, a size above 32 bits, a key equal to the folder itself and
    // an element that is not an object.
    service->listing = R"({"Contents":[
        {"Key":"eu-west/u42/scan one.qrn","LastModified":"2026-01-02T03:04:05Z","Size":123},
        {"Key":"eu-west/u42/sub/dir/b.qrn","LastModified":"2026-02-03","Size":4567890123},
        {"Key":"eu-west/u42","LastModified":"d","Size":0},
        7]})";
    ASSERT_EQ(login(), 0);
    // Each kept entry becomes name, LastModified and Size, each followed by a comma. The folder's
    // own key leaves an empty name. The element 7 adds nothing.
    EXPECT_EQ(std::wstring(listCirrupaFiles()),
              L"scan one.qrn,2026-01-02T03:04:05Z,123,sub/dir/b.qrn,2026-02-03,4567890123,,d,0,");
    service->accountData = R"({"storage_used":0})";
    ASSERT_EQ(login(), 0);  // a new login forgets the account data
    // With storage_used 0 in the new account data, the listing comes back empty without a
    // /ListFiles/ request, as the unchanged count shows.
    const int listings = service->count("/ListFiles/");
    EXPECT_EQ(std::wstring(listCirrupaFiles()), L"");
    EXPECT_EQ(service->count("/ListFiles/"), listings);
}

TEST_F(Cirrupa, StreamsACloudByFileName)
{
    ASSERT_EQ(login(), 0);
    const int id = loadPointCloudURL(L"scan one.qrn");
    ASSERT_GE(id, 0);
    // The signed URL is asked for with the user folder prefixed to the plain file name.
    EXPECT_EQ(service->last("/GetSignedURL/").get_param_value("file"), "eu-west/u42/scan one.qrn");
    // Storage requests carry the configured web origin.
    EXPECT_EQ(service->lastStorageOrigin(), "https://web.example.test");
    const int localId = loadPointCloudFile(dir.file("local.qrn").wstring().c_str());
    // Node by node, the streamed cloud must give the local cloud's 3 coordinates and 5 colour
    // bytes per point.
    ASSERT_EQ(getNodeCount(id), getNodeCount(localId));
    for (int node = 0; node < getNodeCount(localId); ++node) {
        const int count = getNodePointCount(localId, node);
        std::vector<double> a(3 * count), b(3 * count);
        std::vector<uint8_t> ca(5 * count), cb(5 * count);
        ASSERT_EQ(getNodePoints(a.data(), ca.data(), localId, node, false), count);
        ASSERT_EQ(getNodePoints(b.data(), cb.data(), id, node, false), count);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ca, cb);
    }
    EXPECT_EQ(loadPointCloudURL(L"unknown.qrn"), -1);
}

TEST_F(Cirrupa, StorageSourcesShareBlocksByName)
{
    tarnix::remote::FileS3 https;
    // A full https URL is used as it is: no signed URL is requested for it.
    https.open(L"https://storage.example.test/bucket/x.qrn", false, 0);
    EXPECT_EQ(https.url(), "https://storage.example.test/bucket/x.qrn");
    EXPECT_EQ(service->count("/GetSignedURL/"), 0);

    ASSERT_EQ(login(), 0);
    tarnix::remote::FileS3 first, second;
    first.open(L"scan one.qrn", false, 0);
    second.open(L"scan one.qrn", false, 0);
    uint8_t a[64], b[64];
    ASSERT_TRUE(first.read(a, 3, 200, 64));
    const int served = service->storageRequests();
    // The second source reads the same name and node key, so the block comes from the shared cache
    // and the storage count stays the same.
    ASSERT_TRUE(second.read(b, 3, 200, 64));
    EXPECT_EQ(service->storageRequests(), served);
    EXPECT_EQ(0, std::memcmp(a, bytes.data() + 200, 64));
    EXPECT_EQ(0, std::memcmp(b, bytes.data() + 200, 64));
    // The cache key is the full object key with the node key appended: "eu-west/u42/scan one.qrn"
    // + "3".
    EXPECT_TRUE(tarnix::remote::storageBlockCache().contains(L"eu-west/u42/scan one.qrn3"));

    // Another account's file of the same name is its own object.
    std::vector<uint8_t> others(bytes.size(), 0x5A);
    std::filesystem::create_directories(dir.file("storage/eu-west/u77"));
    writeFile(dir.file("storage/eu-west/u77/scan one.qrn"), others);
    // After logging in as u77, the same file name maps to a different key, misses the cache and
    // costs exactly one storage request; its first byte shows the other file was read.
    service->loginValue = "tok999,u77";
    ASSERT_EQ(login(), 0);
    tarnix::remote::FileS3 theirs;
    theirs.open(L"scan one.qrn", false, 0);
    ASSERT_TRUE(theirs.read(b, 3, 200, 64));
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(service->storageRequests(), served + 1);

    // A negative offset, a zero length and a disabled source each fail before any storage request,
    // as the unchanged count shows.
    EXPECT_FALSE(first.read(a, 4, -1, 64));
    EXPECT_FALSE(first.read(a, 4, 0, 0));
    first.setEnabled(false);
    EXPECT_FALSE(first.read(a, 4, 0, 64));
    EXPECT_EQ(service->storageRequests(), served + 1);
    // A signed URL on another host is refused, not sent to the storage host.
    EXPECT_FALSE(tarnix::remote::S3Utils::readData("http://elsewhere.test/x", a, 0, 8, false));
    EXPECT_FALSE(tarnix::remote::S3Utils::readData("", a, 0, 8, false));
}

TEST_F(Cirrupa, ShareAndDeleteBuildTheirRequestsSafely)
{
    ASSERT_EQ(login(), 0);
    // The "+" and "&" in the address must come back intact after form encoding.
    emailCirrupaLink(L"scan one.qrn", L"a+b&c@example.com", 3600);
    const auto signedRequest = service->last("/GetSignedURL/");
    EXPECT_EQ(signedRequest.get_param_value("file"), "eu-west/u42/scan one.qrn");
    EXPECT_EQ(signedRequest.get_param_value("duration"), "3600");
    const auto mail = service->last("/SendEmail/");
    EXPECT_EQ(mail.get_param_value("email"), "a+b&c@example.com");
    EXPECT_EQ(mail.get_param_value("time"), "3600");
    EXPECT_EQ(mail.get_header_value("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    picojson::value body;
    std::string error;
    ASSERT_TRUE(tarnix::remote::parseJson(mail.body, body, error)) << mail.body;
    ASSERT_TRUE(body.is<picojson::array>());
    EXPECT_EQ(body.get<picojson::array>().at(0).get<std::string>(),
              service->storageBase() + "/bucket/eu-west%2Fu42%2Fscan%20one.qrn?X-Sig=a%22b&exp=1");

    // The quote and backslash must be escaped in the JSON body, so that parsing it gives the name
    // back within the user folder.
    EXPECT_EQ(deleteCirrupaFile(L"we\"ird\\name.qrn"), 1);
    const auto removal = service->last("/DeleteFiles/");
    ASSERT_TRUE(tarnix::remote::parseJson(removal.body, body, error)) << removal.body;
    EXPECT_EQ(body.get<picojson::array>().at(0).get<picojson::object>().at("Key").get<std::string>(),
              "eu-west/u42/we\"ird\\name.qrn");
    service->deleteStatus = 404;
    // A delete answered with 404 counts as a failure, 0.
    EXPECT_EQ(deleteCirrupaFile(L"scan one.qrn"), 0);
}

TEST_F(Cirrupa, HostileAnswersGiveTheFailureValues)
{
    ASSERT_EQ(login(), 0);
    service->listing = R"({"Contents":[{"Key":"eu-west/u42/a.qrn","LastModified":"d","Size":1}]})";
    for (const char* mode : {"not-object", "value-null", "value-object", "garbage", "deep", "huge", "wrong-status"}) {
        service->mode = mode;
        // Only "value-object" still logs in. Every other mode fails the login and leaves the
        // account calls at their failure values.
        ASSERT_EQ(login(), mode == std::string("value-object") ? 0 : -1) << mode;
        if (mode == std::string("value-object")) {
            EXPECT_EQ(getCirrupaStorage(), 5) << mode;  // a string member read as a number
            EXPECT_EQ(std::wstring(listCirrupaFiles()), L"") << mode;  // "Contents" is not an array
        } else {
            EXPECT_EQ(getCirrupaStorage(), 0) << mode;
            EXPECT_EQ(std::wstring(listCirrupaFiles()), L"") << mode;
            EXPECT_EQ(loadPointCloudURL(L"scan one.qrn"), -1) << mode;
        }
    }
}

TEST_F(Cirrupa, ResetRemakesTheConnections)
{
    ASSERT_EQ(login(), 0);
    ASSERT_GE(loadPointCloudURL(L"scan one.qrn"), 0);
    // Streaming uses pooled storage clients; the reset empties the pool.
    EXPECT_GT(tarnix::remote::S3Utils::pooledClients(), 0);
    resetCirrupaNetwork();
    EXPECT_EQ(tarnix::remote::S3Utils::pooledClients(), 0);
    // The account value is still 17 after the network reset.
    EXPECT_EQ(getCredits(), 17);
    // After an engine reset, streaming works again over newly made connections.
    reset();
    EXPECT_GE(loadPointCloudURL(L"scan one.qrn"), 0);
}
