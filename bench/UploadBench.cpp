// Uploading 64 MiB to the cloud service's stand-in on the loopback
// interface: the multipart upload (5 MiB parts, each with its part-URL
// request, sent on the writable-work pool) against one plain PUT of the same
// bytes through cpp-httplib to the same object store.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "CirrupaStandIn.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "remote/CirrupaUpload.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr size_t kBytes = size_t(64) << 20;

struct Setup {
    qrntest::TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
    std::unique_ptr<remotetest::CirrupaStandIn> service;
};

Setup& setup()
{
    static Setup s = [] {
        Setup x;
        x.bytes.resize(kBytes);
        uint32_t state = 7;
        // A fixed-seed linear congruential generator, keeping the top 8 bits of each state, so
        // every run uploads identical bytes.
        for (auto& b : x.bytes) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        x.path = x.dir.file("upload.qrn").string();
        qrntest::writeFile(x.path, x.bytes);
        x.service = std::make_unique<remotetest::CirrupaStandIn>(x.dir.file("storage").string());
        x.service->configureEngine();
        initEngine();
        // A refused login ends the process, since the multipart benchmark needs a logged-in
        // account.
        if (loginCirrupa(L"ann@example.com", L"p&ss w0rd\"x", 5) != 0) {
            std::fprintf(stderr, "the stand-in refused the login\n");
            std::exit(1);
        }
        return x;
    }();
    return s;
}

void BM_MultipartUpload(benchmark::State& state)
{
    Setup& s = setup();
    bench::Quiet quiet;
    const std::wstring path(s.path.begin(), s.path.end());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A return of 1 only means the background upload started, so the loop below polls
        // running() every 200 µs; the measured time can overshoot by up to that interval.
        if (uploadCirrupaFile(path.c_str()) != 1) {
            state.SkipWithError("the upload did not start");
            return;
        }
        while (tarnix::remote::CirrupaUpload::instance().running())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // 64 MiB in 5 MiB parts is 12 full parts plus a 4 MiB remainder, so 13 parts.
    if (s.service->uploadedParts().size() != 13) state.SkipWithError("not every part arrived");
}
BENCHMARK(BM_MultipartUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

void BM_PlainPut(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The client is built inside the timed region, so connection setup counts against the
        // plain PUT too.
        httplib::Client client(s.service->storageBase());
        const auto result = client.Put("/part/1?X-Sig=a%22b&exp=1", reinterpret_cast<const char*>(s.bytes.data()),
                                       s.bytes.size(), "");
        if (!result || result->status != 200) {
            state.SkipWithError("the PUT failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_PlainPut)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const double multipart = c.time("BM_MultipartUpload/iterations:1"), plain = c.time("BM_PlainPut/iterations:1");
    const double mib = static_cast<double>(kBytes) / 1048576.0;
    std::printf("\n== Figures\n");
    std::printf("64 MiB to the object store on loopback: multipart upload %.1f ms (%.0f MiB/s), one plain PUT %.1f ms "
                "(%.0f MiB/s)\n",
                multipart * 1e3, multipart > 0 ? mib / multipart : 0.0, plain * 1e3, plain > 0 ? mib / plain : 0.0);
    // With equal bytes, plain time / multipart time equals multipart throughput / plain
    // throughput; for example, 50 ms plain and 60 ms multipart gives 0.83, which is met.
    std::printf("%-60s %8.3f  (target >= 0.80: %s)\n", "multipart throughput / plain PUT throughput",
                multipart > 0 ? plain / multipart : 0.0, multipart > 0 && plain / multipart >= 0.8 ? "met" : "MISSED");
    setup().service.reset();
    return 0;
}
