#pragma once
// Turns a point cloud that is not a QRN file into one, in the background,
// so that the viewer can open it. One conversion runs at a time.
#include <string>

namespace viewer {

struct Conversion {
    enum class State { Idle, Running, Done, Failed };
    State state = State::Idle;
    std::string source;   // the file being converted
    std::string output;   // the QRN file, once done
    std::string message;  // why it failed
    std::string stage;    // what it is doing, for the progress bar
    float fraction = -1;  // 0 to 1, or below 0 when not known
};

class CloudConverter {
public:
    virtual ~CloudConverter() = default;
    // Starts converting source; false when a conversion is already running.
    virtual bool start(const std::string& source) = 0;
    virtual Conversion status() = 0;
    // Forgets a finished or failed conversion.
    virtual void acknowledge() = 0;
};

// The extensions of the point clouds a converter reads: ".las", ".ply",
// ".xyz" and ".txt", any case.
bool isConvertiblePath(const std::string& path);

} // namespace viewer
