/*
 * Converts between wide strings and UTF-8 one code point at a time. toUtf8 joins UTF-16 surrogate
 * pairs before encoding, and toWide decodes and checks each UTF-8 sequence before appending it.
 * Both put U+FFFD in place of anything that is not a valid scalar value.
 */
#include "platform/Text.h"

#include <cstdint>

namespace tarnix::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    // Surrogates and values past U+10FFFF have no UTF-8 form, so an unpaired 0xD800, for example,
    // is written as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendWide(std::wstring& out, char32_t c)
{
    if constexpr (sizeof(wchar_t) == 2) {
        // With a 16-bit wchar_t, a code point above U+FFFF is split into two units: U+1F600 gives
        // 0xD83D 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

} // namespace

std::string toUtf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // The value goes through the unsigned type so that a negative wchar_t is not sign-extended
        // into a huge code point.
        char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate that is not followed by a low one passes through alone, and
            // appendUtf8 replaces it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
                char32_t low = static_cast<char16_t>(wide[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string toUtf8(const wchar_t* wide)
{
    return wide ? toUtf8(std::wstring_view(wide)) : std::string();
}

std::wstring toWide(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<uint8_t>(utf8[i]);
        // Gives the number of continuation bytes the lead byte implies, or -1 for a stray
        // continuation byte or a lead byte of five or more.
        int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
        // A sequence cut off by the end of the input yields one U+FFFD for each remaining byte,
        // because i advances one byte at a time and each later byte fails on its own.
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
            appendWide(out, kReplacement);
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<uint8_t>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms: C0 80 decodes to 0, which is below kMin[1] = 0x80. On any
        // failure only the lead byte is skipped, so the bytes after it are decoded again.
        if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            appendWide(out, kReplacement);
            ++i;
            continue;
        }
        appendWide(out, c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

} // namespace tarnix::platform
