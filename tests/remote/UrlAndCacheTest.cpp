// URL splitting, the range header, percent-encoding and the LRU block cache.
#include "remote/BlockCache.h"
#include "remote/RangeRequest.h"
#include "remote/Url.h"

#include <gtest/gtest.h>

using namespace tarnix::remote;

TEST(Url, SplitsIntoBaseAndPath)
{
    struct Case {
        const char* url;
        const char* base;
        const char* path;
        const char* port;
    } cases[] = {
        {"https://host:8443/a/b.qrn?x=1", "https://host:8443", "/a/b.qrn?x=1", "8443"},
        {"https://host/a/b.qrn?x=1", "https://host", "/a/b.qrn?x=1", ""},
        {"http://127.0.0.1:8080/c.qrn", "http://127.0.0.1:8080", "/c.qrn", "8080"},
        {"http://host?q=a/b", "http://host", "?q=a/b", ""},
        {"http://host", "http://host", "", ""},
        {"host/x.qrn", "://host", "/x.qrn", ""},
        {"https://h:1/p?u=http://x:2/y", "https://h:1", "/p?u=http://x:2/y", "1"},
    };
    for (const Case& c : cases) {
        const UrlParts parts = splitUrl(c.url);
        EXPECT_EQ(urlBase(parts), c.base) << c.url;
        EXPECT_EQ(urlPath(parts), c.path) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
    }
}

TEST(Url, PercentEncodingLeavesOnlyUnreservedBytes)
{
    EXPECT_EQ(percentEncode("a-b_c.d~9"), "a-b_c.d~9");
    // Spaces, reserved characters and CR LF all become "%" followed by two upper-case hex digits.
    EXPECT_EQ(percentEncode("eu/u 1&x=y?#\r\n"), "eu%2Fu%201%26x%3Dy%3F%23%0D%0A");
    // Each byte of a multi-byte sequence is encoded on its own.
    EXPECT_EQ(percentEncode("\xc3\xa9"), "%C3%A9");
}

TEST(RangeText, HeaderAndContentRange)
{
    // The end is offset + length - 1: 4096 + 100 - 1 = 4195, and a length of 1 gives "0-0".
    EXPECT_EQ(rangeHeader(4096, 100), "bytes=4096-4195");
    EXPECT_EQ(rangeHeader(0, 1), "bytes=0-0");
    uint64_t s, e, t;
    ASSERT_TRUE(parseContentRange("bytes 4096-4195/10000", s, e, t));
    EXPECT_EQ(s, 4096u);
    EXPECT_EQ(e, 4195u);
    EXPECT_EQ(t, 10000u);
    ASSERT_TRUE(parseContentRange("bytes 0-9/*", s, e, t));
    // A "*" total, meaning the length is unknown, is reported as UINT64_MAX.
    EXPECT_EQ(t, UINT64_MAX);
    // Rejected in turn: an end before the start, an end past the total, the wrong unit, a missing
    // total, a missing start, a number too large for 64 bits, and trailing text.
    for (const char* bad : {"bytes 9-0/10", "bytes 0-9/5", "items 0-9/10", "bytes 0-9", "bytes -9/10",
                            "bytes 0-99999999999999999999/1", "bytes 0-9/10x"})
        EXPECT_FALSE(parseContentRange(bad, s, e, t)) << bad;
}

TEST(BlockCache, HitsCopyTheBlockAndKeysIncludeTheSource)
{
    BlockCache cache;
    const uint8_t block[4] = {1, 2, 3, 4};
    // A key is the URL followed by the block number in decimal, with no separator. The same block
    // number from two URLs therefore gives two entries.
    cache.insert(BlockCache::key(L"http://a/x.qrn", 7), block, 4);
    cache.insert(BlockCache::key(L"http://b/x.qrn", 7), block, 4);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(BlockCache::key(L"u", 17), L"u17");
    uint8_t out[4] = {};
    ASSERT_TRUE(cache.lookup(L"http://a/x.qrn7", out, 4));
    EXPECT_EQ(out[3], 4);
    uint8_t small[3] = {9, 9, 9};
    // A lookup with another length fails and leaves the output untouched.
    EXPECT_FALSE(cache.lookup(L"http://a/x.qrn7", small, 3));  // another length: not this block
    EXPECT_EQ(small[0], 9);
    const uint8_t other[2] = {5, 6};
    // Inserting under an existing key replaces that entry's bytes without adding an entry.
    cache.insert(L"http://a/x.qrn7", other, 2);  // replaces
    EXPECT_EQ(cache.size(), 2u);
    uint8_t two[2];
    ASSERT_TRUE(cache.lookup(L"http://a/x.qrn7", two, 2));
    EXPECT_EQ(two[1], 6);
}

TEST(BlockCache, TheBlockAfterCapacityEvictsTheLeastRecentlyUsed)
{
    BlockCache cache;
    const uint8_t byte = 1;
    // 10000 one-byte blocks fill the cache exactly; the next insert evicts the least recently used
    // block.
    for (int i = 0; i < 10000; ++i) cache.insert(BlockCache::key(L"u", i + 1), &byte, 1);
    EXPECT_EQ(cache.size(), 10000u);
    uint8_t out;
    ASSERT_TRUE(cache.lookup(L"u1", &out, 1));  // the oldest, touched: now protected
    cache.insert(L"u10001", &byte, 1);
    EXPECT_EQ(cache.size(), 10000u);
    EXPECT_TRUE(cache.contains(L"u1"));
    EXPECT_FALSE(cache.contains(L"u2"));
    EXPECT_TRUE(cache.contains(L"u10001"));
    // After u1 was touched and u2 evicted, u3 is now the oldest.
    cache.insert(L"u10002", &byte, 1);
    EXPECT_FALSE(cache.contains(L"u3"));
}

TEST(LRUCachePolicy, OrdersKeysByUse)
{
    // Insert and Touch make a key the most recent. ReplCandidate names the least recent key, and
    // Erase removes that key.
    LRUCachePolicy policy;
    policy.Insert(L"a");
    policy.Insert(L"b");
    policy.Insert(L"c");
    EXPECT_EQ(policy.ReplCandidate(), L"a");
    policy.Touch(L"a");
    EXPECT_EQ(policy.ReplCandidate(), L"b");
    policy.Erase();
    EXPECT_EQ(policy.ReplCandidate(), L"c");
    EXPECT_EQ(policy.size(), 2u);
}
