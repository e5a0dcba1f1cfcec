// PLY point clouds, read through the engine's PLY reader (the same one
// that loads splat PLY files): ASCII and binary (either byte order), any
// property types, other elements skipped. Points come from the "vertex"
// element: x, y, z, and when present red, green, blue (bytes,
// 16-bit values scaled down, floats from 0 to 1), intensity and class. A
// vertex element with the fields of a Gaussian splat (f_dc_0-2, opacity,
// scale_0-2, rot_0-3, f_rest_*) makes a splat source. List properties are
// skipped.
#include "PointSource.h"
#include "splat/PlyVertexReader.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qrn {

namespace {

namespace ply = tarnix::ply;

// Lower-cases each byte so property names match without regard to case ("Red" finds "red"); the
// cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The values read per vertex, in this order.
enum Column : int { kX, kY, kZ, kRed, kGreen, kBlue, kIntensity, kClass, kSplat0 };
// Splat block per point: 11 fixed values (3 f_dc, opacity, 3 scales, 4 rotations) plus up to 45
// f_rest values; emit() always appends all 56, zero-filling what the file lacks.
constexpr int kSplatFloats = 56;

// open() picks the columns once through planVertex(); each read() then pulls rows of doubles in
// that column order, and emit() turns each row into one point.
class PlySource : public PointSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        if (!reader_.open(path)) {
            error = path + ": " + ply::describe(reader_.fault());
            return false;
        }
        totalBytes_ = reader_.fileSize();
        // planVertex() reports through fail(), which fills error_ without the path; the message is
        // copied here with the path in front.
        if (!planVertex()) {
            error = path + ": " + error_;
            return false;
        }
        return true;
    }

    const char* formatName() const override { return splat_ ? "Gaussian splat PLY" : "PLY"; }
    bool isSplat() const override { return splat_; }

    // Pulls rows in chunks of at most 4096, so values_ stays bounded whatever max is, and stops at
    // max points or once the reader has delivered the element's count; a max of 0 returns true
    // with nothing added.
    bool read(PointBatch& batch, size_t max) override
    {
        const size_t columns = columns_.size();
        constexpr size_t kRows = 4096;
        values_.resize(kRows * columns);
        size_t added = 0;
        while (added < max && reader_.done() < reader_.count()) {
            const size_t want = std::min(kRows, max - added);
            const size_t got = reader_.read(want, values_.data());
            for (size_t r = 0; r < got; ++r) {
                if (!emit(values_.data() + r * columns, batch)) return false;
                ++done_;
            }
            added += got;
            // A short chunk while vertices remain means the reader hit a fault, not the end of the
            // data; a short last chunk is normal.
            if (got < want && reader_.done() < reader_.count()) {
                bytesRead_ = reader_.position();
                return fail(ply::describe(reader_.fault()));
            }
        }
        bytesRead_ = reader_.position();
        return true;
    }

private:
    // Chooses the vertex properties each output value comes from.
    bool planVertex()
    {
        const ply::Element& v = reader_.vertex();
        // Only non-list properties are indexed, under lower-cased names; emplace keeps the first
        // of two names that differ only in case.
        std::map<std::string, int> byName;
        for (size_t i = 0; i < v.properties.size(); ++i)
            if (!v.properties[i].isList) byName.emplace(lower(v.properties[i].name), static_cast<int>(i));
        // Returns the index of the first alias present, so alias order is a priority: a file with
        // both "red" and "diffuse_red" is read from "red".
        auto find = [&](std::initializer_list<const char*> names) -> int {
            for (const char* n : names) {
                auto it = byName.find(n);
                if (it != byName.end()) return it->second;
            }
            return -1;
        };
        // These must be the first three entries: emit() reads each row by the Column positions, so
        // columns_ and Column stay in step.
        columns_ = {find({"x"}), find({"y"}), find({"z"})};
        if (columns_[kX] < 0 || columns_[kY] < 0 || columns_[kZ] < 0) return fail("the vertex element has no x, y and z");
        columns_.push_back(find({"red", "r", "diffuse_red"}));
        columns_.push_back(find({"green", "g", "diffuse_green"}));
        columns_.push_back(find({"blue", "b", "diffuse_blue"}));
        columns_.push_back(find({"intensity", "scalar_intensity"}));
        columns_.push_back(find({"classification", "class", "scalar_classification"}));
        // The source types decide colour and intensity scaling in emit(); absent columns get
        // UInt8, which emit() never consults because their index is -1.
        for (int c = kRed; c <= kClass; ++c)
            types_[c] = columns_[c] < 0 ? ply::Type::UInt8 : reader_.typeOf(columns_[c]);
        // rot_0 is listed last, so the block holds rot_1, rot_2, rot_3, rot_0 at positions 7 to
        // 10.
        const char* splatNames[11] = {"f_dc_0",  "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                                      "scale_2", "rot_1",  "rot_2",  "rot_3",   "rot_0"};
        // A splat source needs all eleven names; one missing makes a plain point source, and
        // f_rest_* are then not looked at.
        splat_ = true;
        std::vector<int> splat;
        for (const char* name : splatNames) {
            splat.push_back(find({name}));
            splat_ = splat_ && splat.back() >= 0;
        }
        if (splat_) {
            // Counts f_rest_0, f_rest_1 and so on up to the first gap, at most 45; a count not
            // divisible by 3 drops the leftover, so 10 gives 3 per channel.
            int rest = 0;
            while (rest < 45 && find({("f_rest_" + std::to_string(rest)).c_str()}) >= 0) ++rest;
            const int perChannel = rest / 3;
            // The file keeps each channel's values together (channel c, coefficient j at
            // f_rest_{c*perChannel+j}); they are interleaved here as 3j + c. With 45 values, j = 1
            // and c = 2 read f_rest_31.
            for (int j = 0; j < perChannel; ++j)
                for (int c = 0; c < 3; ++c) splat.push_back(find({("f_rest_" + std::to_string(c * perChannel + j)).c_str()}));
            columns_.insert(columns_.end(), splat.begin(), splat.end());
        }
        // read() and emit() treat each row as columns_.size() values wide, -1 entries included,
        // matching this selection.
        reader_.select(columns_);
        return true;
    }

    // UInt16 keeps the high byte (65535 gives 255, 1000 gives 3); floats count as 0 to 1 and are
    // scaled (0.5 gives 128); other types are rounded and clamped, so 300 gives 255 and -5 gives
    // 0.
    uint8_t toByte(double v, ply::Type t) const
    {
        if (t == ply::Type::UInt16) return static_cast<uint8_t>(static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0)) >> 8);
        if (t == ply::Type::Float32 || t == ply::Type::Float64) v *= 255.0;  // colours from 0 to 1
        return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }

    bool emit(const double* values, PointBatch& batch)
    {
        // A non-finite position ends the read with an error naming the vertex, counted from the
        // first vertex across all read() calls.
        const double xyz[3] = {values[kX], values[kY], values[kZ]};
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
            return fail("vertex " + std::to_string(done_) + " has a position that is not a finite number");
        uint8_t a[5] = {0, 0, 0, 0, 0};
        for (int c = 0; c < 3; ++c)
            if (columns_[kRed + c] >= 0) a[c] = toByte(values[kRed + c], types_[kRed + c]);
        // UInt16 intensity uses the same high-byte rule as colours, but floats are not scaled: a
        // float intensity of 0.5 rounds to 1.
        if (columns_[kIntensity] >= 0)
            a[3] = types_[kIntensity] == ply::Type::UInt16
                       ? static_cast<uint8_t>(static_cast<uint32_t>(std::clamp(values[kIntensity], 0.0, 65535.0)) >> 8)
                       : static_cast<uint8_t>(std::clamp(std::round(values[kIntensity]), 0.0, 255.0));
        if (columns_[kClass] >= 0) a[4] = static_cast<uint8_t>(std::clamp(std::round(values[kClass]), 0.0, 255.0));
        // For a splat, the colours come from f_dc through splatColourByte and the intensity slot
        // holds the sigmoid of opacity (opacity 0 gives 128), replacing what was read above.
        if (splat_) {
            float s[kSplatFloats] = {};
            // n is never above kSplatFloats: 11 fixed names plus perChannel * 3, which is at most
            // 45.
            const size_t n = columns_.size() - kSplat0;
            for (size_t k = 0; k < n; ++k) s[k] = static_cast<float>(values[kSplat0 + k]);
            for (int c = 0; c < 3; ++c) a[c] = splatColourByte(s[c]);
            a[3] = static_cast<uint8_t>(std::lround(255.0 / (1.0 + std::exp(-static_cast<double>(s[3])))));
            // All 56 floats are appended even when fewer were read, so splats always grows by
            // exactly 56 per point.
            batch.splats.insert(batch.splats.end(), s, s + kSplatFloats);
        }
        batch.xyz.insert(batch.xyz.end(), xyz, xyz + 3);
        batch.attributes.insert(batch.attributes.end(), a, a + 5);
        ++batch.count;
        return true;
    }

    ply::VertexReader reader_;
    // Property index per output value, -1 when absent: positions kX to kClass are fixed, splat
    // values follow from kSplat0.
    std::vector<int> columns_;
    ply::Type types_[kSplat0] = {};
    std::vector<double> values_;
    bool splat_ = false;
    // Vertices emitted so far, used only to name a failing vertex.
    uint64_t done_ = 0;
};

} // namespace

// With C0 applied as the header states: a coefficient of 0 gives 0.5, byte 128; a coefficient of 1
// gives about 0.782, byte 199; large negative values clamp to 0.
uint8_t splatColourByte(float coefficient)
{
    const double c = 0.5 + 0.28209479177387814 * coefficient;
    return static_cast<uint8_t>(std::clamp(std::round(c * 255.0), 0.0, 255.0));
}

// Null, with error set, when the reader cannot open the file or its vertex element lacks x, y or
// z.
std::unique_ptr<PointSource> openPly(const std::string& path, std::string& error)
{
    auto source = std::make_unique<PlySource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

} // namespace qrn
