// The start-up version check against what the site serves.
#include "RecordingEngine.h"
#include "core/UpdateNotice.h"
#include "core/ViewerSettings.h"

#include <gtest/gtest.h>

using namespace viewer;

TEST(UpdateNotice, OnlyADifferentPublishedVersionBringsANotice)
{
    struct Case { std::string body; bool notice; };
    const Case cases[] = {
        {"2026.3.9691.26847", false},
        {"2026.3.9691.26847\n", false},       // a text file's line end is not a new version
        {"2026.3.9691.26847\r\n  ", false},
        {"", false},                           // no answer
        {"2027.1.1.1\n", true},
        {"2025.1.1.1", true},                  // older also differs
        {std::string("2026.3.9691.26847\0junk", 22), false},  // ends at a NUL byte
        {"<html><body>404 Not Found</body></html>", false},   // an error page is no version
        {"Service Unavailable", false},
        {"2026..1", false},
    };
    for (const Case& c : cases) {
        viewertest::RecordingEngine engine;
        engine.urlBody = c.body;
        const auto message = checkForUpdate(engine, "http://127.0.0.1:1", kViewerVersion);
        EXPECT_EQ(message.has_value(), c.notice) << c.body;
        if (message) {
            EXPECT_EQ(message->rfind("New version now available!\n\n", 0), 0u);
            EXPECT_NE(message->find("\n\nhttp://127.0.0.1:1"), std::string::npos);
        }
    }
}

TEST(UpdateNotice, ALongBodyIsCutToTheBuffer)
{
    viewertest::RecordingEngine engine;
    engine.urlBody = "2027.1.1.1" + std::string(5000, ' ');
    const auto message = checkForUpdate(engine, "http://127.0.0.1:1", kViewerVersion);
    EXPECT_EQ(engine.urlCapacity, kVersionBuffer);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("\n\n2027.1.1.1\n\n"), std::string::npos);

    engine.urlBody = std::string(5000, '9');  // far too long for a version
    EXPECT_FALSE(checkForUpdate(engine, "http://127.0.0.1:1", kViewerVersion).has_value());
}

TEST(UpdateNotice, AnEmptySiteSwitchesTheCheckOff)
{
    viewertest::RecordingEngine engine;
    engine.urlBody = "2099.1";
    EXPECT_FALSE(checkForUpdate(engine, "", kViewerVersion).has_value());
}
