/*
 * Converts UTF-8 to wide strings and back by hand, without depending on the locale. The width of
 * wchar_t decides the wide form: UTF-16 with surrogate pairs when it is two bytes, otherwise one
 * unit per code point. Neither direction throws: each malformed byte or unit becomes U+FFFD, and
 * decoding carries on from the next byte.
 */
#include "core/Utf8.h"

namespace viewer {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendWide(std::wstring& out, char32_t c)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            // Example: U+1F600 minus 0x10000 is 0xF600, which gives a high unit of 0xD83D and a
            // low unit of 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(c));
}

} // namespace

std::wstring widen(const std::string& s)
{
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes: 110xxxxx gives 1, 1110xxxx gives 2
        // and 11110xxx gives 3. A stray continuation byte or anything from 0xF8 up gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the string is replaced one byte at a time.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            appendWide(out, kReplacement);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F for 1 extra byte, 0x0F for 2, 0x07 for 3.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            appendWide(out, kReplacement);
            // Only the lead byte is skipped, so the bytes after it are examined again as possible
            // leads.
            ++i;
            continue;
        }
        appendWide(out, c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string narrow(const std::wstring& w)
{
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = static_cast<char32_t>(w[i]);
        // A pair is joined only when a high unit is followed by a low one; a lone surrogate
        // becomes U+FFFD on the next check.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
            const char32_t low = static_cast<char32_t>(w[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The reverse of appendWide: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        // The number of bytes follows from the range: below 0x80 takes 1, below 0x800 takes 2,
        // below 0x10000 takes 3, and the rest take 4.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace viewer
