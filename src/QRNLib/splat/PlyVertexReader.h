#pragma once
// Reads the "vertex" element of a PLY file, the one vertex reader of the
// engine and its tools. Any property types (converted, or skipped when not
// asked for), in any order; other elements before the vertices are
// skipped and those after them never read; ASCII and both binary byte
// orders; list properties skipped. The file is hostile: element sizes are
// checked against the file before they are skipped, the vertex rows of a
// fixed-size binary layout must all be in the file before the first is
// read, and a row that is cut short or not a number ends the read with a
// fault. Nothing here prints. Owned by one thread at a time.
#include "splat/PlyHeader.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tarnix::ply {

class VertexReader {
public:
    // Opens `utf8Path`, reads its header and moves to the first item of
    // `element` ("vertex" unless another is named; its items are what the
    // rest of this class calls vertices). False, with fault() set, when any
    // of that fails.
    bool open(const std::string& utf8Path, std::string_view element = "vertex");
    void close();
    bool isOpen() const { return file_ != nullptr; }

    const Header& header() const { return header_; }
    const Element& vertex() const { return header_.elements[vertex_]; }
    uint64_t count() const { return vertex().count; }
    uint64_t done() const { return done_; }
    // The index of the vertex property `name` (not a list), or -1.
    int find(std::string_view name) const;
    Type typeOf(int property) const { return vertex().properties[static_cast<size_t>(property)].type; }

    // The properties `read` returns for each vertex, in that order; an
    // index of -1 gives 0.
    void select(std::vector<int> properties);
    // Reads the next vertices, at most `rows` and never past the last, into
    // `out` (rows x selected values). Returns how many were read; fewer than
    // asked, before the last vertex, means a fault (see fault()).
    size_t read(size_t rows, float* out);
    size_t read(size_t rows, double* out);

    const FaultReport& fault() const { return fault_; }
    // Bytes of the file consumed so far.
    uint64_t position() const { return bufferStart_ + at_; }
    uint64_t fileSize() const { return fileSize_; }

private:
    bool fail(Fault kind, std::string detail);
    // Makes `n` bytes available at data(); false at the end of the file.
    bool need(size_t n);
    const uint8_t* data() const { return buffer_.data() + at_; }
    bool nextLine(std::string_view& line);
    bool skipElement(const Element& e);
    bool skipBinaryItem(const Element& e);
    // One item into values (one double per property, lists left 0).
    bool readBinaryItem(const Element& e, double* values);
    bool readAsciiItem(const Element& e, double* values);
    template <class T>
    size_t readRows(size_t rows, T* out);

    std::unique_ptr<std::ifstream> file_;
    Header header_;
    size_t vertex_ = 0;
    uint64_t fileSize_ = 0;
    uint64_t done_ = 0;
    std::vector<int> selected_;
    std::vector<size_t> offsets_;  // byte offset of each property in a fixed-size item
    std::vector<double> values_;   // one item, for ASCII and list layouts
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;                // next unread byte of buffer_
    uint64_t bufferStart_ = 0;     // file offset of buffer_[0]
    bool eof_ = false;
    FaultReport fault_;
};

} // namespace tarnix::ply
