// The panel's rules: sliders, names of what is opened, point counts, the
// cloud-account listing and double clicks.
#include "core/CloudConverter.h"
#include "core/CloudNames.h"
#include "core/DoubleClick.h"
#include "core/SliderRule.h"
#include "core/Utf8.h"

#include <gtest/gtest.h>

using namespace viewer;

TEST(SliderRule, ScalesClampsAtOneAndShowsTheIntegerPart)
{
    struct Case { float position, scale, value; const char* text; };
    // The value is position times scale, raised to at least 1 (0.004*200=0.8 gives 1); the text
    // keeps the integer part, so 2.5 shows as "2".
    const Case cases[] = {{0.5f, 200, 100, "100"}, {0.0f, 200, 1, "1"}, {0.0f, 10, 1, "1"},
                          {0.25f, 10, 2.5f, "2"}, {1.0f, 10, 10, "10"}, {0.004f, 200, 1, "1"}};
    for (const Case& c : cases) {
        const SliderValue v = sliderValue(c.position, c.scale);
        EXPECT_FLOAT_EQ(v.value, c.value) << c.position;
        EXPECT_EQ(v.text, c.text) << c.position;
    }
}

TEST(CloudNames, QrnExtensionsInAnyCase)
{
    struct Case { const char* path; bool qrn; };
    // Only the extension after the last dot counts, in any case: ".qrn.bak" fails, a bare "qrn"
    // has no dot, and a dot in a directory name does not help.
    const Case cases[] = {{"/data/scan.QRNX", true}, {"scan.qrn", true}, {"C:\\x\\a.QrNr", true},
                          {"scan.las", false}, {"scan.qrn.bak", false}, {"qrn", false}, {"/a.b/qrn", false}};
    for (const Case& c : cases) EXPECT_EQ(isQrnPath(c.path), c.qrn) << c.path;
}

TEST(CloudNames, FileNameAfterTheLastSeparator)
{
    EXPECT_EQ(fileNameOf("/data/scan.las"), "scan.las");
    // Both forward slashes and backslashes separate path parts, and a name without any separator
    // comes back whole.
    EXPECT_EQ(fileNameOf("C:\\data\\scan.qrn"), "scan.qrn");
    EXPECT_EQ(fileNameOf("scan.qrn"), "scan.qrn");
}

TEST(CloudNames, UrlNameEndsThreeCharactersAfterTheLastDot)
{
    // The query after the extension is dropped; a URL without a query or without slashes keeps its
    // whole name.
    EXPECT_EQ(urlDisplayName("https://host.example/data/tiles.qrn?token=abc"), "tiles.qrn");
    EXPECT_EQ(urlDisplayName("https://host.example/data/tiles.qrn"), "tiles.qrn");
    EXPECT_EQ(urlDisplayName("tiles.qrn"), "tiles.qrn");
}

TEST(CloudNames, PointCountEndsWithALineEnd)
{
    const std::string text = formatPointCount(1234567);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string digits;
    // Only the digits are compared, so separators in the text are allowed; the trailing line end
    // is required.
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    EXPECT_EQ(digits, "1234567");
    EXPECT_EQ(formatPointCount(0).front(), '0');
}

TEST(CloudNames, ListingKeepsEveryFileWholeInOrder)
{
    const std::string listing =
        "a/b/scan one.qrnx,2024-01-01T00:00:00Z,123,site.QRNR,2024-02-02,456,plain.qrn,2024-03-03,7,";
    // Every third field is a name, kept whole with its slashes and spaces; an empty listing yields
    // no names.
    const auto names = listedFileNames(listing);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "a/b/scan one.qrnx");
    EXPECT_EQ(names[1], "site.QRNR");
    EXPECT_EQ(names[2], "plain.qrn");
    EXPECT_TRUE(listedFileNames("").empty());
}

TEST(DoubleClick, WindowOfTimeAndDistance)
{
    struct Case { long long dt; int dx, dy; bool picks; };
    // A second release picks only within the time window (250 and 299 pass, 350 fails) and within
    // the distance on each axis (offsets of 9 pass, 12 fails).
    const Case cases[] = {{250, 5, 5, true}, {350, 0, 0, false}, {100, 12, 0, false}, {100, 0, 12, false},
                          {299, 9, -9, true}};
    for (const Case& c : cases) {
        // Each case starts from a fresh object, so the first release can never be a double click.
        DoubleClick clicks;
        EXPECT_FALSE(clicks.release(10000, 100, 100));
        EXPECT_EQ(clicks.release(10000 + c.dt, 100 + c.dx, 100 + c.dy), c.picks) << c.dt << " " << c.dx;
    }
}

TEST(Utf8, RoundTripsAndReplacesBrokenBytes)
{
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x99\x82";
    // Valid multibyte text survives widen then narrow unchanged; a cut-off sequence or an invalid
    // byte becomes U+FFFD.
    EXPECT_EQ(narrow(widen(text)), text);
    EXPECT_EQ(widen("a\xc3"), std::wstring(L"a\uFFFD"));
    EXPECT_EQ(widen("\xff"), std::wstring(L"\uFFFD"));
}

TEST(CloudNames, PointCloudsTheViewerConverts)
{
    struct Case { const char* path; bool convertible; };
    // LAS, PLY, XYZ and TXT convert in any case; QRN and LAZ do not, and a bare "las" without a
    // dot does not either.
    const Case cases[] = {{"scan.LAS", true}, {"a/b.ply", true}, {"c.xyz", true}, {"d.txt", true},
                          {"e.qrn", false}, {"f.laz", false}, {"las", false}};
    for (const Case& c : cases) EXPECT_EQ(isConvertiblePath(c.path), c.convertible) << c.path;
}
