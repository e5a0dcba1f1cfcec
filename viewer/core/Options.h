#pragma once
// The command line: QRNViewer [--screenshot OUT.png [--size WxH]] [PATH-OR-URL]
#include <optional>
#include <string>

namespace viewer {

struct Options {
    std::string cloud;       // a path or an http(s) URL to open at start
    std::string screenshot;  // save the first fully loaded frame here, then exit
    int width = 1200;
    int height = 900;
    bool hidden = false;     // no visible window (set by --screenshot)
};

// The options, or nothing with a message in error.
std::optional<Options> parseOptions(int argc, const char* const* argv, std::string& error);

} // namespace viewer
