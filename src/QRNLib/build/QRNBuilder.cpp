#include "build/QRNBuilder.h"

#include "api/Engine.h"
#include "build/BuildContext.h"
#include "build/ParallelWork.h"
#include "build/QRNTreeDataNode.h"
#include "format/QRNHeader.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <stdexcept>

namespace tarnix::build {

namespace {

// Points a thread inserts between looks at the cancel flag, and per chunk.
constexpr int64_t kInsertChunk = 16384;
// The first size of the output file; the scratch file starts at three times
// this. Both grow when the data outgrow them.
constexpr uint64_t kMinFileSize = 100ull << 20;
constexpr uint64_t kMaxFirstFileSize = 64ull << 30;

const uint8_t kZeroAttributes[kSplatBlockBytes] = {};

std::atomic<uint64_t> gFirstFileSizeForTesting{0};

uint64_t firstFileSize(int64_t expectedPoints, const BuildFormat& format)
{
    if (const uint64_t forced = gFirstFileSizeForTesting.load()) return forced;
    const double n = static_cast<double>(std::max<int64_t>(expectedPoints, 0));
    const double bytes = n * (format.splat() ? 472.0 : 17.0) + std::floor(n / 100.0) * 17.0;
    return static_cast<uint64_t>(std::clamp(bytes, static_cast<double>(kMinFileSize),
                                            static_cast<double>(kMaxFirstFileSize)));
}

} // namespace

// One build: its shared context and its tree, with the leases of the
// threads working on it.
class Build {
public:
    BuildContext context;
    std::unique_ptr<QRNTreeDataNode> root;
    std::atomic<bool> sealed{false};  // indexQRN was called: no more points

    // A thread starts working on the build; false once it is cancelled.
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (context.cancelled) return false;
        ++users_;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--users_ == 0) idle_.notify_all();
    }
    // Cancels and returns when no thread works on the build any more.
    void stopAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        context.cancelled = true;
        idle_.wait(lock, [&] { return users_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int users_ = 0;
};

namespace {

class Lease {
public:
    explicit Lease(Build& build) : build_(build) {}
    ~Lease() { build_.leave(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    Build& build_;
};

} // namespace

void QRNBuilder::setFirstFileSizeForTesting(uint64_t bytes) { gFirstFileSizeForTesting = bytes; }

QRNBuilder& QRNBuilder::instance()
{
    static const std::shared_ptr<QRNBuilder> builder(new QRNBuilder);
    return *builder;
}

QRNBuilder::~QRNBuilder() { cancel(); }

std::shared_ptr<Build> QRNBuilder::current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

int QRNBuilder::create(const std::string& utf8Path, const double bounds[6], int64_t expectedPoints, unsigned mode)
{
    if (!BuildFormat::knownMode(mode)) return 0;
    logLine("Build mode %u\nCREATING ROOT NODE for %s %u\n", mode, utf8Path.c_str(), mode);
    std::lock_guard<std::mutex> control(controlMutex_);
    cancel();
    try {
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(bounds[a]) || !std::isfinite(bounds[a + 3]) || bounds[a] > bounds[a + 3])
                throw std::runtime_error("the bounds must be finite, with each minimum at most its maximum");
        auto build = std::make_shared<Build>();
        BuildContext& context = build->context;
        context.format.mode = static_cast<int>(mode);
        const uint64_t slotSize = static_cast<uint64_t>(context.format.recordLength()) * kNodePoints;
        context.disk = std::make_unique<QRNDisk>(utf8Path, firstFileSize(expectedPoints, context.format), slotSize);
        double box[6];
        for (int a = 0; a < 3; ++a) {
            box[a] = bounds[a] - 0.01;
            box[a + 3] = bounds[a + 3] + 0.01;
        }
        build->root = std::make_unique<QRNTreeDataNode>(box, 0, true, context.format.attributeBytes());
        context.leafThreshold = std::max(1.0, build->root->longest * 0.25);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = std::move(build);
        }
        inserted_ = 0;
        compiled_ = 0;
        stage_ = 0;
        result_ = 0;
        return 1;
    } catch (const std::exception& e) {
        logFailure("CRITICAL EXCEPTION IN createQRN: %s\n", e.what());
    } catch (...) {
        logFailure("UNKNOWN CRITICAL EXCEPTION IN createQRN\n");
    }
    return 0;
}

int QRNBuilder::addPoints(const double* xyz, const uint8_t* attributes, const float* extended, int count)
{
    std::shared_ptr<Build> build = current();
    if (!build || build->sealed || !build->enter()) return 0;
    Lease lease(*build);
    BuildContext& context = build->context;
    if (context.stopped() || count < 0 || (count > 0 && !xyz)) return 0;
    const bool splat = context.format.splat();
    const int attributeBytes = context.format.attributeBytes();
    const uint8_t* source = splat ? reinterpret_cast<const uint8_t*>(extended) : attributes;
    QRNTreeDataNode& root = *build->root;
    ThreadPool& pool = engine().writablePool;
    parallelChunks(pool, Engine::workerCount(), count, kInsertChunk, [&](int64_t begin, int64_t end) {
        if (context.stopped()) return;
        int64_t accepted = 0;
        for (int64_t i = begin; i < end; ++i) {
            const double* p = xyz + 3 * i;
            const uint8_t* a = source ? source + i * attributeBytes : kZeroAttributes;
            accepted += root.insert(context, p[0], p[1], p[2], a);
        }
        inserted_ += accepted;
    });
    return context.stopped() ? 0 : 1;
}

void QRNBuilder::index(double outlierRadius, double minSpacing)
{
    std::shared_ptr<Build> build = current();
    if (!build) {
        stage_ = 0;
        return;
    }
    if (build->sealed.exchange(true)) return;  // already queued
    // Busy from now on, so a host polling the stage right away waits.
    stage_ = 1;
    std::weak_ptr<Build> weak = build;
    std::shared_ptr<QRNBuilder> self = shared_from_this();
    engine().indexingPool.submit(
        [self, weak, outlierRadius, minSpacing] { self->runIndex(weak, outlierRadius, minSpacing); });
}

void QRNBuilder::runIndex(const std::weak_ptr<Build>& weak, double outlierRadius, double minSpacing)
{
    std::shared_ptr<Build> build = weak.lock();
    if (!build || !build->enter()) return;  // cancelled meanwhile: cancel reports it
    Lease lease(*build);
    BuildContext& context = build->context;
    bool written = false;
    if (!context.disk->ready()) {
        logLine("WARNING: diskReady() was false. Compilation skipped.\n");
        context.fail(context.disk->error().empty() ? "the build files are not ready" : context.disk->error());
    } else {
        const double r = outlierRadius > 0 ? std::min(outlierRadius, 1.0) : 0.0;
        const double s = minSpacing > 0 ? std::min(minSpacing, 10.0) : 0.0;
        logLine("Compile..\n");
        stage_ = 1;
        CompileContext compile{context, r, s, compiled_, engine().writablePool};
        try {
            build->root->compile(compile);
        } catch (const std::exception& e) {
            context.fail(std::string("compile failed: ") + e.what());
        }
        logLine("Finalise..\n");
        stage_ = 2;
        if (!context.stopped()) written = finalise(*build);
    }
    if (context.failed) logFailure("Build of %s failed: %s\n", context.disk->path().c_str(), context.error().c_str());
    context.disk->discard();
    // Still inside the lease: a cancel that took the build meanwhile reports
    // the outcome itself once the lease ends, and a newer build's figures
    // are never overwritten.
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != build) return;
    current_.reset();
    result_ = written ? 1 : -1;
    stage_ = 0;
}

bool QRNBuilder::finalise(Build& build)
{
    BuildContext& context = build.context;
    const QRNTreeDataNode& root = *build.root;
    const uint64_t nodes = root.countNodes();
    const uint64_t points = root.countPoints();
    if (nodes > static_cast<uint64_t>(INT32_MAX)) {
        context.fail("the tree has more nodes than a QRN file can hold");
        return false;
    }
    QRNHeader header;
    header.magic = QRNHeader::kMagic;
    header.version = context.format.mode;
    header.nodeCount = static_cast<int32_t>(nodes);
    header.pointCount = static_cast<int64_t>(points);
    header.minX = root.box[0];
    header.minY = root.box[1];
    header.minZ = root.box[2];
    header.maxX = root.box[3];
    header.maxY = root.box[4];
    header.maxZ = root.box[5];
    uint8_t bytes[QRNHeader::kLength];
    header.serialise(bytes);
    std::vector<uint8_t> hierarchy;
    hierarchy.reserve(nodes * kHierarchyRecordBytes);
    root.writeHierarchy(context.format.mode, hierarchy);
    if (!context.disk->finalise(bytes, hierarchy)) {
        context.fail(context.disk->error());
        return false;
    }
    return true;
}

int64_t QRNBuilder::progress(int which) const
{
    if (which == 0) return inserted_.load();
    if (which == 1) return compiled_.load();
    return stage_.load();
}

void QRNBuilder::cancel()
{
    std::shared_ptr<Build> build;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        build = std::move(current_);
    }
    if (!build) return;
    build->stopAndWait();
    build->context.disk->discard();
    result_ = -1;
    stage_ = 0;
}

} // namespace tarnix::build
