// The command line of QRNViewer.
#include "core/Options.h"

#include <gtest/gtest.h>

#include <vector>

using viewer::parseOptions;

namespace {

// The vector arrives by value, so putting the program name in front as argv[0] leaves the caller's
// list alone.
std::optional<viewer::Options> parse(std::vector<const char*> args, std::string& error)
{
    args.insert(args.begin(), "QRNViewer");
    return parseOptions(static_cast<int>(args.size()), args.data(), error);
}

} // namespace

TEST(Options, CloudScreenshotAndSize)
{
    std::string error;
    const auto o = parse({"--screenshot", "out.png", "--size", "640x480", "scan.qrn"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->cloud, "scan.qrn");
    EXPECT_EQ(o->screenshot, "out.png");
    EXPECT_EQ(o->width, 640);
    EXPECT_EQ(o->height, 480);
    // Asking for a screenshot makes the window hidden; without it the size falls back to 1200x900
    // and the window shows.
    EXPECT_TRUE(o->hidden);

    const auto plain = parse({"https://example.test/a.qrn"}, error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 1200);
    EXPECT_EQ(plain->height, 900);
    EXPECT_FALSE(plain->hidden);
}

TEST(Options, RefusedCommandLines)
{
    // Refused in turn: a size without a screenshot, a 10x10 size with no cloud, a size with three
    // parts, a screenshot without its file, two clouds, and an unknown option.
    const std::vector<std::vector<const char*>> bad = {
        {"--size", "640x480", "a.qrn"},              // a size without a screenshot
        {"--screenshot", "o.png", "--size", "10x10"},
        {"--screenshot", "o.png", "--size", "640x480x3"},
        {"--screenshot"},
        {"a.qrn", "b.qrn"},
        {"--fast"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parse(args, error)) << args[0];
        // Each refusal must also explain itself in error.
        EXPECT_FALSE(error.empty());
    }
}
