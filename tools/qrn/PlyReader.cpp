// PLY point clouds: ASCII and binary (either byte order). Points come from
// the "vertex" element: x, y, z, and when present red, green, blue (bytes,
// 16-bit values scaled down, floats from 0 to 1), intensity and class. A
// vertex element with the fields of a Gaussian splat (f_dc_0-2, opacity,
// scale_0-2, rot_0-3, f_rest_*) makes a splat source. Other elements are
// skipped; list properties are read and skipped.
#include "InputFile.h"
#include "PlyHeader.h"
#include "PointSource.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace qrn {

namespace {

using namespace ply;

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Which output a vertex property feeds.
enum Role : int { kIgnore = -1, kX = 0, kY, kZ, kRed, kGreen, kBlue, kIntensity, kClass, kSplat0 = 100 };

class PlySource : public PointSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        if (!openInput(path, error)) return false;
        Header header;
        if (!readHeader(file_, header, error_) || (adopt(header), !planVertex()) || !skipToVertex()) {
            error = path + ": " + error_;
            return false;
        }
        return true;
    }

    const char* formatName() const override { return splat_ ? "Gaussian splat PLY" : "PLY"; }
    bool isSplat() const override { return splat_; }

    bool read(PointBatch& batch, size_t max) override
    {
        const Element& v = elements_[vertex_];
        std::vector<double> values(v.properties.size());
        size_t added = 0;
        while (added < max && done_ < v.count) {
            if (!(ascii_ ? readAsciiVertex(values) : readBinaryVertex(values))) return false;
            if (!emit(values, batch)) return false;
            ++done_;
            ++added;
        }
        bytesRead_ = ascii_ ? file_.position() - (text_.size() - at_) : file_.position();
        return true;
    }

private:
    void adopt(Header& header)
    {
        ascii_ = header.ascii;
        bigEndian_ = header.bigEndian;
        dataStart_ = header.dataStart;
        elements_ = std::move(header.elements);
    }

    // Finds the vertex element and what each of its properties feeds.
    bool planVertex()
    {
        vertex_ = elements_.size();
        for (size_t i = 0; i < elements_.size(); ++i)
            if (elements_[i].name == "vertex") {
                vertex_ = i;
                break;
            }
        if (vertex_ == elements_.size()) return fail("no vertex element");
        const Element& v = elements_[vertex_];
        std::map<std::string, size_t> byName;
        for (size_t i = 0; i < v.properties.size(); ++i)
            if (!v.properties[i].isList) byName.emplace(lower(v.properties[i].name), i);
        auto find = [&](std::initializer_list<const char*> names) -> long {
            for (const char* n : names) {
                auto it = byName.find(n);
                if (it != byName.end()) return static_cast<long>(it->second);
            }
            return -1;
        };
        roles_.assign(v.properties.size(), kIgnore);
        const long x = find({"x"}), y = find({"y"}), z = find({"z"});
        if (x < 0 || y < 0 || z < 0) return fail("the vertex element has no x, y and z");
        roles_[x] = kX;
        roles_[y] = kY;
        roles_[z] = kZ;
        const char* splatNames[11] = {"f_dc_0",  "f_dc_1",  "f_dc_2", "opacity", "scale_0", "scale_1",
                                      "scale_2", "rot_1",   "rot_2",  "rot_3",   "rot_0"};
        long splatIndex[11];
        splat_ = true;
        for (int k = 0; k < 11; ++k) {
            splatIndex[k] = find({splatNames[k]});
            splat_ = splat_ && splatIndex[k] >= 0;
        }
        if (splat_) {
            for (int k = 0; k < 11; ++k) roles_[splatIndex[k]] = kSplat0 + k;
            int rest = 0;
            while (rest < 45 && find({("f_rest_" + std::to_string(rest)).c_str()}) >= 0) ++rest;
            const int perChannel = rest / 3;
            for (int j = 0; j < perChannel; ++j)
                for (int c = 0; c < 3; ++c)
                    roles_[find({("f_rest_" + std::to_string(c * perChannel + j)).c_str()})] = kSplat0 + 11 + 3 * j + c;
            return true;
        }
        const long colour[3] = {find({"red", "r", "diffuse_red"}), find({"green", "g", "diffuse_green"}),
                                find({"blue", "b", "diffuse_blue"})};
        for (int c = 0; c < 3; ++c)
            if (colour[c] >= 0) roles_[colour[c]] = kRed + c;
        const long intensity = find({"intensity", "scalar_intensity"});
        if (intensity >= 0) roles_[intensity] = kIntensity;
        const long cls = find({"classification", "class", "scalar_classification"});
        if (cls >= 0) roles_[cls] = kClass;
        return true;
    }

    // Moves past the elements before the vertex element, checking that the
    // vertex data fits in the file.
    bool skipToVertex()
    {
        if (!file_.seek(dataStart_)) return fail("cannot seek to the data");
        text_.clear();
        at_ = 0;
        for (size_t e = 0; e < vertex_; ++e) {
            const Element& el = elements_[e];
            if (ascii_) {
                for (uint64_t i = 0; i < el.count; ++i) {
                    std::string line;
                    if (!nextLine(line)) return fail("the file ends inside element " + el.name);
                }
            } else if (!el.hasLists()) {
                const uint64_t stride = el.stride();
                if (stride != 0 && el.count > (file_.size() - file_.position()) / stride)
                    return fail("element " + el.name + " runs past the end of the file");
                if (!file_.seek(file_.position() + el.count * stride)) return fail("cannot skip element " + el.name);
            } else {
                std::vector<double> values(el.properties.size());
                for (uint64_t i = 0; i < el.count; ++i)
                    if (!readBinaryItem(el, values)) return fail("the file ends inside element " + el.name);
            }
        }
        const Element& v = elements_[vertex_];
        if (!ascii_ && !v.hasLists()) {
            const uint64_t stride = v.stride();
            if (stride == 0 || v.count > (file_.size() - file_.position()) / stride)
                return fail("the file is shorter than its " + std::to_string(v.count) + " vertices");
        }
        return true;
    }

    bool nextLine(std::string& line)
    {
        for (;;) {
            const char* base = text_.data();
            const void* nl = std::memchr(base + at_, '\n', text_.size() - at_);
            if (nl || (eof_ && at_ < text_.size())) {
                const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : text_.size();
                line.assign(base + at_, end - at_);
                at_ = nl ? end + 1 : end;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (eof_) return false;
            text_.erase(0, at_);
            at_ = 0;
            if (text_.size() > (1 << 20)) return false;
            const size_t old = text_.size();
            text_.resize(old + (1 << 20));
            const size_t got = file_.readSome(text_.data() + old, 1 << 20);
            text_.resize(old + got);
            if (got == 0) eof_ = true;
        }
    }

    bool readAsciiVertex(std::vector<double>& values)
    {
        std::string line;
        do {
            if (!nextLine(line)) return fail("the file ends after " + std::to_string(done_) + " vertices");
        } while (line.find_first_not_of(" \t") == std::string::npos);
        const char* p = line.data();
        const char* end = p + line.size();
        auto next = [&](double& v) {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            if (p < end && *p == '+') ++p;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc()) return false;
            p = r.ptr;
            return true;
        };
        const Element& el = elements_[vertex_];
        for (size_t i = 0; i < el.properties.size(); ++i) {
            double v;
            if (!next(v)) return fail("vertex " + std::to_string(done_) + " has too few or bad values");
            if (el.properties[i].isList) {
                if (!(v >= 0 && v <= 1e6)) return fail("bad list length in vertex " + std::to_string(done_));
                for (int k = 0; k < static_cast<int>(v); ++k) {
                    double skip;
                    if (!next(skip)) return fail("vertex " + std::to_string(done_) + " ends inside a list");
                }
                continue;
            }
            values[i] = v;
        }
        return true;
    }

    double decode(const uint8_t* p, Type t) const
    {
        uint8_t b[8];
        const size_t n = sizeOf(t);
        std::memcpy(b, p, n);
        if (bigEndian_) std::reverse(b, b + n);
        switch (t) {
        case Type::Int8: return static_cast<int8_t>(b[0]);
        case Type::UInt8: return b[0];
        case Type::Int16: { int16_t v; std::memcpy(&v, b, 2); return v; }
        case Type::UInt16: { uint16_t v; std::memcpy(&v, b, 2); return v; }
        case Type::Int32: { int32_t v; std::memcpy(&v, b, 4); return v; }
        case Type::UInt32: { uint32_t v; std::memcpy(&v, b, 4); return v; }
        case Type::Float32: { float v; std::memcpy(&v, b, 4); return v; }
        default: { double v; std::memcpy(&v, b, 8); return v; }
        }
    }

    bool readBinaryItem(const Element& el, std::vector<double>& values)
    {
        if (!el.hasLists()) {
            // One read for the whole record, then each field from it.
            record_.resize(el.stride());
            if (!file_.read(record_.data(), record_.size())) return false;
            const uint8_t* p = record_.data();
            for (size_t i = 0; i < el.properties.size(); ++i) {
                values[i] = decode(p, el.properties[i].type);
                p += sizeOf(el.properties[i].type);
            }
            return true;
        }
        uint8_t b[8];
        for (size_t i = 0; i < el.properties.size(); ++i) {
            const Property& p = el.properties[i];
            if (p.isList) {
                if (!file_.read(b, sizeOf(p.countType))) return false;
                const double n = decode(b, p.countType);
                if (!(n >= 0)) return false;
                const uint64_t bytes = static_cast<uint64_t>(n) * sizeOf(p.type);
                if (bytes > file_.size() - file_.position() || !file_.seek(file_.position() + bytes)) return false;
                continue;
            }
            if (!file_.read(b, sizeOf(p.type))) return false;
            values[i] = decode(b, p.type);
        }
        return true;
    }

    bool readBinaryVertex(std::vector<double>& values)
    {
        if (!readBinaryItem(elements_[vertex_], values))
            return fail("the file ends after " + std::to_string(done_) + " vertices");
        return true;
    }

    uint8_t toByte(double v, Type t) const
    {
        if (t == Type::UInt16) return static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
        if (t == Type::Float32 || t == Type::Float64) v *= 255.0;  // colours from 0 to 1
        return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }

    bool emit(const std::vector<double>& values, PointBatch& batch)
    {
        const Element& v = elements_[vertex_];
        double xyz[3] = {0, 0, 0};
        uint8_t a[5] = {0, 0, 0, 0, 0};
        float s[56] = {};
        for (size_t i = 0; i < roles_.size(); ++i) {
            const int role = roles_[i];
            if (role == kIgnore) continue;
            const double value = values[i];
            if (role <= kZ) {
                xyz[role] = value;
            } else if (role <= kBlue) {
                a[role - kRed] = toByte(value, v.properties[i].type);
            } else if (role == kIntensity) {
                a[3] = v.properties[i].type == Type::UInt16 ? static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8)
                                                            : static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
            } else if (role == kClass) {
                a[4] = static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
            } else {
                s[role - kSplat0] = static_cast<float>(value);
            }
        }
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
            return fail("vertex " + std::to_string(done_) + " has a position that is not a finite number");
        if (splat_) {
            for (int c = 0; c < 3; ++c) a[c] = splatColourByte(s[c]);
            a[3] = static_cast<uint8_t>(std::lround(255.0 / (1.0 + std::exp(-static_cast<double>(s[3])))));
            batch.splats.insert(batch.splats.end(), s, s + 56);
        }
        batch.xyz.insert(batch.xyz.end(), xyz, xyz + 3);
        batch.attributes.insert(batch.attributes.end(), a, a + 5);
        ++batch.count;
        return true;
    }

    std::vector<Element> elements_;
    size_t vertex_ = 0;
    std::vector<int> roles_;
    bool ascii_ = false;
    bool bigEndian_ = false;
    bool splat_ = false;
    uint64_t dataStart_ = 0;
    uint64_t done_ = 0;
    std::vector<uint8_t> record_;
    std::string text_;  // ASCII data not yet parsed
    size_t at_ = 0;
    bool eof_ = false;
};

} // namespace

uint8_t splatColourByte(float coefficient)
{
    const double c = 0.5 + 0.28209479177387814 * coefficient;
    return static_cast<uint8_t>(std::clamp(std::round(c * 255.0), 0.0, 255.0));
}

std::unique_ptr<PointSource> openPly(const std::string& path, std::string& error)
{
    auto source = std::make_unique<PlySource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

} // namespace qrn
