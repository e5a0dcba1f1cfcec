// qrn build INPUT... -o OUT.qrn [--mode 20|21|30|31] [--spacing S] [--outliers R]
//
// Reads the inputs, finds their bounds (by a first pass over LAS and splat
// files, or through the engine's temporary point cache for text and plain
// PLY) and builds one QRN file through the engine's C interface. No input
// point is left out for lying outside a header's bounds.
#include "Console.h"
#include "PointSource.h"
#include "TarnixEngine.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace qrn {

namespace {

// Points read per batch. On the cache path each batch becomes one cache batch, which
// transferFromCache replays by index.
constexpr size_t kBatch = 1000000;

// Set by the signal handler or interruptBuild, and polled between steps by BuildRun::interrupted.
std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted = true; }

const char* kUsage =
    "usage: qrn build INPUT... -o OUT.qrn [--mode 20|21|30|31] [--spacing S] [--outliers R]\n"
    "  INPUT     XYZ text (x y z [r g b [intensity [class]]]), PLY, LAS 1.0-1.4 (formats 0-10)\n"
    "            or Gaussian splat PLY\n"
    "  --mode    20 raw points, 30 compressed points (default), 21 raw splats, 31 compressed\n"
    "            splats (default for splat inputs)\n"
    "  --spacing drop leaf points closer than S to one kept (0 to 10, default 0)\n"
    "  --outliers drop leaf points with fewer than 26 neighbours within R (0 to 1, default 0)\n";

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    unsigned mode = 0;  // 0: chosen from the inputs
    double spacing = 0;
    double outliers = 0;
};

// Accepts only when the whole text is one finite number, so "3x", "1e999" and "nan" all fail.
bool parseNumber(const char* text, double& out)
{
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "qrn build: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Exit code 1 is for failures after the arguments were accepted; usageError returns 2.
int failure(const std::string& message)
{
    std::fprintf(stderr, "qrn build: %s\n", message.c_str());
    return 1;
}

void warn(const std::string& message) { std::fprintf(stderr, "qrn build: warning: %s\n", message.c_str()); }

// As failure, for the steps that answer true or false.
bool report(const std::string& message)
{
    failure(message);
    return false;
}

// Reads until `batch` holds `max` points or the source ends.
bool fill(PointSource& source, PointBatch& batch, size_t max)
{
    // A source may return fewer points than asked for, so reading repeats until the batch is full.
    // A read that adds nothing marks the end, and an empty batch after fill means the source is
    // exhausted. fill returns false only on a read error.
    while (batch.count < max) {
        const size_t before = batch.count;
        if (!source.read(batch, max - batch.count)) return false;
        if (batch.count == before) break;
    }
    return true;
}

class BuildRun {
public:
    // The point cache sits beside the output, named OUT.qrn.cache.
    explicit BuildRun(const Options& o) : options_(o), cachePath_(o.output + ".cache") {}

    ~BuildRun()
    {
        // Covers the early returns of run that leave the cache open.
        if (cacheOpen_) closeTempCache();
    }

    int run()
    {
        // The order matters: chooseMode needs the opened sources, planStages needs the mode, and
        // scanInputs runs before initEngine. Exit codes are 130 after an interrupt and 1 for other
        // failures.
        if (!openInputs()) return 1;
        if (const int bad = chooseMode()) return bad;
        planStages();
        if (!scanInputs()) return gInterrupted ? 130 : 1;
        initEngine();
        // Direct insertion needs the bounds before the first point is added. Splat runs get them
        // from scanSplats and the others from every source's header; otherwise the points go
        // through the cache, which measures them.
        const bool direct = splat() || std::all_of(sources_.begin(), sources_.end(), [](const auto& s) {
                                return s->knowsBounds();
                            });
        if (splat()) {
            if (!scanSplats()) return gInterrupted ? 130 : 1;
        } else if (direct) {
            boundsFromSources();
        } else if (!cachePoints()) {
            return gInterrupted ? 130 : 1;
        }
        if (interrupted()) return 130;
        if (expected_ == 0) return failure(noPointsMessage());
        if (!createQRN(widen(options_.output).c_str(), bounds_, expected_, mode_))
            return failure("cannot start building " + options_.output + " (see the message above)");
        progress_.stage("inserting");
        // A refused batch or an interrupt cancels the build, so no output is left behind.
        if (!(direct ? addDirectly() : transferFromCache())) {
            cancelQRN();
            return interrupted() ? 130 : 1;
        }
        // The cache is closed before compiling; clearing cacheOpen_ keeps the destructor from
        // closing it a second time.
        if (cacheOpen_) {
            closeTempCache();
            cacheOpen_ = false;
        }
        return compileAndReport();
    }

private:
    bool splat() const { return mode_ == 21 || mode_ == 31; }

    // This is more than a test. On an interrupt it also ends the progress line, cancels the build
    // and prints the message, so each caller only has to return.
    bool interrupted()
    {
        if (!gInterrupted) return false;
        progress_.finish();
        cancelQRN();
        std::fprintf(stderr, "qrn build: interrupted; nothing was written\n");
        return true;
    }

    // The stages ahead, weighted by their usual share of the time.
    void planStages()
    {
        std::vector<Progress::Stage> stages;
        // The cache stage is planned when some non-splat source neither needs a scan nor knows its
        // bounds. Weights need not sum to 1, because Progress divides by their total. Example: a
        // cached run with nothing to scan plans reading 0.3, inserting 0.2, compiling 0.4 and
        // finalising 0.05.
        const bool scan = splat() || std::any_of(sources_.begin(), sources_.end(), [](const auto& s) {
                              return s->needsScan();
                          });
        const bool cache = !splat() && !std::all_of(sources_.begin(), sources_.end(), [](const auto& s) {
            return s->needsScan() || s->knowsBounds();
        });
        if (scan) stages.push_back({"scanning", 0.1});
        if (cache) stages.push_back({"reading", 0.3});
        stages.push_back({"inserting", cache ? 0.2 : 0.4});
        stages.push_back({"compiling", 0.4});
        stages.push_back({"finalising", 0.05});
        progress_.plan(std::move(stages));
    }

    std::string noPointsMessage() const
    {
        if (options_.inputs.size() == 1) return options_.inputs[0] + ": the file holds no points";
        std::string names;
        for (const std::string& path : options_.inputs) names += (names.empty() ? "" : ", ") + path;
        return "none of the inputs holds any points (" + names + ")";
    }

    // The first pass of the readers that need one (LAS: true bounds, colour
    // depth and intensity range).
    bool scanInputs()
    {
        // Percentages run over the bytes of all scanned sources together, with before holding the
        // bytes of the sources already done. With nothing to scan no stage is started, so no line
        // appears.
        uint64_t total = 0, before = 0;
        for (const auto& s : sources_)
            if (s->needsScan()) total += s->totalBytes();
        if (total == 0) return true;
        progress_.stage("scanning");
        for (const auto& s : sources_) {
            if (!s->needsScan()) continue;
            const bool ok = s->scan(
                [&](uint64_t bytes) { progress_.update(100.0 * (before + bytes) / std::max<uint64_t>(1, total), 0); });
            if (!ok) return report(s->error());
            if (interrupted()) return false;
            before += s->totalBytes();
        }
        return true;
    }

    // Mode 30 keeps 4 bits of class: classes above 15 would come back as
    // other classes.
    void noteClasses(const PointBatch& batch)
    {
        // Each point has five attribute bytes, with the class in the last one. Example: class 18
        // keeps only its low four bits and reads as 2.
        if (mode_ != 30) return;
        uint8_t most = largestClass_;
        for (size_t i = 0; i < batch.count; ++i) most = std::max(most, batch.attributes[5 * i + 4]);
        largestClass_ = most;
    }

    bool openInputs()
    {
        for (const std::string& path : options_.inputs) {
            std::string error;
            auto source = openSource(path, error);
            // The first input that cannot be opened stops the run. totalBytes_ sums all inputs for
            // the reading and splat-scanning percentages.
            if (!source) return report(error);
            totalBytes_ += source->totalBytes();
            sources_.push_back(std::move(source));
        }
        return true;
    }

    int chooseMode()
    {
        const bool allSplat = std::all_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->isSplat(); });
        // An explicit --mode wins; otherwise the mode is 31 when every input is a splat PLY, and
        // 30 if not. A splat mode with any other input fails, naming the first such input.
        mode_ = options_.mode ? options_.mode : allSplat ? 31 : 30;
        if (splat() && !allSplat) {
            for (size_t i = 0; i < sources_.size(); ++i)
                if (!sources_[i]->isSplat())
                    return failure("mode " + std::to_string(mode_) + " needs Gaussian splat PLY inputs; " +
                                   options_.inputs[i] + " is " + sources_[i]->formatName());
        }
        return 0;
    }

    void widenBounds(const double box[6])
    {
        // The cache keeps positions as float offsets: leave room for their
        // rounding.
        double extent = 0;
        // The margin scales with the largest absolute coordinate, not the box size, as float
        // rounding grows with magnitude. A box reaching x = 500000 gets a margin of 0.5 on every
        // side.
        for (int a = 0; a < 3; ++a) extent = std::max({extent, std::fabs(box[a]), std::fabs(box[a + 3])});
        const double margin = extent * 1e-6;
        for (int a = 0; a < 3; ++a) {
            bounds_[a] = box[a] - margin;
            bounds_[a + 3] = box[a + 3] + margin;
        }
    }

    void boundsFromSources()
    {
        double box[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (const auto& s : sources_) {
            double b[6];
            s->bounds(b);
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], b[a]);
                box[a + 3] = std::max(box[a + 3], b[a + 3]);
            }
            // A negative declared count adds nothing to expected_.
            expected_ += std::max<int64_t>(0, s->declaredCount());
        }
        widenBounds(box);
    }

    // Splat attributes do not fit the point cache: a first pass finds the
    // bounds, then the inputs are opened again.
    bool scanSplats()
    {
        progress_.stage("scanning");
        double box[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
        uint64_t bytesBefore = 0;
        for (size_t i = 0; i < sources_.size(); ++i) {
            PointSource& s = *sources_[i];
            for (;;) {
                // Every point is read once for the bounds and the count. The source is then opened
                // again so that addDirectly reads it from the start.
                batch_.clear();
                if (!fill(s, batch_, kBatch)) return report(s.error());
                if (batch_.count == 0) break;
                for (size_t k = 0; k < batch_.count; ++k)
                    for (int a = 0; a < 3; ++a) {
                        box[a] = std::min(box[a], batch_.xyz[3 * k + a]);
                        box[a + 3] = std::max(box[a + 3], batch_.xyz[3 * k + a]);
                    }
                expected_ += static_cast<int64_t>(batch_.count);
                // The percentage spans all inputs, with bytesBefore holding the sizes of the
                // inputs already scanned.
                progress_.update(100.0 * (bytesBefore + s.bytesRead()) / std::max<uint64_t>(1, totalBytes_), expected_);
                if (interrupted()) return false;
            }
            bytesBefore += s.totalBytes();
            std::string error;
            sources_[i] = openSource(options_.inputs[i], error);
            if (!sources_[i]) return report(error);
        }
        widenBounds(box);
        return true;
    }

    bool cachePoints()
    {
        progress_.stage("reading");
        if (!createTempCache(widen(cachePath_).c_str())) return report("cannot create the point cache " + cachePath_);
        cacheOpen_ = true;
        uint64_t bytesBefore = 0;
        for (const auto& s : sources_) {
            for (;;) {
                batch_.clear();
                if (!fill(*s, batch_, kBatch)) return report(s->error());
                if (batch_.count == 0) break;
                // Classes are noted here because transferFromCache never sees these points again.
                noteClasses(batch_);
                if (!addCachePoints(batch_.xyz.data(), batch_.attributes.data(), static_cast<int>(batch_.count)))
                    return report("cannot write the point cache " + cachePath_);
                // Counts the batches written, so transferFromCache can replay each one by index.
                ++batches_;
                progress_.update(100.0 * (bytesBefore + s->bytesRead()) / std::max<uint64_t>(1, totalBytes_),
                                 getCacheCount());
                if (interrupted()) return false;
            }
            bytesBefore += s->totalBytes();
        }
        expected_ = getCacheCount();
        double slots[6];
        getCacheBoundingBox(slots);  // x, -z, y
        // Reorders the slots into x, y, z minimum then maximum: y comes from slots 2 and 5, and z
        // is the negation of -z with minimum and maximum swapped. Example: z from 2 to 5 gives -z
        // slots of -5 and -2, so the minimum z is 2 and the maximum is 5.
        const double box[6] = {slots[0], slots[2], -slots[4], slots[3], slots[5], -slots[1]};
        widenBounds(box);
        return true;
    }

    bool transferFromCache()
    {
        // The cache is rewound before the batches are replayed. fed_ follows the engine's
        // insertion count during the transfer and ends at the cached total.
        rewindCache();
        for (int b = 0; b < batches_; ++b) {
            if (!transferCachePoints(b, nullptr, nullptr)) return report("the build refused the cached points");
            fed_ = getQRNProgress(0);
            progress_.update(100.0 * (b + 1) / batches_, fed_);
            if (interrupted()) return false;
        }
        fed_ = expected_;
        return true;
    }

    bool addDirectly()
    {
        for (const auto& s : sources_) {
            for (;;) {
                batch_.clear();
                if (!fill(*s, batch_, kBatch)) return report(s->error());
                if (batch_.count == 0) break;
                // Splat attributes travel as the extended array only in splat modes, and classes
                // are noted only for plain points.
                const float* extended = splat() ? batch_.splats.data() : nullptr;
                if (!splat()) noteClasses(batch_);
                if (!addPoints(batch_.xyz.data(), batch_.attributes.data(), extended, static_cast<int>(batch_.count)))
                    return report("the build refused the points (see the message above)");
                fed_ += static_cast<int64_t>(batch_.count);
                progress_.update(100.0 * fed_ / std::max<int64_t>(1, expected_), fed_);
                if (interrupted()) return false;
            }
        }
        return true;
    }

    int compileAndReport()
    {
        // Read before indexing, so the number of points the build accepted stays apart from what
        // compiling later drops.
        const int64_t inserted = getQRNProgress(0);
        indexQRN(options_.outliers, options_.spacing, 0);
        int64_t stage = getQRNProgress(2);
        progress_.stage("compiling");
        // Polls every 20 ms until the stage reads 0. Stage 2 switches the line to finalising once,
        // and during compiling the percentage is compiled points over inserted points.
        while (stage != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (interrupted()) return 130;
            const int64_t now = getQRNProgress(2);
            if (now == 2 && stage != 2) progress_.stage("finalising");
            stage = now;
            const int64_t compiled = getQRNProgress(1);
            progress_.update(stage == 2 ? 100.0 : 100.0 * compiled / std::max<int64_t>(1, inserted), compiled);
        }
        progress_.finish();
        // A getQRNResult of 1 means success; anything else fails with exit code 1.
        if (getQRNResult() != 1) return failure("the build of " + options_.output + " failed (see the message above)");
        for (const auto& s : sources_)
            if (const std::string w = s->warnings(); !w.empty()) warn(w);
        // Fewer points inserted than fed means the build left points out.
        if (inserted < fed_)
            warn(withThousands(fed_ - inserted) + " points were left out: more points than a leaf can hold share one "
                                                  "tiny cell (duplicates)");
        if (largestClass_ > 15)
            warn("the input holds classes above 15 (up to " + std::to_string(largestClass_) +
                 "); mode 30 keeps 4 bits of class, so those points now carry other classes (18 reads as 2); "
                 "--mode 20 keeps every class");

        // The written file is opened again for the final counts; if that fails, points and nodes
        // print as 0.
        const int id = loadPointCloudFile(widen(options_.output).c_str());
        const int64_t points = id >= 0 ? getPointCount(id) : 0;
        const int nodes = id >= 0 ? getNodeCount(id) : 0;
        if (id >= 0) closePointCloud(id);
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(pathOf(options_.output), ec);
        const double seconds = progress_.secondsSinceStart();
        std::printf("\n%s: version %u, %s points in %s nodes, %s bytes (%.2f bytes per point)\n", options_.output.c_str(),
                    mode_, withThousands(points).c_str(), withThousands(nodes).c_str(),
                    withThousands(static_cast<int64_t>(bytes)).c_str(), points ? double(bytes) / points : 0.0);
        std::printf("  read %s points from %zu file%s in %.1f s (%s points per second)\n",
                    withThousands(fed_).c_str(), options_.inputs.size(), options_.inputs.size() == 1 ? "" : "s", seconds,
                    withThousands(static_cast<int64_t>(fed_ / std::max(seconds, 1e-9))).c_str());
        for (const auto& s : sources_)
            if (const std::string note = s->notes(); !note.empty()) std::printf("  %s\n", note.c_str());
        // Points lost while compiling, counted against the inserted total.
        if (points < inserted)
            std::printf("  %s points were merged or filtered (shared position cells, --spacing, --outliers)\n",
                        withThousands(inserted - points).c_str());
        return 0;
    }

    Options options_;
    std::string cachePath_;
    std::vector<std::unique_ptr<PointSource>> sources_;
    PointBatch batch_;
    Progress progress_;
    // chooseMode replaces this before it is used.
    unsigned mode_ = 30;
    double bounds_[6] = {};
    // The number of points the build should expect: the header counts, the splat scan's count or
    // the cache's count.
    int64_t expected_ = 0;
    // Points handed to the build so far; compared with the inserted count for the left-out
    // warning.
    int64_t fed_ = 0;
    int batches_ = 0;
    uint64_t totalBytes_ = 0;
    bool cacheOpen_ = false;
    // The highest class seen in mode 30; a class above 15 triggers a warning.
    uint8_t largestClass_ = 0;
};

} // namespace

// Has the same effect as Ctrl-C: the run stops at its next interrupted() check. The flag stays set
// until clearBuildInterrupt.
void interruptBuild() { gInterrupted = true; }

void clearBuildInterrupt() { gInterrupted = false; }

int runBuild(int argc, char** argv)
{
    Options o;
    // argv holds only the build arguments, from index 0. An option's value is taken by advancing
    // i, and a lone "-" counts as an input.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("-o");
            if (!v) return usageError("-o needs a file name");
            o.output = v;
        } else if (a == "--mode") {
            const char* v = value("--mode");
            // Parsed as a number, so "30.0" is accepted as 30.
            double m = 0;
            if (!v || !parseNumber(v, m) || (m != 20 && m != 21 && m != 30 && m != 31))
                return usageError("--mode must be 20, 21, 30 or 31");
            o.mode = static_cast<unsigned>(m);
        } else if (a == "--spacing") {
            const char* v = value("--spacing");
            if (!v || !parseNumber(v, o.spacing) || o.spacing < 0 || o.spacing > 10)
                return usageError("--spacing must be a number from 0 to 10");
        } else if (a == "--outliers") {
            const char* v = value("--outliers");
            if (!v || !parseNumber(v, o.outliers) || o.outliers < 0 || o.outliers > 1)
                return usageError("--outliers must be a number from 0 to 1");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usageError("unknown option " + a);
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.inputs.empty()) return usageError("no input files");
    if (o.output.empty()) return usageError("no output file (-o OUT.qrn)");
    // Handlers are installed only once the arguments are valid; they set the flag that
    // interrupted() reads.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    BuildRun run(o);
    return run.run();
}

} // namespace qrn
