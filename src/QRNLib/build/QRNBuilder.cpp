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
#include <memory>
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
    // One addPoints call at a time: the order of the calls is the order of
    // the points, which the file depends on.
    std::mutex insertMutex;
    std::vector<uint32_t> members;  // of the current call, under insertMutex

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

namespace {

// Inserts one addPoints call's points so that every leaf's subtree sees its
// points in input order: a group of points (indices, in input order) bound
// for one leaf is inserted by one thread until the leaf splits; the rest
// are then regrouped by the leaves below it, and those groups go on in
// parallel. The tree, every stored position and so the file are the same
// whatever the thread timing.
class OrderedInsert {
public:
    OrderedInsert(BuildContext& context, const double* xyz, const uint8_t* attributes, int attributeBytes,
                  ThreadPool& pool, std::atomic<int64_t>& inserted)
        : context_(context), xyz_(xyz), attributes_(attributes), attributeBytes_(attributeBytes), pool_(pool),
          inserted_(inserted)
    {
    }

    // Inserts the points `members` (all inside `node`'s box).
    void run(QRNTreeDataNode& node, uint32_t* members, size_t count, int helpers)
    {
        if (context_.stopped()) return;
        size_t k = 0;
        int64_t accepted = 0;
        while (k < count && node.isLeaf.load(std::memory_order_acquire)) {
            const uint32_t i = members[k++];
            const double* p = xyz_ + 3 * static_cast<size_t>(i);
            const uint8_t* a = attributes_ ? attributes_ + static_cast<size_t>(i) * attributeBytes_ : kZeroAttributes;
            accepted += node.insert(context_, p[0], p[1], p[2], a);
        }
        inserted_ += accepted;
        if (k < count) regroup(node, members + k, count - k, helpers);
    }

private:
    void regroup(QRNTreeDataNode& node, uint32_t* members, size_t count, int helpers)
    {
        // Uninitialised: every entry is written before it is read.
        std::unique_ptr<QRNTreeDataNode*[]> leafOf(new QRNTreeDataNode*[count]);
        auto route = [&](int64_t begin, int64_t end) {
            for (int64_t k = begin; k < end; ++k) {
                const double* p = xyz_ + 3 * static_cast<size_t>(members[k]);
                leafOf[k] = node.leafFor(p[0], p[1], p[2]);
            }
        };
        if (count >= 2 * static_cast<size_t>(kInsertChunk))
            parallelChunks(pool_, helpers, static_cast<int64_t>(count), kInsertChunk, route);
        else
            route(0, static_cast<int64_t>(count));
        // Leaves in order of their first point; each point keeps its order.
        const uint64_t tag = nextTag_.fetch_add(1) + 1;
        std::vector<QRNTreeDataNode*> groups;
        std::vector<size_t> start(1, 0);
        for (size_t k = 0; k < count; ++k) {
            QRNTreeDataNode* leaf = leafOf[k];
            if (!leaf) continue;  // not a number
            if (leaf->groupCall != tag) {
                leaf->groupCall = tag;
                leaf->group = static_cast<uint32_t>(groups.size());
                groups.push_back(leaf);
                start.push_back(0);
            }
            ++start[leaf->group + 1];
        }
        for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        std::unique_ptr<uint32_t[]> sorted(new uint32_t[start.back()]);
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k < count; ++k)
            if (leafOf[k]) sorted[next[leafOf[k]->group]++] = members[k];
        std::copy(sorted.get(), sorted.get() + start.back(), members);
        leafOf.reset();
        sorted.reset();
        parallelChunks(pool_, helpers, static_cast<int64_t>(groups.size()), 1, [&](int64_t begin, int64_t end) {
            const int nested = pool_.pending() < pool_.threadCount() ? 1 : 0;
            for (int64_t g = begin; g < end; ++g)
                run(*groups[g], members + start[g], start[g + 1] - start[g], nested);
        });
    }

    BuildContext& context_;
    const double* xyz_;
    const uint8_t* attributes_;
    int attributeBytes_;
    ThreadPool& pool_;
    std::atomic<int64_t>& inserted_;
    static std::atomic<uint64_t> nextTag_;
};

std::atomic<uint64_t> OrderedInsert::nextTag_{0};

} // namespace

int QRNBuilder::addPoints(const double* xyz, const uint8_t* attributes, const float* extended, int count)
{
    std::shared_ptr<Build> build = current();
    if (!build || build->sealed || !build->enter()) return 0;
    Lease lease(*build);
    BuildContext& context = build->context;
    if (context.stopped() || count < 0 || (count > 0 && !xyz)) return 0;
    // One call at a time: the order of the calls is the order of the points.
    std::lock_guard<std::mutex> serial(build->insertMutex);
    const uint8_t* source = context.format.splat() ? reinterpret_cast<const uint8_t*>(extended) : attributes;
    std::vector<uint32_t>& members = build->members;
    members.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) members[i] = static_cast<uint32_t>(i);
    OrderedInsert insert(context, xyz, source, context.format.attributeBytes(), engine().writablePool, inserted_);
    insert.run(*build->root, members.data(), members.size(), Engine::workerCount());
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
    QRNTreeDataNode& root = *build.root;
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
    // Compile threads append blocks as they finish them, in an order that
    // depends on timing; the file stores them in pre-order right after the
    // node table, so the same points always give the same bytes.
    std::vector<QRNTreeDataNode*> order;
    order.reserve(nodes);
    root.collectPreOrder(order);
    std::vector<QRNDisk::BlockMove> moves;
    uint64_t at = QRNHeader::kLength + nodes * kHierarchyRecordBytes;
    for (QRNTreeDataNode* node : order) {
        if (node->dataSize == 0) continue;
        moves.push_back({node->dataOffset, at, node->dataSize});
        node->dataOffset = at;
        at += node->dataSize;
    }
    std::vector<uint8_t> hierarchy;
    hierarchy.reserve(nodes * kHierarchyRecordBytes);
    root.writeHierarchy(context.format.mode, hierarchy);
    if (!context.disk->finalise(bytes, hierarchy, moves)) {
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
