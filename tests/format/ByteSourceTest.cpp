// The local byte source: mapping, bounds of reads and writes, access modes.
#include "QrnWriter.h"
#include "format/FileMemoryMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qrntest;
using tarnix::FileMemoryMap;

namespace {
// Byte i of the file is the low eight bits of i * 7, so any offset's expected value can be
// computed: offset 999 holds 6993 mod 256 = 81.
std::filesystem::path makeFile(const TempDir& dir, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const auto path = dir.file("bytes.bin");
    writeFile(path, bytes);
    return path;
}
} // namespace

TEST(ByteSource, ReadsStayInsideTheFile)
{
    TempDir dir;
    const auto path = makeFile(dir, 1000);
    FileMemoryMap source;
    source.open(path.wstring(), false, 1000);
    ASSERT_TRUE(source.isMapped());
    EXPECT_TRUE(source.isReadOnly());
    uint8_t buf[16];
    // A 10-byte read from 990 ends exactly at the 1000-byte end and is accepted. Reading one byte
    // further, a negative offset or length, or an offset whose sum with the length overflows int64
    // is refused.
    EXPECT_TRUE(source.read(buf, 0, 990, 10));
    EXPECT_EQ(buf[9], static_cast<uint8_t>(999 * 7));
    EXPECT_FALSE(source.read(buf, 0, 991, 10));
    EXPECT_FALSE(source.read(buf, 0, -1, 4));
    EXPECT_FALSE(source.read(buf, 0, INT64_MAX - 2, 8));
    EXPECT_FALSE(source.read(buf, 0, 0, -4));
}

TEST(ByteSource, WritesGoThroughTheWritableMappingOnly)
{
    TempDir dir;
    const auto path = makeFile(dir, 256);
    auto writer = std::make_unique<FileMemoryMap>();
    writer->open(path.wstring(), true, 256);
    ASSERT_FALSE(writer->isReadOnly());
    FileMemoryMap second;
    second.open(path.wstring(), false, 256);
    EXPECT_TRUE(second.isReadOnly());

    const uint8_t mark[4] = {1, 2, 3, 4};
    second.write(mark, 0, 4);      // ignored
    // 254 + 4 = 258 runs past the 256-byte end, so nothing is written.
    writer->write(mark, 254, 4);   // outside: refused
    writer->write(mark, 100, 4);
    second.setEnabled(false);      // changes nothing observable
    uint8_t seen[4];
    // Reads through the read-only mapping return the bytes that the writable mapping wrote at 100.
    ASSERT_TRUE(second.read(seen, 0, 100, 4));
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 4), std::vector<uint8_t>(mark, mark + 4));
    ASSERT_TRUE(second.read(seen, 0, 0, 4));
    EXPECT_EQ(seen[0], 0);
    ASSERT_TRUE(second.read(seen, 0, 252, 4));
    // 255 * 7 = 1785, whose low byte is 249, so the refused write at 254 left byte 255 untouched.
    EXPECT_EQ(seen[3], static_cast<uint8_t>(255 * 7));
    // The writer is destroyed before the ifstream opens the file, and the byte written at 100 must
    // then be found on disk.
    writer.reset();
    std::ifstream in(path, std::ios::binary);
    in.seekg(100);
    char c;
    in.get(c);
    EXPECT_EQ(static_cast<uint8_t>(c), 1);
}

TEST(ByteSource, MissingAndReadOnlyFiles)
{
    TempDir dir;
    FileMemoryMap missing;
    // Opening a missing path, even for writing, neither maps nor creates it, and reads on the
    // unmapped source fail.
    missing.open(dir.file("absent.qrn").wstring(), true, 0);
    EXPECT_FALSE(missing.isMapped());
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.qrn")));  // never created
    uint8_t b;
    EXPECT_FALSE(missing.read(&b, 0, 0, 1));

    // A file the process may read but not write is served read-only. Root
    // may write anything, so the check runs in a child as user nobody.
    const auto path = makeFile(dir, 64);
    chmod(path.c_str(), 0444);
    // With 0755 on the directory the unprivileged child can reach the file, while 0444 on the file
    // denies it write access.
    chmod(dir.path().c_str(), 0755);
    auto check = [&] {
        FileMemoryMap readOnly;
        readOnly.open(path.wstring(), true, 64);
        return readOnly.isMapped() && readOnly.isReadOnly();
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, because once the uid is no longer root, setgid
        // would be refused. Exit code 3 separates a failed drop from a failed check (1).
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
