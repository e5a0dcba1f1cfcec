#pragma once
// The viewer's converter: the `qrn build` command run on a worker thread
// into a cache folder, where a converted file is kept and reused while its
// source is unchanged (same path, size and modification time).
#include "core/CloudConverter.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace viewer {

class BackgroundConverter final : public CloudConverter {
public:
    // cacheFolder empty: TARNIX_VIEWER_CACHE, else $XDG_CACHE_HOME/qrnviewer,
    // else ~/.cache/qrnviewer, else the temporary folder's qrnviewer.
    explicit BackgroundConverter(std::filesystem::path cacheFolder = {});
    ~BackgroundConverter() override;

    bool start(const std::string& source) override;
    Conversion status() override;
    void acknowledge() override;

    // Where the converted file of source goes (a name made of the source's
    // name and a hash of its path, size and time).
    std::filesystem::path cachedFile(const std::filesystem::path& source) const;

private:
    void run(std::string source, std::filesystem::path output);

    std::filesystem::path folder_;
    std::mutex mutex_;
    Conversion conversion_;
    std::thread worker_;
};

} // namespace viewer
