/*
 * Checks the UTF-8 and wide conversions: a round trip through characters of one to four UTF-8
 * bytes, and each invalid byte in the cases shown turning into one U+FFFD.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace tarnix::platform;

TEST(Text, RoundTripsEveryPlane)
{
    const std::wstring wide = L"scan-\u00e9t\u00e9-\u6e2c\u91cf-\U0001F600.qrn";
    const std::string utf8 = toUtf8(wide);
    EXPECT_EQ(utf8, "scan-\xC3\xA9t\xC3\xA9-\xE6\xB8\xAC\xE9\x87\x8F-\xF0\x9F\x98\x80.qrn");
    EXPECT_EQ(toWide(utf8), wide);
}

TEST(Text, InvalidBytesBecomeReplacementCharacters)
{
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},            // not a lead byte
        {"a\xC3", L"a\uFFFD"},                  // truncated sequence
        {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"} // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(toWide(c.in), c.out) << c.in;
    // A null wide pointer converts to an empty string instead of failing.
    EXPECT_EQ(toUtf8(static_cast<const wchar_t*>(nullptr)), "");
}
