// The network configuration comes from TARNIX_* variables with defaults.
#include "remote/RemoteConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnix::remote;

// Each variable is cleared first, so the defaults show whatever the environment or an earlier test
// had set.
TEST(RemoteConfig, DefaultsAndOverrides)
{
    for (const char* name : {"TARNIX_API_URL", "TARNIX_STORAGE_URL", "TARNIX_WEB_ORIGIN", "TARNIX_CA_FILE",
                             "TARNIX_HTTP_TIMEOUT_MS", "TARNIX_CLIENT_ID_1", "TARNIX_CLIENT_ID_4"})
        unsetenv(name);
    EXPECT_EQ(apiBaseUrl(), "https://api.cirrupa.com");
    EXPECT_EQ(storageBaseUrl(), "https://storage.cirrupa.com");
    EXPECT_EQ(webOrigin(), "https://www.cirrupa.com");
    EXPECT_EQ(extraCaFile(), "");
    EXPECT_EQ(readTimeoutMs(), 5000);
    EXPECT_EQ(clientIdentifier(0), "CIRRUPA");
    EXPECT_EQ(clientIdentifier(5), "QRNVIEWER");
    EXPECT_EQ(clientIdentifier(1), "TARNIXHOST");
    // Only some client numbers have a default identifier; 6 and -1 give an empty string.
    EXPECT_EQ(clientIdentifier(6), "");
    EXPECT_EQ(clientIdentifier(-1), "");

    setenv("TARNIX_API_URL", "http://127.0.0.1:9", 1);
    setenv("TARNIX_CLIENT_ID_4", "OTHERCAD", 1);
    setenv("TARNIX_HTTP_TIMEOUT_MS", "250", 1);
    EXPECT_EQ(apiBaseUrl(), "http://127.0.0.1:9");
    EXPECT_EQ(clientIdentifier(4), "OTHERCAD");
    EXPECT_EQ(readTimeoutMs(), 250);
    // A zero, a negative number, trailing text, an empty value or a number too big for an int each
    // fall back to the 5000 ms default.
    for (const char* bad : {"0", "-5", "12x", "", "99999999999"}) {
        setenv("TARNIX_HTTP_TIMEOUT_MS", bad, 1);
        EXPECT_EQ(readTimeoutMs(), 5000) << bad;
    }
}
