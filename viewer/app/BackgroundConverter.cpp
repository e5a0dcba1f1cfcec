/*
 * Converts a point cloud to a QRN file on a worker thread by calling runBuild with command-line
 * arguments. The result is cached under a name built from the source's path, size and modification
 * time. start picks between a cache hit, an unreadable source and a new build. run, on the worker,
 * records the outcome. status and acknowledge are polled by the caller. All of them touch
 * conversion_ only under mutex_.
 */
#include "app/BackgroundConverter.h"

#include "Console.h"
#include "core/Utf8Path.h"
#include "TarnixEngine.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>

namespace viewer {

namespace fs = std::filesystem;

namespace {

fs::path defaultFolder()
{
    // Checked in this order; an unset or empty variable falls through to the next.
    if (const char* dir = std::getenv("TARNIX_VIEWER_CACHE"); dir && *dir) return dir;
    if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir && *dir) return fs::path(dir) / "qrnviewer";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "qrnviewer";
    std::error_code error;
    return fs::temp_directory_path(error) / "qrnviewer";
}

} // namespace

BackgroundConverter::BackgroundConverter(fs::path cacheFolder)
    : folder_(cacheFolder.empty() ? defaultFolder() : std::move(cacheFolder))
{
}

BackgroundConverter::~BackgroundConverter()
{
    // A build cannot be abandoned half way: stop it and wait.
    if (worker_.joinable()) {
        qrn::interruptBuild();
        worker_.join();
    }
}

fs::path BackgroundConverter::cachedFile(const fs::path& source) const
{
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    // Errors are ignored, so a missing file still yields a key built from the error values.
    const auto size = fs::file_size(source, error);
    const auto time = fs::last_write_time(source, error).time_since_epoch().count();
    const std::string key = utf8Of(absolute) + "|" + std::to_string(size) + "|" + std::to_string(time);
    char hash[17];
    // Sixteen hex digits plus the terminator fill the 17 bytes, so scan.las becomes
    // scan-<hash>.qrn.
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(std::hash<std::string>{}(key)));
    return folder_ / (utf8Of(source.stem()) + "-" + hash + ".qrn");
}

bool BackgroundConverter::start(const std::string& source)
{
    std::lock_guard lock(mutex_);
    if (conversion_.state == Conversion::State::Running) return false;
    // A finished worker must be joined before worker_ is reassigned, because assigning to a
    // joinable std::thread terminates the program.
    if (worker_.joinable()) worker_.join();
    conversion_ = {};
    conversion_.source = source;
    const fs::path output = cachedFile(pathFromUtf8(source));
    std::error_code error;
    // A cache hit finishes at once, without starting a thread.
    if (fs::is_regular_file(output, error)) {
        conversion_.state = Conversion::State::Done;
        conversion_.output = utf8Of(output);
        return true;
    }
    if (!fs::is_regular_file(pathFromUtf8(source), error)) {
        conversion_.state = Conversion::State::Failed;
        conversion_.message = "the file cannot be read";
        return true;
    }
    fs::create_directories(folder_, error);
    conversion_.state = Conversion::State::Running;
    conversion_.stage = "Converting";
    qrn::clearBuildInterrupt();
    worker_ = std::thread([this, source, output] { run(source, output); });
    return true;
}

void BackgroundConverter::run(std::string source, fs::path output)
{
    // Built under a temporary name and renamed when complete, so that a
    // file in the cache is always a finished one.
    const fs::path partial = fs::path(output).concat(".part");
    std::string outputArg = utf8Of(partial);
    std::string input = source;
    // These are the arguments "qrn build INPUT -o OUT.part" would pass once main strips the
    // program and command names. They are copied because argv needs writable chars.
    char* argv[] = {input.data(), const_cast<char*>("-o"), outputArg.data()};
    const int result = qrn::runBuild(3, argv);
    // The build answers Ctrl-C while it runs; the viewer does not.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::error_code error;
    // The .part file becomes the cached file only on success; a failed rename also counts as a
    // failure.
    if (result == 0) fs::rename(partial, output, error);
    // The lock is taken after the file work, so status() is not blocked during the rename.
    std::lock_guard lock(mutex_);
    if (result == 0 && !error) {
        conversion_.state = Conversion::State::Done;
        conversion_.output = utf8Of(output);
    } else {
        fs::remove(partial, error);
        conversion_.state = Conversion::State::Failed;
        conversion_.message = "it is not a point cloud that can be read (see the messages on the console)";
    }
}

Conversion BackgroundConverter::status()
{
    std::lock_guard lock(mutex_);
    if (conversion_.state == Conversion::State::Running) {
        // Stage 0 reads points, 1 builds levels and anything else writes.
        const int64_t stage = getQRNProgress(2);
        const int64_t accepted = getQRNProgress(0);
        if (stage == 0) {
            conversion_.stage = "Reading " + qrn::withThousands(accepted) + " points";
            conversion_.fraction = -1;
        } else {
            conversion_.stage = stage == 1 ? "Building levels of detail" : "Writing";
            const int64_t placed = getQRNProgress(1);
            // A fraction of -1 means there is no measure yet. Placing 1,500,000 of 2,000,000
            // accepted points gives 0.75; ratios above 1 are capped.
            conversion_.fraction = accepted > 0 ? static_cast<float>(placed) / static_cast<float>(accepted) : -1;
            if (conversion_.fraction > 1) conversion_.fraction = 1;
        }
    }
    return conversion_;
}

void BackgroundConverter::acknowledge()
{
    std::lock_guard lock(mutex_);
    // A running conversion is left alone; a finished or failed one is reset so the caller stops
    // showing it.
    if (conversion_.state != Conversion::State::Running) conversion_ = {};
}

} // namespace viewer
