// qrn splat INPUT -o OUTPUT [--spz-version 2|4]: converts a Gaussian-splat
// file (PLY, or SPZ of any version) into PLY (an output ending in ".ply")
// or SPZ, version 2 unless version 4 is asked for, through the engine's
// ConvertSplatFile.
#include "Console.h"
#include "TarnixEngine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace qrn {

namespace {

const char* kSplatUsage =
    "usage: qrn splat INPUT -o OUTPUT [--spz-version 2|4]\n"
    "  INPUT          a splat PLY file (.ply) or an SPZ file of any version\n"
    "  OUTPUT         written as PLY when it ends in .ply, else as SPZ\n"
    "  --spz-version  2 (default, read by every SPZ reader) or 4 (zstd streams)\n";

// Usage mistakes exit with 2; a failed conversion returns 1; success and --help return 0.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "qrn splat: %s\n%s", message.c_str(), kSplatUsage);
    return 2;
}

bool endsWithPly(std::string path)
{
    // The test ignores case, so "Out.PLY" is written as PLY; any other name, even one without an
    // extension, becomes SPZ.
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".ply") == 0;
}

} // namespace

int runSplat(int argc, char** argv)
{
    std::string input, output;
    int version = 2;
    bool versionGiven = false;
    // Every entry from index 0 is parsed as an argument of this command; a repeated -o keeps the
    // last name, and a lone "-" counts as an unknown option.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kSplatUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) return usageError("-o needs a file name");
            output = argv[++i];
        } else if (a == "--spz-version") {
            // A missing value becomes an empty string, which fails the check below like any value
            // other than 2 or 4.
            const std::string v = i + 1 < argc ? argv[++i] : "";
            if (v != "2" && v != "4") return usageError("--spz-version must be 2 or 4");
            version = v == "4" ? 4 : 2;
            versionGiven = true;
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option " + a);
        } else if (input.empty()) {
            input = a;
        } else {
            return usageError("one input file only");
        }
    }
    if (input.empty()) return usageError("no input file");
    if (output.empty()) return usageError("no output file (-o OUTPUT)");
    const bool ply = endsWithPly(output);
    // An explicit version with PLY output is refused rather than ignored; the default of 2 alone
    // never triggers this.
    if (ply && versionGiven) return usageError("--spz-version applies to SPZ output, not to " + output);
    const int format = ply ? TARNIX_SPLAT_PLY : version == 4 ? TARNIX_SPLAT_SPZ4 : TARNIX_SPLAT_SPZ2;
    // Both paths are widened for the engine call, and format selects the output layout.
    if (!ConvertSplatFile(widen(input).c_str(), widen(output).c_str(), format)) {
        std::fprintf(stderr, "qrn splat: %s could not be converted (see the lines above)\n", input.c_str());
        return 1;
    }
    std::printf("%s -> %s (%s)\n", input.c_str(), output.c_str(),
                ply ? "PLY" : version == 4 ? "SPZ version 4" : "SPZ version 2");
    return 0;
}

} // namespace qrn
