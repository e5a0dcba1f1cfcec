// qrn-summary FILE.qrn: opens a cloud through the engine's C interface and
// prints its node and point counts, bounds and the first levels of its tree.
#include "EngineOutput.h"
#include "TarnixEngine.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Converts with the locale that main sets, so main calls setlocale before this; the first
// mbsrtowcs call only measures the length. A string the locale cannot decode is copied byte by
// byte, each byte becoming the code unit of the same value.
std::wstring widen(const char* s)
{
    std::wstring out;
    std::mbstate_t state{};
    const char* src = s;
    const size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) {
        for (; *s; ++s) out += static_cast<wchar_t>(static_cast<unsigned char>(*s));
        return out;
    }
    // The wstring keeps its own terminator, so n characters are enough for the second call.
    out.resize(n);
    src = s;
    std::mbsrtowcs(out.data(), &src, n, &state);
    return out;
}

// Prints the tree from the pre-order structure, `levels` deep.
size_t printNode(const std::vector<uint8_t>& tree, size_t index, int depth, int levels, const std::string& label)
{
    // Each node takes three bytes: a flags byte, then a 16-bit little-endian point count. Flag
    // bits 1 and 2 mark a lower and an upper child; bits 4 and 8 mark a split on x or y, and
    // otherwise the split is on z.
    const uint8_t flags = tree[3 * index];
    const unsigned count = tree[3 * index + 1] | tree[3 * index + 2] << 8;
    if (depth < levels) {
        const char* axis = (flags & 4) ? "x" : (flags & 8) ? "y" : "z";
        std::printf("%*s%s node %zu: %u points, split %s\n", 2 * depth, "", label.c_str(), index, count, axis);
    }
    // Children follow their parent in pre-order, so the upper child starts after the whole lower
    // subtree. Nodes deeper than `levels` are still walked to find that index. Example: a root
    // with two leaf children has its lower child at 1, which returns 2 for the upper child.
    size_t next = index + 1;
    if (flags & 1) next = printNode(tree, next, depth + 1, levels, "lower");
    if (flags & 2) next = printNode(tree, next, depth + 1, levels, "upper");
    return next;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the argument count is checked, so --verbose is never taken as the file name or
    // the level count.
    tools::quietEngineUnlessVerbose(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qrn-summary FILE.qrn [LEVELS] [--verbose]\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    // A LEVELS value that atoi cannot read gives 0, which prints no node.
    const int levels = argc > 2 ? std::atoi(argv[2]) : 3;
    initEngine();
    const std::wstring path = widen(argv[1]);
    const int id = loadPointCloudFile(path.c_str());
    if (id < 0) {
        std::fprintf(stderr, "qrn-summary: %s is not a readable QRN file\n", argv[1]);
        shutdownEngine();
        return 1;
    }
    double box[6];
    getBoundingBox(id, box);
    const int nodes = getNodeCount(id);
    std::printf("\n%s\n  version %d\n  nodes   %d\n  points  %lld\n", argv[1], getVersion(id), nodes,
                static_cast<long long>(getPointCount(id)));
    std::printf("  bounds  (%.3f, %.3f, %.3f) - (%.3f, %.3f, %.3f)\n", box[0], box[1], box[2], box[3], box[4], box[5]);
    std::vector<uint8_t> tree(3 * static_cast<size_t>(nodes));
    getTreeStructure(id, tree.data());
    std::printf("  first %d levels of the tree:\n", levels);
    printNode(tree, 0, 0, levels, "root");
    shutdownEngine();
    return 0;
}
