// qrn export IN.qrn -o OUT.las|OUT.ply [--level N]
//
// Writes every stored point of a QRN file (or the points of the tree's
// levels 0 to N, a thinned cloud) in world coordinates, as LAS 1.4 point
// format 7 or as binary PLY. Each point is stored once in the tree, so the
// nodes' points together are the cloud. A node that cannot be read stops the
// export: a file with points silently missing would be worse than none.
#include "Console.h"
#include "PointWriter.h"
#include "TarnixEngine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qrn {

namespace {

const char* kExportUsage = "usage: qrn export IN.qrn -o OUT.las|OUT.ply [--level N]\n";

// Prints the message after the command's prefix on stderr and returns 1, the status for a run that
// fails after its arguments were accepted.
int exportFailure(const std::string& message)
{
    std::fprintf(stderr, "qrn export: %s\n", message.c_str());
    return 1;
}

// Lower-cases the extension so that OUT.LAS and out.las pick the same writer; the cast to unsigned
// char keeps std::tolower defined for bytes above 127.
std::string lowerExtension(const std::string& path)
{
    std::string ext = pathOf(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Depth of every node, from the pre-order child flags.
std::vector<int> nodeDepths(int id, int nodes)
{
    // getTreeStructure gives three bytes a node, but only the first byte of each is read here; its
    // bits 1 and 2 each announce one child.
    std::vector<uint8_t> tree(3 * static_cast<size_t>(nodes));
    getTreeStructure(id, tree.data());
    std::vector<int> depth(static_cast<size_t>(nodes), 0);
    // Each entry is the depth of a node not yet reached. Bit 2's child is pushed first, so bit 1's
    // child pops next, as pre-order needs. Example: a root with flags 3 pops depth 0 and pushes 1
    // twice, so nodes 1 and 2 both get depth 1 when node 1 is a leaf.
    std::vector<int> pending = {0};
    for (int i = 0; i < nodes && !pending.empty(); ++i) {
        depth[i] = pending.back();
        pending.pop_back();
        const uint8_t flags = tree[3 * static_cast<size_t>(i)];
        if (flags & 2) pending.push_back(depth[i] + 1);
        if (flags & 1) pending.push_back(depth[i] + 1);
    }
    return depth;
}

// Steps the encodings keep positions to, at their finest.
double positionStep(int version) { return version == 30 || version == 18 ? 0.001 : 0.0001; }

// Holds one engine session for one export. run() loads the cloud and writes it, and the destructor
// closes the cloud, when one was loaded, and shuts the engine down on every return path, the early
// failures included.
class ExportRun {
public:
    ExportRun(std::string input, std::string output, int level)
        : input_(std::move(input)), output_(std::move(output)), level_(level)
    {
    }
    ~ExportRun()
    {
        if (id_ >= 0) closePointCloud(id_);
        shutdownEngine();
    }

    int run()
    {
        initEngine();
        // id_ stays -1 until a load succeeds, which tells the destructor whether there is a cloud
        // to close.
        id_ = loadPointCloudFile(widen(input_).c_str());
        if (id_ < 0) return exportFailure(input_ + " is not a readable QRN file (see the message above)");
        const int version = getVersion(id_);
        // Versions 21, 31 and 200 are refused before any output file is created.
        if (version == 21 || version == 31 || version == 200)
            return exportFailure(input_ + " holds Gaussian splats, which LAS and point PLY files cannot carry");
        const int nodes = getNodeCount(id_);
        const std::vector<int> depth = nodeDepths(id_, nodes);
        uint64_t total = 0;
        std::vector<int> chosen;
        // The first pass sums the points because both writers take the total before any point. A
        // level_ of -1 keeps every depth, and nodes without points never enter chosen.
        for (int i = 0; i < nodes; ++i) {
            if (level_ >= 0 && depth[i] > level_) continue;
            const int n = getNodePointCount(id_, i);
            if (n <= 0) continue;
            chosen.push_back(i);
            total += static_cast<uint64_t>(n);
        }
        std::string error;
        const bool las = lowerExtension(output_) == ".las";
        double box[6];
        getBoundingBox(id_, box);
        // The scale that lasScaleFor derives from the encoding's finest step and the box is also
        // the step printed at the end.
        const double scale = lasScaleFor(positionStep(version), box);
        std::unique_ptr<PointWriter> writer =
            las ? createLasWriter(output_, total, box, scale, error) : createPlyWriter(output_, total, error);
        if (!writer) return exportFailure("cannot write " + error);

        Progress progress;
        progress.plan({{"exporting", 1.0}});
        progress.stage("exporting");
        uint64_t done = 0;
        std::vector<double> xyz;
        std::vector<uint8_t> attributes;
        for (int node : chosen) {
            const int n = getNodePointCount(id_, node);
            xyz.resize(3 * static_cast<size_t>(n));
            attributes.resize(5 * static_cast<size_t>(n));
            // A node that returns a count other than the one summed fails the whole export. The
            // writer is released before removeOutput deletes the partial file.
            if (getNodePoints(xyz.data(), attributes.data(), id_, node, true) != n) {
                writer.reset();
                removeOutput();
                return exportFailure("node " + std::to_string(node) + " of " + input_ +
                                     " cannot be read (damaged); nothing was written");
            }
            // A failed write only stops the loop; finish() and its error() decide the outcome
            // afterwards.
            if (!writer->write(xyz.data(), attributes.data(), static_cast<size_t>(n))) break;
            done += static_cast<uint64_t>(n);
            // The max with 1 keeps the percentage defined when no point was chosen.
            progress.update(100.0 * done / std::max<uint64_t>(1, total), static_cast<int64_t>(done));
        }
        progress.finish();
        // The message is copied out before the writer is released, since error() is read from it.
        if (!writer->finish()) {
            error = writer->error();
            writer.reset();
            removeOutput();
            return exportFailure(error + "; nothing was written");
        }
        std::printf("%s: %s points", output_.c_str(), withThousands(static_cast<int64_t>(done)).c_str());
        if (level_ >= 0) std::printf(" of levels 0 to %d", level_);
        if (las)
            std::printf(" as LAS 1.4 point format 7, coordinates in steps of %g\n", scale);
        else
            std::printf(" as binary PLY\n");
        return 0;
    }

private:
    // The error_code overload keeps a missing or locked output from throwing; a failed removal is
    // ignored.
    void removeOutput()
    {
        std::error_code ec;
        std::filesystem::remove(pathOf(output_), ec);
    }

    std::string input_, output_;
    int level_;
    int id_ = -1;
};

} // namespace

// Parses the arguments that follow the subcommand word, starting at argv[0]. Usage errors print
// the usage text and return 2, while failures inside the run return 1.
int runExport(int argc, char** argv)
{
    std::string input, output;
    int level = -1;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kExportUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) return std::fprintf(stderr, "qrn export: -o needs a file name\n%s", kExportUsage), 2;
            output = argv[++i];
        } else if (a == "--level") {
            // A missing value becomes an empty string, which from_chars rejects, so a trailing
            // --level gets the same message as a bad number; "3x" is refused because r.ptr stops
            // short of the end.
            const char* v = i + 1 < argc ? argv[++i] : "";
            const char* end = v + std::strlen(v);
            const auto r = std::from_chars(v, end, level);
            if (r.ec != std::errc() || r.ptr != end || level < 0 || level > 500)
                return std::fprintf(stderr, "qrn export: --level must be a whole number from 0 to 500\n%s",
                                    kExportUsage),
                       2;
        } else if (!a.empty() && a[0] == '-') {
            return std::fprintf(stderr, "qrn export: unknown option %s\n%s", a.c_str(), kExportUsage), 2;
        } else if (input.empty()) {
            input = a;
        } else {
            return std::fprintf(stderr, "qrn export: one input file only\n%s", kExportUsage), 2;
        }
    }
    if (input.empty() || output.empty()) return std::fprintf(stderr, "%s", kExportUsage), 2;
    const std::string ext = lowerExtension(output);
    // The extension is checked here so that a wrong one fails before the engine starts or the
    // input is read.
    if (ext != ".las" && ext != ".ply")
        return std::fprintf(stderr, "qrn export: the output must end in .las or .ply\n%s", kExportUsage), 2;
    ExportRun run(input, output, level);
    return run.run();
}

} // namespace qrn
