// Splat layouts read whole, then handed out in batches: the 32-byte
// ".splat" layout and the chunk-quantised "compressed PLY", through the
// engine's decoders (compiled in, like the PLY reader). Each splat becomes
// a point with its 56-float attribute block.
#include "PointSource.h"
#include "Console.h"
#include "splat/SharedSplatLayouts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace qrn {

namespace {

namespace spz = tarnix::spz;

// Holds the whole decoded cloud and hands it out in batches; next_ is the index of the next splat,
// so each read() resumes where the last one stopped.
class SplatSceneSource : public PointSource {
public:
    SplatSceneSource(spz::GaussianCloud cloud, const char* name, uint64_t bytes) : cloud_(std::move(cloud)), name_(name)
    {
        totalBytes_ = bytes;
    }
    const char* formatName() const override { return name_; }
    bool isSplat() const override { return true; }
    int64_t declaredCount() const override { return cloud_.numPoints; }

    bool read(PointBatch& batch, size_t max) override
    {
        const size_t n = static_cast<size_t>(cloud_.numPoints);
        // Floats per splat in the flat sh array; max(n, 1) avoids dividing by zero for an empty
        // cloud, where the loop then adds nothing.
        const size_t coefficients = cloud_.sh.size() / std::max<size_t>(n, 1);
        for (size_t added = 0; added < max && next_ < n; ++added, ++next_) {
            const size_t i = next_;
            float s[56] = {};
            // Same block layout as the PLY splat source: colours at 0 to 2, alpha at 3, scales at
            // 4 to 6, rotations at 7 to 10, then the sh values from 11; the rest stays zero.
            for (int k = 0; k < 3; ++k) s[k] = cloud_.colors[3 * i + k];
            s[3] = cloud_.alphas[i];
            for (int k = 0; k < 3; ++k) s[4 + k] = cloud_.scales[3 * i + k];
            for (int k = 0; k < 4; ++k) s[7 + k] = cloud_.rotations[4 * i + k];
            // The record's order: coefficient k of channel c at 3k + c.
            std::copy(cloud_.sh.begin() + static_cast<std::ptrdiff_t>(coefficients * i),
                      cloud_.sh.begin() + static_cast<std::ptrdiff_t>(coefficients * (i + 1)), s + 11);
            // Colour bytes from the colour coefficients, the sigmoid of alpha in the intensity
            // slot (alpha 0 gives 128), class 0.
            uint8_t a[5] = {splatColourByte(s[0]), splatColourByte(s[1]), splatColourByte(s[2]),
                            static_cast<uint8_t>(std::lround(255.0 / (1.0 + std::exp(-static_cast<double>(s[3]))))), 0};
            const double xyz[3] = {cloud_.positions[3 * i], cloud_.positions[3 * i + 1], cloud_.positions[3 * i + 2]};
            // A bad position stops at splat i; splats already appended by this call stay in the
            // batch, and next_ still points at i.
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
                return fail("splat " + std::to_string(i) + " has a position that is not a finite number");
            batch.xyz.insert(batch.xyz.end(), xyz, xyz + 3);
            batch.attributes.insert(batch.attributes.end(), a, a + 5);
            batch.splats.insert(batch.splats.end(), s, s + 56);
            ++batch.count;
        }
        // The file was read whole, so progress is scaled by the splats handed out: 1000 of 4000
        // splats from a 1,000,000-byte file report 250,000 bytes.
        bytesRead_ = n ? totalBytes_ * next_ / n : totalBytes_;
        return true;
    }

private:
    spz::GaussianCloud cloud_;
    const char* name_;
    size_t next_ = 0;
};

std::unique_ptr<PointSource> opened(bool ok, spz::GaussianCloud cloud, const char* name, const std::string& path,
                                    const std::string& why, std::string& error)
{
    if (!ok) {
        error = path + ": " + why;
        return nullptr;
    }
    std::error_code ec;
    // A failed size query is not an error; the total is then 0, and so is every progress value.
    const uint64_t bytes = std::filesystem::file_size(pathOf(path), ec);
    return std::make_unique<SplatSceneSource>(std::move(cloud), name, ec ? 0 : bytes);
}

} // namespace

std::unique_ptr<PointSource> openDotSplat(const std::string& path, std::string& error)
{
    spz::GaussianCloud cloud;
    std::string why;
    // The decoder fills cloud and explains any failure in why; opened() adds the path in front.
    const bool ok = spz::readDotSplatFile(path, cloud, why);
    return opened(ok, std::move(cloud), ".splat splats", path, why, error);
}

std::unique_ptr<PointSource> openCompressedPly(const std::string& path, std::string& error)
{
    spz::GaussianCloud cloud;
    std::string why;
    const bool ok = spz::readCompressedPly(path, cloud, why);
    return opened(ok, std::move(cloud), "compressed splat PLY", path, why, error);
}

} // namespace qrn
