// Uploads to the cloud service against its stand-in: the small and the
// multipart path by file size, parts retried after failed PUTs and URLs off
// the object store, aborting (by call and by reset), refusals, progress, and
// the bytes the object store received compared with the file part by part.
#include "CirrupaStandIn.h"
#include "EngineTest.h"
#include "remote/CirrupaUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace qrntest;
using namespace remotetest;
using tarnix::remote::CirrupaUpload;

namespace {

// kPart is 5242880 bytes, and part n begins at (n - 1) * kPart.
constexpr int64_t kMiB = 1048576;
constexpr int64_t kPart = 5 * kMiB;

// Each test gets a fresh service with its storage in the test directory, an engine configured to
// use it, and a logged-in session. An upload thread left running is ended by the engine reset in
// TearDown.
class Upload : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        service = std::make_unique<CirrupaStandIn>(dir.file("storage").string());
        service->configureEngine();
        resetCirrupaNetwork();
        ASSERT_EQ(loginCirrupa(L"ann@example.com", L"p&ss w0rd\"x", 5), 0);
    }

    void TearDown() override
    {
        EngineTest::TearDown();  // reset() ends an upload still running
        // Connections are dropped before the service is destroyed; the size test follows the same
        // order when it replaces the service.
        resetCirrupaNetwork();
        service.reset();
    }

    // A file of `size` bytes that differ from part to part and within one.
    std::string makeFile(int64_t size, const std::string& name = "scan 1.qrn")
    {
        // A linear congruential step with a fixed seed gives the same bytes on every run.
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        uint32_t state = 12345;
        for (auto& b : bytes) {
            state = state * 1664525u + 1013904223u;
            // Keeps the top 8 bits, which vary far more than the low bits of such a step.
            b = static_cast<uint8_t>(state >> 24);
        }
        const auto path = dir.file(name);
        writeFile(path, bytes);
        // content always holds the last file made; tests that make two files compare only against
        // the second.
        content.assign(bytes.begin(), bytes.end());
        return path.string();
    }

    int start(const std::string& path)
    {
        // Returns 1 when an upload thread starts and 0 when the start is refused, as the tests
        // below expect.
        return uploadCirrupaFile(std::filesystem::path(path).wstring().c_str());
    }

    // Waits (at most 20 s) for the upload thread to end.
    bool finished()
    {
        // Polls every 5 ms. Returning false after 20 s lets ASSERT_TRUE fail the test instead of
        // hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CirrupaUpload::instance().running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    int actions(const std::string& action) const
    {
        const auto all = service->uploadActions();
        // Counts exact matches, so "upload 2" never counts "upload 21".
        return static_cast<int>(std::count(all.begin(), all.end(), action));
    }

    // Every part the object store holds equals the file's bytes there.
    void expectPartsEqualFile(int parts)
    {
        const auto received = service->uploadedParts();
        ASSERT_EQ(static_cast<int>(received.size()), parts);
        for (const auto& [number, bytes] : received) {
            // Part numbers start at 1. For a file of 12 MiB + 1, part 3 starts at 10 MiB and holds
            // 2 MiB + 1 bytes.
            const int64_t offset = (number - 1) * kPart;
            ASSERT_LT(offset, static_cast<int64_t>(content.size())) << "part " << number;
            const int64_t length = std::min<int64_t>(kPart, content.size() - offset);
            EXPECT_EQ(bytes.size(), static_cast<size_t>(length)) << "part " << number;
            EXPECT_TRUE(bytes == content.substr(offset, length)) << "part " << number;
        }
    }

    std::unique_ptr<CirrupaStandIn> service;
    std::string content;
};

} // namespace

TEST_F(Upload, ProgressIsZeroBeforeAnyUpload)
{
    // The upload object is process-wide, so a nonzero total means another test has already run an
    // upload.
    if (CirrupaUpload::instance().total() != 0) GTEST_SKIP() << "an upload ran earlier in this process";
    EXPECT_EQ(getCirrupaUploadProgress(), 0.0f);
}

TEST_F(Upload, SizeChoosesThePathAndThePartCount)
{
    struct Case {
        int64_t size;
        std::vector<std::string> actions;
        int parts;  // 0: small upload
    };
    // The number after an action is the size in whole MiB, rounded down: 5 MiB - 1 gives 4. The
    // part count is the size divided by 5 MiB, rounded up: 12 MiB + 1 gives 3.
    const Case cases[] = {
        {5 * kMiB - 1, {"smallupload 4"}, 0},
        {5 * kMiB, {"init 5", "upload 1", "complete"}, 1},
        {12 * kMiB + 1, {"init 12", "upload 1", "upload 2", "upload 3", "complete"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        resetCirrupaNetwork();  // no kept-alive connection holds the old stand-in open
        // A new service for each case, so the recorded actions and parts belong only to that case.
        service.reset();
        service = std::make_unique<CirrupaStandIn>(dir.file("storage").string());
        service->configureEngine();
        resetCirrupaNetwork();
        ASSERT_EQ(loginCirrupa(L"ann@example.com", L"p&ss w0rd\"x", 5), 0);
        const std::string path = makeFile(c.size);
        ASSERT_EQ(start(path), 1);
        ASSERT_TRUE(finished());
        auto got = service->uploadActions();
        // Sorted on both sides, so the order in which parts arrive does not matter.
        std::sort(got.begin(), got.end());
        auto want = c.actions;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (c.parts == 0) EXPECT_TRUE(service->smallObject() == content);
        else expectPartsEqualFile(c.parts);
        EXPECT_EQ(getCirrupaUploadProgress(), 1.0f);
        EXPECT_EQ(CirrupaUpload::instance().done(), c.size);
    }
}

TEST_F(Upload, FailedPartsAreRetriedUntilEveryPartIsUp)
{
    // The PUTs for parts 1 and 3 fail once, and part 2 is once given a URL that is off the object
    // store. Each part is therefore sent exactly twice, and the upload still completes without an
    // abort.
    service->failPutOnce = {1, 3};
    service->foreignUrlOnce = {2};
    const std::string path = makeFile(12 * kMiB + 1);
    ASSERT_EQ(start(path), 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(actions("upload 1"), 2);
    EXPECT_EQ(actions("upload 2"), 2);
    EXPECT_EQ(actions("upload 3"), 2);
    EXPECT_EQ(actions("complete"), 1);
    EXPECT_EQ(actions("abort"), 0);
    expectPartsEqualFile(3);
    EXPECT_EQ(getCirrupaUploadProgress(), 1.0f);
}

TEST_F(Upload, AbortMidUploadSendsTheAbortAndNoCompletion)
{
    // 150 ms per PUT keeps the five-part upload running long enough for the abort to land between
    // parts. Here 20 MiB + 7 gives four full parts and one of 7 bytes.
    service->putDelayMs = 150;
    const std::string path = makeFile(20 * kMiB + 7);  // 5 parts
    ASSERT_EQ(start(path), 1);
    // Waits until some bytes are counted, or until the thread ends early; either way, progress can
    // be read.
    while (CirrupaUpload::instance().done() == 0 && CirrupaUpload::instance().running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const float during = getCirrupaUploadProgress();
    EXPECT_GT(during, 0.0f);
    EXPECT_LT(during, 1.0f);
    abortCirrupaUpload();
    ASSERT_TRUE(finished());
    EXPECT_EQ(actions("abort"), 1);
    EXPECT_EQ(actions("complete"), 0);
    EXPECT_LT(service->uploadedParts().size(), 5u);
    // The abort carries the upload's own id.
    EXPECT_EQ(actions("abort wrong-id"), 0);
}

TEST_F(Upload, ResetAbortsARunningUpload)
{
    service->putDelayMs = 150;
    const std::string path = makeFile(20 * kMiB + 7);
    ASSERT_EQ(start(path), 1);
    while (CirrupaUpload::instance().done() == 0 && CirrupaUpload::instance().running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // reset() returns only after the upload thread has stopped and sent its abort.
    reset();
    EXPECT_FALSE(CirrupaUpload::instance().running());
    EXPECT_EQ(actions("abort"), 1);
    EXPECT_EQ(actions("complete"), 0);
}

TEST_F(Upload, OneUploadAtATime)
{
    // With 100 ms per PUT, the two-part first upload is still running when the second start is
    // tried. The second file would be sent as "smallupload 1", so the absence of that action shows
    // it was refused.
    service->putDelayMs = 100;
    const std::string first = makeFile(10 * kMiB, "first.qrn");
    const std::string second = makeFile(kMiB, "second.qrn");
    ASSERT_EQ(start(first), 1);
    EXPECT_EQ(start(second), 0);
    ASSERT_TRUE(finished());
    EXPECT_EQ(actions("smallupload 1"), 0);
    EXPECT_EQ(actions("complete"), 1);
}

TEST_F(Upload, NothingStartsWithoutALoginOrAFile)
{
    EXPECT_EQ(start(dir.file("missing.qrn").string()), 0);
    EXPECT_EQ(uploadCirrupaFile(nullptr), 0);
    // A failed login also ends the session opened in SetUp: the next start with a real file is
    // refused.
    EXPECT_NE(loginCirrupa(L"ann@example.com", L"wrong", 5), 0);
    EXPECT_EQ(start(makeFile(100)), 0);
    EXPECT_TRUE(service->uploadActions().empty());
}

TEST_F(Upload, ARefusalEndsTheUploadWithProgressOne)
{
    // With no upload id, the multipart path stops after init, and progress still ends at 1.
    service->uploadId.clear();
    ASSERT_EQ(start(makeFile(6 * kMiB)), 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(service->uploadActions(), std::vector<std::string>{"init 6"});
    EXPECT_EQ(getCirrupaUploadProgress(), 1.0f);

    // A refused small upload leaves nothing stored and also ends with progress 1.
    service->refuseSmall = true;
    ASSERT_EQ(start(makeFile(100)), 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(actions("smallupload 0"), 1);
    EXPECT_EQ(getCirrupaUploadProgress(), 1.0f);
    EXPECT_TRUE(service->smallObject().empty());
}
