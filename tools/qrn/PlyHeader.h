#pragma once
// The header of a PLY file: its format, and its elements with their
// properties, read and checked before any data.
#include "InputFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qrn::ply {

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

size_t sizeOf(Type t);

struct Property {
    std::string name;
    Type type = Type::Float32;
    bool isList = false;
    Type countType = Type::UInt8;
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
    bool hasLists() const
    {
        return std::any_of(properties.begin(), properties.end(), [](const Property& p) { return p.isList; });
    }
    uint64_t stride() const
    {
        uint64_t s = 0;
        for (const Property& p : properties) s += sizeOf(p.type);
        return s;
    }
};

struct Header {
    bool ascii = false;
    bool bigEndian = false;
    std::vector<Element> elements;
    uint64_t dataStart = 0;  // offset of the first byte after "end_header"
};

// Reads the header at the start of `file` (at most 1 MiB, ending with the
// line "end_header"). False, with `error` set, when it is not a PLY header
// this reader understands.
bool readHeader(InputFile& file, Header& header, std::string& error);

} // namespace qrn::ply
