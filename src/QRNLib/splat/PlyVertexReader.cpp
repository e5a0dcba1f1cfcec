/*
 * Reads the rows of one named element of a PLY file into arrays of floats or doubles, in ASCII or
 * in either binary byte order. open parses the header and skips every element before the chosen
 * one. It refuses a count that the rest of the file cannot hold, and for binary rows without lists
 * it records each property's byte offset. select chooses which property fills each output column.
 * readRows then decodes rows, either straight from those offsets or through readAsciiItem and
 * readBinaryItem into values_. Every read goes through buffer_, refilled by need; buffer_ holds
 * file bytes starting at bufferStart_, at_ marks the next unread byte, and done_ counts the rows
 * delivered.
 */
#include "splat/PlyVertexReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tarnix::ply {

namespace {

// Each refill reads at least 1 MiB.
constexpr size_t kReadBytes = size_t{1} << 20;
constexpr size_t kLongestLine = size_t{1} << 20;
// The longest list accepted, in items.
constexpr double kLongestList = 1e6;

// Copies the value's bytes into a local array, which avoids unaligned loads, and reverses them for
// big-endian files before converting to T. On a little-endian machine, the big-endian UInt16 bytes
// 01 02 become 02 01 and read as 258.
template <class T>
inline T valueAt(const uint8_t* p, Type t, bool swap)
{
    uint8_t b[8];
    const size_t n = sizeOf(t);
    std::memcpy(b, p, n);
    if (swap) std::reverse(b, b + n);
    switch (t) {
    case Type::Int8: return static_cast<T>(static_cast<int8_t>(b[0]));
    case Type::UInt8: return static_cast<T>(b[0]);
    case Type::Int16: { int16_t v; std::memcpy(&v, b, 2); return static_cast<T>(v); }
    case Type::UInt16: { uint16_t v; std::memcpy(&v, b, 2); return static_cast<T>(v); }
    case Type::Int32: { int32_t v; std::memcpy(&v, b, 4); return static_cast<T>(v); }
    case Type::UInt32: { uint32_t v; std::memcpy(&v, b, 4); return static_cast<T>(v); }
    case Type::Float32: { float v; std::memcpy(&v, b, 4); return static_cast<T>(v); }
    default: { double v; std::memcpy(&v, b, 8); return static_cast<T>(v); }
    }
}

// A list length: a whole number within reason.
bool listLength(double v, uint64_t& n)
{
    // The negated test also refuses NaN.
    if (!(v >= 0.0 && v <= kLongestList)) return false;
    n = static_cast<uint64_t>(v);
    // The round trip refuses fractions: 2.5 becomes 2, and 2.0 is not 2.5.
    return static_cast<double>(n) == v;
}

} // namespace

// Records the fault and returns false, so callers can return it directly.
bool VertexReader::fail(Fault kind, std::string detail)
{
    fault_.kind = kind;
    fault_.detail = std::move(detail);
    return false;
}

// Resets all file state so that open can start over.
void VertexReader::close()
{
    file_.reset();
    header_ = Header();
    vertex_ = 0;
    fileSize_ = done_ = bufferStart_ = 0;
    selected_.clear();
    offsets_.clear();
    buffer_.clear();
    at_ = 0;
    eof_ = false;
}

// Only scalar properties match. The index, or -1, is what select takes, and a negative entry there
// gives a column of zeros.
int VertexReader::find(std::string_view name) const
{
    const auto& properties = vertex().properties;
    for (size_t i = 0; i < properties.size(); ++i)
        if (!properties[i].isList && properties[i].name == name) return static_cast<int>(i);
    return -1;
}

bool VertexReader::open(const std::string& utf8Path, std::string_view element)
{
    close();
    fault_ = FaultReport();
    // Building the path from a u8string makes its bytes count as UTF-8 on every platform. Opening
    // at the end lets tellg give the file size.
    auto file = std::make_unique<std::ifstream>(std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end())),
                                                std::ios::binary | std::ios::ate);
    if (!file->good()) return fail(Fault::CannotOpen, utf8Path);
    const std::streamoff size = file->tellg();
    if (size < 0) return fail(Fault::CannotOpen, utf8Path);
    fileSize_ = static_cast<uint64_t>(size);
    file->seekg(0);
    if (!readHeader(*file, header_, fault_)) return false;
    // The element count serves as "not found".
    vertex_ = header_.elements.size();
    for (size_t i = 0; i < header_.elements.size(); ++i)
        if (header_.elements[i].name == element) {
            vertex_ = i;
            break;
        }
    if (vertex_ == header_.elements.size()) return fail(Fault::NoVertexElement, std::string(element));
    // Moves the stream from where readHeader's 1 MiB read stopped back to the first data byte, and
    // starts the buffer there.
    file->clear();
    file->seekg(static_cast<std::streamoff>(std::min(header_.dataOffset, fileSize_)));
    file_ = std::move(file);
    bufferStart_ = std::min(header_.dataOffset, fileSize_);
    // Elements before the chosen one are passed over in file order; any failure ends open with its
    // fault set.
    for (size_t e = 0; e < vertex_; ++e)
        if (!skipElement(header_.elements[e])) return false;
    const Element& v = vertex();
    // The fewest bytes one vertex can take: its fixed size in binary (list
    // counts included, their items not), a digit and a separator per value
    // in ASCII. A count the rest of the file cannot hold is refused before
    // any caller sizes its arrays by it.
    uint64_t least = 0;
    for (const Property& p : v.properties)
        least += header_.format == Format::Ascii ? 2 : sizeOf(p.isList ? p.countType : p.type);
    // ASCII gets one extra byte because the last value needs no separator. For three scalar
    // properties, the least is 6, and "1 2 3" (5 bytes) plus 1 holds exactly one vertex.
    const uint64_t left = fileSize_ - position() + (header_.format == Format::Ascii ? 1 : 0);
    // Dividing instead of multiplying cannot overflow. A non-empty element with no properties
    // (least 0) is refused too.
    if (v.count > 0 && (least == 0 || v.count > left / least))
        return fail(Fault::ShortData, "the file is shorter than its " + std::to_string(v.count) + " vertices");
    // Offsets exist only for fixed-size binary rows, and a non-empty offsets_ selects readRows'
    // direct path. For x, y, z as float and then a uchar, the offsets are 0, 4, 8 and 12.
    if (header_.format != Format::Ascii && !v.hasLists()) {
        uint64_t offset = 0;
        for (const Property& p : v.properties) {
            offsets_.push_back(static_cast<size_t>(offset));
            offset += sizeOf(p.type);
        }
    }
    // One scratch slot per property, for the item-by-item path.
    values_.assign(v.properties.size(), 0.0);
    return true;
}

// Makes sure at least `n` unread bytes are buffered. Consumed bytes are dropped first and at least
// 1 MiB is read per refill. Returns false when the file ends first; a short read sets eof_.
bool VertexReader::need(size_t n)
{
    while (buffer_.size() - at_ < n) {
        if (eof_ || !file_) return false;
        // Erasing consumed bytes before appending keeps the buffer from growing with the file.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
        bufferStart_ += at_;
        at_ = 0;
        const size_t old = buffer_.size();
        const size_t want = std::max(kReadBytes, n - old);
        buffer_.resize(old + want);
        file_->read(reinterpret_cast<char*>(buffer_.data() + old), static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(file_->gcount());
        buffer_.resize(old + got);
        if (got < want) eof_ = true;
    }
    return true;
}

// Each pass searches only the bytes it has not searched before. A final line without a newline is
// still returned at the end of the file. The view points into buffer_ and is valid only until the
// next refill.
bool VertexReader::nextLine(std::string_view& line)
{
    size_t searched = 0;
    for (;;) {
        const size_t have = buffer_.size() - at_;
        const void* nl = have > searched ? std::memchr(data() + searched, '\n', have - searched) : nullptr;
        if (nl || (eof_ && have > 0)) {
            const size_t length = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data()) : have;
            line = std::string_view(reinterpret_cast<const char*>(data()), length);
            at_ += nl ? length + 1 : length;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return true;
        }
        if (eof_) return false;
        // Gives up after 1 MiB of buffered text without a newline.
        if (have > kLongestLine) return fail(Fault::BadData, "a data line longer than 1 MiB");
        searched = have;
        // Its result is not needed: eof_ ends the loop on the next pass.
        need(have + 1);
    }
}

// Steps over one binary item, reading list counts so their items can be passed over.
bool VertexReader::skipBinaryItem(const Element& e)
{
    const bool swap = header_.format == Format::BinaryBigEndian;
    for (const Property& p : e.properties) {
        if (!p.isList) {
            if (!need(sizeOf(p.type))) return false;
            at_ += sizeOf(p.type);
            continue;
        }
        if (!need(sizeOf(p.countType))) return false;
        uint64_t n;
        if (!listLength(valueAt<double>(data(), p.countType, swap), n))
            return fail(Fault::BadData, "a list of element " + e.name + " has a bad length");
        at_ += sizeOf(p.countType);
        // The length is at most 1e6 and an item at most 8 bytes, so this stays below 8 MB.
        if (!need(static_cast<size_t>(n * sizeOf(p.type)))) return false;
        at_ += static_cast<size_t>(n * sizeOf(p.type));
    }
    return true;
}

bool VertexReader::skipElement(const Element& e)
{
    const auto shortData = [&] { return fail(Fault::ShortData, "the file ends inside element " + e.name); };
    if (header_.format == Format::Ascii) {
        std::string_view line;
        for (uint64_t i = 0; i < e.count; ++i)
            if (!nextLine(line)) return fault_ ? false : shortData();
        return true;
    }
    // Fixed-size items are skipped by one seek. The count is checked against the remaining bytes
    // first, so the target never lies past the file's end, and the buffer is emptied because it no
    // longer matches the stream.
    if (!e.hasLists()) {
        const uint64_t stride = e.stride();
        if (stride != 0 && e.count > (fileSize_ - position()) / stride) return shortData();
        const uint64_t target = position() + e.count * stride;
        buffer_.clear();
        at_ = 0;
        eof_ = false;
        bufferStart_ = target;
        file_->clear();
        file_->seekg(static_cast<std::streamoff>(target));
        return true;
    }
    for (uint64_t i = 0; i < e.count; ++i)
        if (!skipBinaryItem(e)) return fault_ ? false : shortData();
    return true;
}

// Decodes one binary item into `values`, one slot per property.
bool VertexReader::readBinaryItem(const Element& e, double* values)
{
    const bool swap = header_.format == Format::BinaryBigEndian;
    for (size_t i = 0; i < e.properties.size(); ++i) {
        const Property& p = e.properties[i];
        if (!p.isList) {
            if (!need(sizeOf(p.type))) return false;
            values[i] = valueAt<double>(data(), p.type, swap);
            at_ += sizeOf(p.type);
            continue;
        }
        if (!need(sizeOf(p.countType))) return false;
        uint64_t n;
        if (!listLength(valueAt<double>(data(), p.countType, swap), n))
            return fail(Fault::BadData, "vertex " + std::to_string(done_) + " has a list of bad length");
        at_ += sizeOf(p.countType);
        if (!need(static_cast<size_t>(n * sizeOf(p.type)))) return false;
        at_ += static_cast<size_t>(n * sizeOf(p.type));
        // A list property's slot reads as 0.
        values[i] = 0.0;
    }
    return true;
}

bool VertexReader::readAsciiItem(const Element& e, double* values)
{
    std::string_view line;
    // Blank or whitespace-only lines are skipped, not counted as rows.
    do {
        if (!nextLine(line)) return false;
    } while (line.find_first_not_of(" \t") == std::string_view::npos);
    const char* p = line.data();
    const char* end = p + line.size();
    auto next = [&](double& v) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        // from_chars does not accept a leading '+', so it is stepped over here.
        if (p < end && *p == '+') ++p;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        return true;
    };
    const auto bad = [&] {
        return fail(Fault::BadData, "vertex " + std::to_string(done_) + " has too few values or one that is not a number");
    };
    for (size_t i = 0; i < e.properties.size(); ++i) {
        double v;
        if (!next(v)) return bad();
        if (!e.properties[i].isList) {
            values[i] = v;
            continue;
        }
        uint64_t n;
        if (!listLength(v, n)) return fail(Fault::BadData, "vertex " + std::to_string(done_) + " has a list of bad length");
        for (uint64_t k = 0; k < n; ++k)
            if (!next(v)) return bad();
        values[i] = 0.0;
    }
    // Values after the last property on the line are ignored.
    return true;
}

// Each entry is a property index, or a negative number for a column of zeros; the entry count is
// the width of every output row.
void VertexReader::select(std::vector<int> properties)
{
    selected_ = std::move(properties);
}

template <class T>
size_t VertexReader::readRows(size_t rows, T* out)
{
    if (!file_) return 0;
    // Never reads past the element's declared count.
    rows = static_cast<size_t>(std::min<uint64_t>(rows, count() - done_));
    const Element& v = vertex();
    const size_t columns = selected_.size();
    const bool swap = header_.format == Format::BinaryBigEndian;
    const auto shortData = [&] {
        // Keeps an earlier, more specific fault such as BadData.
        if (!fault_)
            fail(Fault::ShortData, "the file ends after " + std::to_string(done_) + " vertices of " +
                                       std::to_string(count()));
    };
    if (!offsets_.empty()) {
        // Fixed-size binary items: each selected value straight from the bytes.
        const size_t stride = static_cast<size_t>(v.stride());
        // Built once per call: an offset and a type per column, with SIZE_MAX marking a zero
        // column.
        std::vector<std::pair<size_t, Type>> plan;
        for (int s : selected_)
            plan.emplace_back(s < 0 ? SIZE_MAX : offsets_[static_cast<size_t>(s)],
                              s < 0 ? Type::Float32 : v.properties[static_cast<size_t>(s)].type);
        for (size_t r = 0; r < rows; ++r) {
            if (!need(stride)) {
                shortData();
                // Returns the rows completed; done_ already counts them.
                return r;
            }
            const uint8_t* item = data();
            T* o = out + r * columns;
            for (size_t c = 0; c < columns; ++c) {
                const auto [offset, type] = plan[c];
                if (offset == SIZE_MAX) o[c] = T(0);
                else if (type == Type::Float32 && !swap) {
                    float f;
                    std::memcpy(&f, item + offset, 4);
                    o[c] = static_cast<T>(f);
                } else {
                    o[c] = valueAt<T>(item + offset, type, swap);
                }
            }
            at_ += stride;
            ++done_;
        }
        return rows;
    }
    for (size_t r = 0; r < rows; ++r) {
        const bool ok = header_.format == Format::Ascii ? readAsciiItem(v, values_.data()) : readBinaryItem(v, values_.data());
        if (!ok) {
            shortData();
            return r;
        }
        // Rows are packed one after another, each `columns` values wide.
        T* o = out + r * columns;
        for (size_t c = 0; c < columns; ++c)
            o[c] = selected_[c] < 0 ? T(0) : static_cast<T>(values_[static_cast<size_t>(selected_[c])]);
        ++done_;
    }
    return rows;
}

// The float and double entry points share readRows.
size_t VertexReader::read(size_t rows, float* out)
{
    return readRows(rows, out);
}

size_t VertexReader::read(size_t rows, double* out)
{
    return readRows(rows, out);
}

} // namespace tarnix::ply
