// qrn: converts point clouds into QRN files and describes QRN files, through
// the engine's C interface alone.
//   qrn build INPUT... -o OUT.qrn [--mode 20|21|30|31] [--spacing S] [--outliers R]
//   qrn info FILE.qrn
//   qrn export IN.qrn -o OUT.las|OUT.ply [--level N]
//   qrn splat INPUT -o OUTPUT [--spz-version 2|4]
//   --verbose: also the engine's diagnostic lines
#include "Console.h"
#include "EngineOutput.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const char* usage =
        "usage: qrn build INPUT... -o OUT.qrn [--mode 20|21|30|31] [--spacing S] [--outliers R]\n"
        "       qrn info FILE.qrn\n"
        "       qrn export IN.qrn -o OUT.las|OUT.ply [--level N]\n"
        "       qrn splat INPUT -o OUTPUT [--spz-version 2|4]   (splat PLY/SPZ to PLY or SPZ)\n"
        "       --verbose anywhere also shows the engine's own diagnostic lines\n";
    tools::quietEngineUnlessVerbose(argc, argv);
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "build") == 0) return qrn::runBuild(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "info") == 0) return qrn::runInfo(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "export") == 0) return qrn::runExport(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "splat") == 0) return qrn::runSplat(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::fprintf(stderr, "qrn: unknown command '%s'\n%s", argv[1], usage);
    return 2;
}
