/*
 * Parses the text header of a PLY file into a Header and reports refusals as a FaultReport.
 * parseHeader walks the text line by line. It requires "ply" first, skips blank, comment and
 * obj_info lines, and collects format, element and property lines. It stops at end_header, where
 * it records the offset of the data. readHeader only supplies up to kMaxHeaderBytes from a stream.
 * sizeOf, typeFromName and the Element helpers give the binary layout that readers rely on, and
 * describe turns each fault kind into a sentence.
 */
#include "splat/PlyHeader.h"

#include <algorithm>
#include <charconv>

namespace tarnix::ply {

namespace {

// Keeps at most 200 characters of the offending text, and always returns false, so callers can
// write `return fail(...)`.
bool fail(FaultReport& fault, Fault kind, std::string_view detail)
{
    fault.kind = kind;
    fault.detail = std::string(detail.substr(0, 200));
    return false;
}

// Splits on spaces and tabs only. A run of separators yields no empty words, so "element  vertex
// 3" gives three words.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool isFloat(Type t)
{
    return t == Type::Float32 || t == Type::Float64;
}

} // namespace

// The default case is Float64, the only 8-byte type.
size_t sizeOf(Type t)
{
    switch (t) {
    case Type::Int8:
    case Type::UInt8: return 1;
    case Type::Int16:
    case Type::UInt16: return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32: return 4;
    default: return 8;
    }
}

// Both the classic and the sized names map to the same type. Matching is exact and case-sensitive,
// so "Float" is refused.
bool typeFromName(std::string_view name, Type& type)
{
    static const std::pair<std::string_view, Type> kTypes[] = {
        {"char", Type::Int8},      {"int8", Type::Int8},       {"uchar", Type::UInt8},   {"uint8", Type::UInt8},
        {"short", Type::Int16},    {"int16", Type::Int16},     {"ushort", Type::UInt16}, {"uint16", Type::UInt16},
        {"int", Type::Int32},      {"int32", Type::Int32},     {"uint", Type::UInt32},   {"uint32", Type::UInt32},
        {"float", Type::Float32},  {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64}};
    for (const auto& [n, t] : kTypes)
        if (n == name) {
            type = t;
            return true;
        }
    return false;
}

bool Element::hasLists() const
{
    return std::any_of(properties.begin(), properties.end(), [](const Property& p) { return p.isList; });
}

// Adds one size per property, so a list contributes only its item size once. The result is
// meaningful only when hasLists() is false. Example: three floats and three uchars give 15.
uint64_t Element::stride() const
{
    uint64_t s = 0;
    for (const Property& p : properties) s += sizeOf(p.type);
    return s;
}

const Element* Header::find(std::string_view name) const
{
    for (const Element& e : elements)
        if (e.name == name) return &e;
    return nullptr;
}

// ShortData and BadData details are already whole sentences, so they are returned as they are.
std::string describe(const FaultReport& f)
{
    const std::string& d = f.detail;
    switch (f.kind) {
    case Fault::None: return "no fault";
    case Fault::CannotOpen: return "cannot be opened";
    case Fault::NotPly: return "not a PLY file";
    case Fault::BadFormat: return "unknown PLY format in: " + d;
    case Fault::NoFormat: return "the header has no format line";
    case Fault::BadElement: return "bad element line: " + d;
    case Fault::BadCount: return "bad element count: " + d;
    case Fault::BadType: return "unsupported property data type: " + d;
    case Fault::BadProperty: return "bad property line: " + d;
    case Fault::TooManyProperties: return "more than 4096 properties in element " + d;
    case Fault::UnknownLine: return "unknown header line: " + d;
    case Fault::NoEndHeader: return "the header has no end_header line within 1 MiB";
    // An empty detail falls back to "vertex".
    case Fault::NoVertexElement: return "no " + (d.empty() ? std::string("vertex") : d) + " element";
    case Fault::ShortData: return d;
    case Fault::BadData: return d;
    }
    // Reached only for a value outside the enumerators.
    return d;
}

bool parseHeader(std::string_view text, Header& header, FaultReport& fault)
{
    // Both outputs start fresh, so nothing from a previous call survives.
    header = Header();
    fault = FaultReport();
    bool sawFormat = false;
    size_t at = 0;
    for (int lineNumber = 1;; ++lineNumber) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos) {
            // No end_header: the first line still tells a file of another kind.
            if (lineNumber == 1 && text.substr(0, 3) != "ply") return fail(fault, Fault::NotPly, text.substr(0, 16));
            return fail(fault, Fault::NoEndHeader, "");
        }
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        // Accepts CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber == 1) {
            // Only an exact "ply" passes; "ply " with a trailing space is refused.
            if (line != "ply") return fail(fault, Fault::NotPly, line);
            continue;
        }
        const std::vector<std::string_view> w = words(line);
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "end_header") {
            if (!sawFormat) return fail(fault, Fault::NoFormat, "");
            // at is already past end_header's newline, so dataOffset counts bytes from the start
            // of the text.
            header.dataOffset = at;
            return true;
        }
        if (w[0] == "format") {
            // The version must be the literal "1.0".
            if (w.size() != 3 || w[2] != "1.0") return fail(fault, Fault::BadFormat, line);
            if (w[1] == "ascii") header.format = Format::Ascii;
            else if (w[1] == "binary_little_endian") header.format = Format::BinaryLittleEndian;
            else if (w[1] == "binary_big_endian") header.format = Format::BinaryBigEndian;
            else return fail(fault, Fault::BadFormat, line);
            sawFormat = true;
        } else if (w[0] == "element") {
            if (w.size() != 3) return fail(fault, Fault::BadElement, line);
            Element e;
            e.name = std::string(w[1]);
            // from_chars into a uint64_t refuses signs, overflow and empty text. The end check
            // also refuses trailing characters, as in "12x".
            const auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
            if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size()) return fail(fault, Fault::BadCount, w[2]);
            header.elements.push_back(std::move(e));
        } else if (w[0] == "property") {
            // Properties belong to the latest element, so a property line before any element has
            // no owner.
            if (header.elements.empty()) return fail(fault, Fault::BadProperty, line);
            Property p;
            // A list line has five words, for example "property list uchar int vertex_indices".
            if (w.size() == 5 && w[1] == "list") {
                p.isList = true;
                if (!typeFromName(w[2], p.countType)) return fail(fault, Fault::BadType, w[2]);
                if (!typeFromName(w[3], p.type)) return fail(fault, Fault::BadType, w[3]);
                // A list length must be counted by an integer type.
                if (isFloat(p.countType)) return fail(fault, Fault::BadType, w[2]);
                p.name = std::string(w[4]);
            } else if (w.size() == 3) {
                if (!typeFromName(w[1], p.type)) return fail(fault, Fault::BadType, w[1]);
                p.name = std::string(w[2]);
            } else {
                return fail(fault, Fault::BadProperty, line);
            }
            Element& e = header.elements.back();
            // Holds each element to kMaxProperties; the element's name becomes the detail.
            if (e.properties.size() >= kMaxProperties) return fail(fault, Fault::TooManyProperties, e.name);
            e.properties.push_back(std::move(p));
        } else {
            return fail(fault, Fault::UnknownLine, line);
        }
    }
}

bool readHeader(std::istream& in, Header& header, FaultReport& fault)
{
    // Reads at most 1 MiB; the header only has to end within it.
    std::string text(kMaxHeaderBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // A short read sets eofbit and failbit; clearing them lets the caller seek the stream
    // afterwards.
    in.clear();  // a file shorter than the buffer is not an error here
    return parseHeader(text, header, fault);
}

} // namespace tarnix::ply
