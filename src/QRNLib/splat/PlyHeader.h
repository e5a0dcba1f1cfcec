#pragma once
// The header of a PLY file: its format (ASCII, binary little- or
// big-endian), and its elements with their properties of any type,
// scalars and lists. One parser for every PLY reader of the engine and its
// tools (whole splat scenes, the streaming splat reader, `qrn build`).
// The header is read from the first bytes of the file only, so a file
// without an "end_header" line costs a bounded read. Nothing here prints;
// a refused header comes back as a PlyFault that the caller words.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::ply {

// The most header bytes before the data.
constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// The most properties one element may declare.
constexpr size_t kMaxProperties = 4096;

enum class Type : uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };
size_t sizeOf(Type t);
// "char", "uchar", "float", "float32", "uint8", ...; false for other names.
bool typeFromName(std::string_view name, Type& type);

struct Property {
    std::string name;
    Type type = Type::Float32;
    bool isList = false;
    Type countType = Type::UInt8;  // of a list
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
    bool hasLists() const;
    // Bytes of one binary item without lists.
    uint64_t stride() const;
};

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

struct Header {
    Format format = Format::BinaryLittleEndian;
    std::vector<Element> elements;
    uint64_t dataOffset = 0;  // first byte after "end_header" and its newline
    // The first element of that name, or null.
    const Element* find(std::string_view name) const;
};

// Why a header was refused: a kind that callers word in their own family
// of messages, and the offending text.
enum class Fault {
    None,
    CannotOpen,     // the file cannot be opened
    NotPly,         // the first line is not "ply"
    BadFormat,      // a format line other than the three formats, version 1.0
    NoFormat,       // no format line before end_header
    BadElement,     // an element line without a name and a count
    BadCount,       // an element count that is not a decimal number of 64 bits
    BadType,        // a property of an unknown type, or a list counted by a float
    BadProperty,    // a property line of the wrong shape, or before any element
    TooManyProperties,
    UnknownLine,    // a header line of another keyword
    NoEndHeader,    // no "end_header" line within kMaxHeaderBytes
    NoVertexElement, // (detail: the element looked for)
    ShortData,      // the data ends before an element does (detail: a sentence)
    BadData,        // an ASCII value that is not a number, a list length out of range
};

struct FaultReport {
    Fault kind = Fault::None;
    std::string detail;  // the line or value at fault, or a description
    explicit operator bool() const { return kind != Fault::None; }
};

// A readable sentence for a fault: "the header has no end_header line", ...
std::string describe(const FaultReport& fault);

// Reads up to kMaxHeaderBytes from the current position of `in` and parses
// them. Lines may end in "\n" or "\r\n"; "comment" and "obj_info" lines are
// skipped. False, with `fault` set, when the header is not one this parser
// takes.
bool readHeader(std::istream& in, Header& header, FaultReport& fault);
// The same on header text already in memory (the start of a file).
bool parseHeader(std::string_view text, Header& header, FaultReport& fault);

} // namespace tarnix::ply
