#pragma once
// The engine prints its own diagnostic lines (loading messages, build
// stages, pool sizes) on standard output. The tools keep their output to
// their own lines unless the user asks for --verbose: this removes that
// flag from the arguments and, without it, sets TARNIX_LOG=0 before the
// first engine call (an explicit TARNIX_LOG in the environment wins).
#include <cstdlib>
#include <cstring>

namespace tools {

inline void quietEngineUnlessVerbose(int& argc, char** argv)
{
    bool verbose = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (verbose) return;
#ifdef _WIN32
    if (!std::getenv("TARNIX_LOG")) _putenv_s("TARNIX_LOG", "0");
#else
    setenv("TARNIX_LOG", "0", 0);
#endif
}

} // namespace tools
