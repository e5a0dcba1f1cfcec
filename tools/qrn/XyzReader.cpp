// XYZ text: one point a line, "x y z [r g b [intensity [class]]]", values
// separated by blanks, tabs, commas or semicolons. Lines starting with '#'
// or "//" and empty lines are skipped, and so is a first line of column
// names. Colours, intensity and class are numbers from 0 to 255.
#include "InputFile.h"
#include "PointSource.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qrn {

namespace {

// Text is read 4 MiB at a time. If more than 1 MiB is left over with no line break in it, refill
// rejects it.
constexpr size_t kBlock = 4 << 20;
constexpr size_t kLongestLine = 1 << 20;

// '\r' counts as a separator, so lines ending in "\r\n" parse the same as lines ending in "\n".
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r'; }

class XyzSource : public PointSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        if (!openInput(path, error)) return false;
        return true;
    }

    const char* formatName() const override { return "XYZ text"; }

    // Stops after max points or at the end of the text. Comment, blank and header lines don't
    // count toward max. False means an error was already passed to fail.
    bool read(PointBatch& batch, size_t max) override
    {
        size_t added = 0;
        while (added < max) {
            const char* end = static_cast<const char*>(std::memchr(text_.data() + at_, '\n', text_.size() - at_));
            if (!end) {
                if (finished_) {
                    if (at_ == text_.size()) break;
                    end = text_.data() + text_.size();  // last line without a line break
                } else {
                    if (!refill()) return false;
                    continue;
                }
            }
            const char* line = text_.data() + at_;
            // Steps past the line break, or to the end of the text for a last line without one, so
            // the next search starts on the following line.
            at_ = static_cast<size_t>(end - text_.data()) + (end < text_.data() + text_.size() ? 1 : 0);
            ++lineNumber_;
            bool isPoint = false;
            if (!parseLine(line, end, batch, isPoint)) return false;
            added += isPoint;
        }
        bytesRead_ = file_.position() - (text_.size() - at_);
        return true;
    }

private:
    // Keeps the unread part of the text and appends the next block.
    bool refill()
    {
        // Dropping the parsed prefix keeps text_ to at most the unfinished line plus one block.
        text_.erase(0, at_);
        at_ = 0;
        // Uses lineNumber_ + 1 because the unfinished line has not been counted yet.
        if (text_.size() > kLongestLine)
            return fail("line " + std::to_string(lineNumber_ + 1) + " is longer than 1 MiB: not XYZ text");
        const size_t old = text_.size();
        text_.resize(old + kBlock);
        const size_t got = file_.readSome(text_.data() + old, kBlock);
        text_.resize(old + got);
        // A read of zero bytes marks the end; read then treats any remainder as the last line.
        if (got == 0) finished_ = true;
        return true;
    }

    bool parseLine(const char* p, const char* end, PointBatch& batch, bool& isPoint)
    {
        while (p < end && isSeparator(*p)) ++p;
        if (p == end || *p == '#' || (end - p >= 2 && p[0] == '/' && p[1] == '/')) return true;
        // Nine slots let a line with nine values reach the count check and report "found 9
        // values". A tenth value fails at the top of the loop.
        double v[9];
        int n = 0;
        while (p < end) {
            if (n == 9) return fail(where() + "more than 8 values");
            const char* start = p;
            // from_chars rejects a leading '+', so it is skipped here and "+1.5" reads as 1.5.
            if (*p == '+') ++p;
            const auto r = std::from_chars(p, end, v[n]);
            // A number must end at a separator or at the line end, so "1.5m" fails even though
            // from_chars read 1.5.
            if (r.ec != std::errc() || (r.ptr < end && !isSeparator(*r.ptr))) {
                // A header is allowed only once, only before the first point, and only on a line
                // whose first token is not a number. "x y z" is skipped, but "1 y 2" fails on its
                // second token.
                if (!sawPoint_ && !skippedHeader_ && n == 0) {
                    skippedHeader_ = true;  // a line of column names
                    return true;
                }
                return fail(where() + "'" + std::string(start, std::min<const char*>(end, start + 20)) +
                            "' is not a number");
            }
            // from_chars accepts "inf" and "nan"; this rejects them.
            if (!std::isfinite(v[n])) return fail(where() + "a value is not a finite number");
            ++n;
            p = r.ptr;
            while (p < end && isSeparator(*p)) ++p;
        }
        if (n != 3 && n != 6 && n != 7 && n != 8)
            return fail(where() + "expected x y z [r g b [intensity [class]]], found " + std::to_string(n) + " values");
        uint8_t a[5] = {0, 0, 0, 0, 0};
        for (int k = 3; k < n; ++k) {
            // Rounding comes before the range test: 255.4 becomes 255 and passes, 255.5 becomes
            // 256 and fails.
            const double rounded = std::round(v[k]);
            if (rounded < 0 || rounded > 255)
                return fail(where() + "colour, intensity and class must lie between 0 and 255");
            a[k - 3] = static_cast<uint8_t>(rounded);
        }
        batch.xyz.insert(batch.xyz.end(), v, v + 3);
        batch.attributes.insert(batch.attributes.end(), a, a + 5);
        ++batch.count;
        sawPoint_ = true;
        isPoint = true;
        return true;
    }

    std::string where() const { return file_.path() + ", line " + std::to_string(lineNumber_) + ": "; }

    std::string text_;
    size_t at_ = 0;
    bool finished_ = false;
    bool sawPoint_ = false;
    bool skippedHeader_ = false;
    uint64_t lineNumber_ = 0;
};

} // namespace

std::unique_ptr<PointSource> openXyz(const std::string& path, std::string& error)
{
    auto source = std::make_unique<XyzSource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

} // namespace qrn
