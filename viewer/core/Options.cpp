/*
 * Walks argv once, from left to right, starting from the defaults in Options. The first bad
 * argument stops the walk, fills in error and returns no result.
 */
#include "core/Options.h"

#include <cstdio>
#include <cstring>

namespace viewer {

std::optional<Options> parseOptions(int argc, const char* const* argv, std::string& error)
{
    Options options;
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Both options take the next argument as their value.
        if (arg == "--screenshot" || arg == "--size") {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            const std::string value = argv[++i];
            if (arg == "--screenshot") {
                options.screenshot = value;
                options.hidden = true;
            } else {
                int w = 0, h = 0;
                char tail = 0;
                // The trailing %c catches extra characters: "800x600" scans 2 items and is
                // accepted, while "800x600px" scans 3 and is rejected.
                if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || h < 64 || w > 8192 ||
                    h > 8192) {
                    error = "--size takes WIDTHxHEIGHT between 64 and 8192, not " + value;
                    return std::nullopt;
                }
                options.width = w;
                options.height = h;
                sized = true;
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (!options.cloud.empty()) {
            error = "only one cloud can be opened";
            return std::nullopt;
        } else {
            options.cloud = arg;
        }
    }
    // This is checked after the loop, so --size may come before or after --screenshot.
    if (sized && options.screenshot.empty()) {
        error = "--size goes with --screenshot";
        return std::nullopt;
    }
    return options;
}

} // namespace viewer
