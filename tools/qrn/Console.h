#pragma once
// What the commands share: wide paths for the engine's interface and the
// progress line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qrn {

// UTF-8 to the engine's wide strings (UTF-16 on Windows, UTF-32 elsewhere).
std::wstring widen(const std::string& utf8);
// A file-system path from UTF-8.
inline std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A progress line on standard error, at most once a second: stage, percent,
// points and points per second. Overwrites itself on a terminal.
class Progress {
public:
    Progress();
    // Starts a stage; its rate counts from here.
    void stage(const char* name);
    // Shows the line when a second has passed since the last one.
    void update(double percent, int64_t points);
    // Ends the line of the current stage, if one was shown.
    void finish();
    double secondsSinceStart() const;

private:
    using Clock = std::chrono::steady_clock;
    void show(double percent, int64_t points);

    const char* stage_ = "";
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

} // namespace qrn
