// Fuzz target: the two decompressed streams of a version-30 block, decoded a
// chunk at a time by the portable path and by the vector kernels of every
// path the processor runs (AVX2, AVX-512); all must agree byte for byte and
// none may read outside its stream. Input: a 2-byte point count, a 4-byte
// length of stream 1, stream 1, stream 2.
#include "format/Morton.h"
#include "format/PackedRecords.h"
#include "format/Version30Chunk.h"
#include "platform/Cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Each stream in a buffer of its own exact size.
struct Input {
    std::unique_ptr<uint8_t[]> one, two;
    size_t size1 = 0, size2 = 0;
    // Gives fresh bounds over both buffers with the last two fields zero, so every decoder starts
    // from the same state.
    tarnix::v30::Streams streams() const
    {
        return {one.get(), one.get() + size1, two.get(), two.get() + size2, 0, 0};
    }
};

// Aborts with the path name and the failing check, so any disagreement stops the fuzzer as a
// crash.
void agree(bool same, tarnix::platform::VectorPath path, const char* what)
{
    if (same) return;
    std::fprintf(stderr, "%s and portable version-30 decoding differ: %s\n", tarnix::platform::vectorPathName(path),
                 what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    // The count is taken modulo 3000, so any two header bytes give 0 to 2999 points; bytes 0x10
    // and 0x27 give 10000, which becomes 1000.
    const uint32_t points = (data[0] | data[1] << 8) % 3000;
    uint32_t length;
    std::memcpy(&length, data + 2, 4);
    data += 6;
    size -= 6;
    Input in;
    // A declared length beyond the remaining bytes is cut to what is left, and stream two takes
    // the rest, which may be empty.
    in.size1 = std::min<size_t>(length, size);
    in.size2 = size - in.size1;
    // Each buffer gets one byte more than its stream, but streams() ends each stream at its exact
    // size.
    in.one.reset(new uint8_t[in.size1 + 1]);
    in.two.reset(new uint8_t[in.size2 + 1]);
    std::memcpy(in.one.get(), data, in.size1);
    std::memcpy(in.two.get(), data + in.size1, in.size2);

    const double scale = 0.001, origin[3] = {10, 20, 30};
    const float factor = 0.37f;
    // The portable reference: chunks, then the per-point formulas.
    std::vector<double> positions(3 * size_t{points});
    std::vector<uint8_t> attributes(5 * size_t{points});
    std::vector<uint32_t> records(3 * size_t{points});
    std::vector<uint64_t> codes, totals;  // what fillPortable leaves in the chunks
    tarnix::v30::Streams after{};         // and where it leaves the streams
    uint32_t decoded = 0;
    {
        tarnix::v30::Streams& s = after;
        s = in.streams();
        auto chunk = std::make_unique<tarnix::v30::Chunk>();
        // The loop stops early once a chunk comes back short, which is how truncated or malformed
        // streams end decoding.
        while (decoded < points) {
            const uint32_t want = std::min(points - decoded, tarnix::v30::kChunkPoints);
            const uint32_t got = tarnix::v30::fillPortable(s, *chunk, want);
            codes.insert(codes.end(), chunk->morton, chunk->morton + got);
            totals.insert(totals.end(), chunk->attributes, chunk->attributes + got);
            for (uint32_t k = 0; k < got; ++k) {
                uint32_t c[3];
                tarnix::morton::decode(chunk->morton[k], c[0], c[1], c[2]);
                const size_t i = decoded + k;
                // A position is its integer coordinate times scale plus origin; x coordinate 1000
                // gives 1000 × 0.001 + 10 = 11.
                for (int a = 0; a < 3; ++a) positions[3 * i + a] = c[a] * scale + origin[a];
                // The first five bytes of the point's attribute word become its attribute bytes.
                std::memcpy(&attributes[5 * i], &chunk->attributes[k], 5);
                // Each record is packed from each coordinate times factor, passed through
                // clampStep, together with the point's five attribute bytes.
                tarnix::packPointRecord(&records[3 * i], tarnix::clampStep(static_cast<float>(c[0]) * factor),
                                        tarnix::clampStep(static_cast<float>(c[1]) * factor),
                                        tarnix::clampStep(static_cast<float>(c[2]) * factor), &attributes[5 * i],
                                        false);
            }
            decoded += got;
            if (got < want) break;
        }
    }
    for (auto path : {tarnix::platform::VectorPath::Avx2, tarnix::platform::VectorPath::Avx512}) {
        // Paths are tried in enum order and the loop stops at the first whose value exceeds
        // processorVectorPath(), so unsupported kernels are never run.
        if (static_cast<int>(path) > static_cast<int>(tarnix::platform::processorVectorPath())) break;
        const tarnix::v30::Kernels& kernels = tarnix::v30::kernels(path);
        // One chunk is reused by all three kernel runs of this path.
        auto chunk = std::make_unique<tarnix::v30::Chunk>();
        {
            tarnix::v30::Streams s = in.streams();
            std::vector<uint64_t> morton, colour;
            uint32_t done = 0;
            while (done < points) {
                const uint32_t want = std::min(points - done, tarnix::v30::kChunkPoints);
                const uint32_t got = kernels.fill(s, *chunk, want);
                morton.insert(morton.end(), chunk->morton, chunk->morton + got);
                colour.insert(colour.end(), chunk->attributes, chunk->attributes + got);
                done += got;
                if (got < want) break;
            }
            agree(done == decoded, path, "filled counts");
            agree(morton == codes && colour == totals, path, "filled chunks");
            // The kernel must leave both stream positions and both running totals exactly where
            // the portable fill left them, so later chunks would decode the same.
            agree(s.p1 == after.p1 && s.p2 == after.p2 && s.morton == after.morton && s.colour == after.colour, path,
                  "stream positions and running totals");
        }
        {
            tarnix::v30::Streams s = in.streams();
            std::vector<double> p(3 * size_t{points});
            std::vector<uint8_t> a(5 * size_t{points});
            uint32_t done = 0;
            while (done < points) {
                const uint32_t want = std::min(points - done, tarnix::v30::kChunkPoints);
                // Each call writes at the offset of the points done so far, so the outputs line up
                // with the reference arrays.
                const uint32_t got = kernels.decodeFinal(s, *chunk, want, scale, origin, p.data() + 3 * size_t{done},
                                                         a.data() + 5 * size_t{done});
                done += got;
                if (got < want) break;
            }
            agree(done == decoded, path, "point counts");
            // Positions are compared byte for byte over only the decoded points, so even one
            // differing rounding bit fails.
            agree(std::memcmp(p.data(), positions.data(), 3 * sizeof(double) * decoded) == 0, path, "positions");
            agree(std::memcmp(a.data(), attributes.data(), 5 * size_t{decoded}) == 0, path, "attribute bytes");
        }
        {
            tarnix::v30::Streams s = in.streams();
            std::vector<uint32_t> r(3 * size_t{points});
            uint32_t done = 0;
            while (done < points) {
                const uint32_t want = std::min(points - done, tarnix::v30::kChunkPoints);
                const uint32_t got = kernels.decodeRecords(s, *chunk, want, factor, r.data() + 3 * size_t{done});
                done += got;
                if (got < want) break;
            }
            agree(done == decoded, path, "record counts");
            // Each record is three 32-bit words, 12 bytes per point.
            agree(std::memcmp(r.data(), records.data(), 12 * size_t{decoded}) == 0, path, "point records");
        }
    }
    return 0;
}
