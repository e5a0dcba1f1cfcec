#pragma once
// What the commands share: wide paths for the engine's interface and the
// progress line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qrn {

// UTF-8 to the engine's wide strings (UTF-16 on Windows, UTF-32 elsewhere).
std::wstring widen(const std::string& utf8);
// A file-system path from UTF-8.
inline std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A progress line on standard error, at most once a second: the stage as
// k/n with its percentage and rate, the whole run's percentage, the time
// elapsed and an estimate of the time left. Overwrites itself on a
// terminal; one line a second otherwise. A stage that showed a line ends
// with a line at 100%.
class Progress {
public:
    struct Stage {
        const char* name;
        double weight;  // share of the whole run's time, roughly
    };

    Progress();
    // The stages this run will go through, in order.
    void plan(std::vector<Stage> stages);
    // Starts a stage of the plan (ends the one before); its rate counts
    // from here.
    void stage(const char* name);
    // Shows the line when a second has passed since the last one.
    void update(double percent, int64_t points);
    // Ends the current stage at 100%, if it showed a line.
    void finish();
    double secondsSinceStart() const;

private:
    using Clock = std::chrono::steady_clock;
    void show(double percent, int64_t points);

    std::vector<Stage> stages_;
    size_t current_ = 0;  // index into stages_
    const char* stage_ = "";
    int64_t lastPoints_ = 0;
    double lastPercent_ = 0;  // of the last line shown
    Clock::time_point start_, stageStart_, lastShown_;
    bool terminal_;
    bool shown_ = false;
};

std::string withThousands(int64_t value);

int runBuild(int argc, char** argv);
// Stops a running runBuild (or the next one) at its next step, as Ctrl-C
// does; it then writes nothing and returns 130. clearBuildInterrupt lets
// the next runBuild run again.
void interruptBuild();
void clearBuildInterrupt();
int runInfo(int argc, char** argv);
int runExport(int argc, char** argv);
int runSplat(int argc, char** argv);

} // namespace qrn
