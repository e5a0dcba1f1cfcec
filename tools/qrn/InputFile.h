#pragma once
// A file read front to back in large blocks, with its size and the reading
// position, for the input readers. Every read states how many bytes it
// needs; a file that ends early is an error, never a short buffer.
#include <cstdint>
#include <cstdio>
#include <string>

namespace qrn {

class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` for reading. False, with error() set, when it cannot.
    bool open(const std::string& path);
    void close();

    // Reads exactly `n` bytes. False at the end of the file or on a read
    // error.
    bool read(void* out, size_t n);
    // Reads up to `n` bytes; returns how many.
    size_t readSome(void* out, size_t n);
    bool seek(uint64_t offset);

    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

} // namespace qrn
