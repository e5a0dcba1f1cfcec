/*
 * Parses the text header of a PLY file into its format, its elements and their typed properties.
 * readHeader pulls 4 KiB blocks until it finds a line that is exactly end_header, then walks the
 * lines before it. dataStart is the offset just past that line, counted from where reading began.
 * The blocks read past that point, so a caller must seek to dataStart before reading records.
 */
#include "PlyHeader.h"

#include <charconv>
#include <map>

namespace qrn::ply {

namespace {

// The cap stops a file with no end_header from being read whole.
constexpr size_t kLongestHeader = 1 << 20;
constexpr size_t kMaxProperties = 4096;

bool fail(std::string& error, const std::string& message)
{
    error = message;
    return false;
}

bool typeOf(const std::string& name, Type& type)
{
    // The classic names and the sized names map to the same types.
    static const std::map<std::string, Type> types = {
        {"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::UInt8},   {"uint8", Type::UInt8},
        {"short", Type::Int16},   {"int16", Type::Int16},     {"ushort", Type::UInt16}, {"uint16", Type::UInt16},
        {"int", Type::Int32},     {"int32", Type::Int32},     {"uint", Type::UInt32},   {"uint32", Type::UInt32},
        {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64}};
    auto it = types.find(name);
    if (it == types.end()) return false;
    type = it->second;
    return true;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    // Runs of spaces and tabs count as one separator, and leading or trailing ones yield no empty
    // word.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

} // namespace

size_t sizeOf(Type t)
{
    switch (t) {
    case Type::Int8: case Type::UInt8: return 1;
    case Type::Int16: case Type::UInt16: return 2;
    case Type::Int32: case Type::UInt32: case Type::Float32: return 4;
    // Float64 falls to this default and takes 8 bytes.
    default: return 8;
    }
}

bool readHeader(InputFile& file, Header& result, std::string& error)
{
    bool sawFormat = false;
    std::string text;
    char block[4096];
    size_t end = std::string::npos;
    while (end == std::string::npos) {
        const size_t got = file.readSome(block, sizeof block);
        if (got == 0) return fail(error, "the header has no end_header line");
        text.append(block, got);
        // The line that is exactly "end_header" ends the header.
        for (size_t found = text.find("\nend_header"); found != std::string::npos && end == std::string::npos;
             found = text.find("\nend_header", found + 1)) {
            const size_t after = found + 11;
            if (after < text.size() && text[after] == '\n') end = after + 1;
            if (after + 1 < text.size() && text[after] == '\r' && text[after + 1] == '\n') end = after + 2;
        }
        if (end == std::string::npos && text.size() > kLongestHeader) return fail(error, "the header is longer than 1 MiB");
    }
    result.dataStart = end;
    size_t at = 0;
    int lineNumber = 0;
    while (at < end) {
        // eol is always found before end, because end itself follows a newline.
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++lineNumber;
        const std::vector<std::string> w = words(line);
        // The first line must be exactly ply once a trailing carriage return is dropped.
        if (lineNumber == 1) {
            if (line != "ply") return fail(error, "not a PLY file");
            continue;
        }
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "format") {
            // Only version 1.0 is accepted; ascii sets the ascii flag, and the two binary forms
            // set bigEndian.
            if (w.size() != 3 || w[2] != "1.0") return fail(error, "unsupported format line: " + line);
            if (w[1] == "ascii") result.ascii = true;
            else if (w[1] == "binary_little_endian") result.bigEndian = false;
            else if (w[1] == "binary_big_endian") result.bigEndian = true;
            else return fail(error, "unknown PLY format " + w[1]);
            sawFormat = true;
        } else if (w[0] == "element") {
            Element e;
            if (w.size() != 3) return fail(error, "bad element line: " + line);
            e.name = w[1];
            // from_chars must consume the whole word, so 12abc is refused.
            const auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
            if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size())
                return fail(error, "bad element count: " + line);
            result.elements.push_back(std::move(e));
        } else if (w[0] == "property") {
            if (result.elements.empty()) return fail(error, "a property comes before any element");
            Property p;
            if (w.size() == 5 && w[1] == "list") {
                p.isList = true;
                if (!typeOf(w[2], p.countType) || !typeOf(w[3], p.type)) return fail(error, "unknown type in: " + line);
                // A floating-point list count could not say how many items follow.
                if (p.countType == Type::Float32 || p.countType == Type::Float64)
                    return fail(error, "a list count must be an integer: " + line);
                p.name = w[4];
            } else if (w.size() == 3) {
                if (!typeOf(w[1], p.type)) return fail(error, "unknown property type in: " + line);
                p.name = w[2];
            } else {
                return fail(error, "bad property line: " + line);
            }
            // Each element may hold at most 4096 properties.
            if (result.elements.back().properties.size() >= kMaxProperties) return fail(error, "too many properties");
            result.elements.back().properties.push_back(p);
        } else if (w[0] == "end_header") {
            // Reached on the end_header line, the last line before end.
            break;
        } else {
            return fail(error, "unknown header line: " + line);
        }
    }
    // A header without a format line is refused even when every other line was valid.
    if (!sawFormat) return fail(error, "the header has no format line");
    return true;
}

} // namespace qrn::ply
