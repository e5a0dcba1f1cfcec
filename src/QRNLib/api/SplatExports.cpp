// Gaussian-splat files: whole scenes loaded from and saved to PLY and SPZ
// files, and the streaming reader of splat PLY vertices.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "platform/Text.h"
#include "splat/GaussianCloud.h"
#include "splat/GaussianStream.h"
#include "splat/SplatLibrary.h"
#include "platform/Log.h"
#include "splat/SplatPly.h"
#include "splat/SpzFile.h"
#include "splat/FileBytes.h"
#include "splat/SharedSplatLayouts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>

using namespace tarnix;

namespace {

// Floats in one SaveSplat record: 3 position, 3 colour, 1 alpha, 3 scale, 4 rotation and 45
// spherical-harmonic values (3+3+1+3+4+45 = 59), read at the offsets used in SaveSplat's loop.
constexpr int kSaveRecordFloats = 59;

// The last component's extension from its last dot, in lower case.
std::string extensionOf(const std::string& path)
{
    // Splits at either slash kind, so Windows and POSIX paths both work, and the dot search then
    // looks only in the file name: "dir.v2/scan" gives "" rather than ".v2/scan".
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    // The extension keeps its dot, so "Scene.PLY" gives ".ply", matching the literals compared in
    // readSplatFile.
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Reads a whole splat file: by its first bytes when they name a layout
// (a PLY header, gzip or "NGSP" for SPZ), else by its extension (".ply",
// ".splat"), else as SPZ.
bool readSplatFile(const std::string& utf8, spz::GaussianCloud& cloud)
{
    // Zero-filled, so a file shorter than four bytes or one that cannot be opened matches no known
    // layout and falls through to the extension checks.
    char magic[4] = {};
    {
        // Scoped so the probe stream closes before a reader opens the file again.
        std::ifstream probe(spz::pathFromUtf8(utf8), std::ios::binary);
        probe.read(magic, sizeof magic);
    }
    const std::string extension = extensionOf(utf8);
    // Content wins over the name: a PLY header in a file named ".splat" is still read as PLY.
    if (std::memcmp(magic, "ply", 3) == 0) return spz::readPly(utf8, cloud);
    // gzip's two magic bytes or the "NGSP" tag mark SPZ, and such bytes override a ".ply" or
    // ".splat" extension, sending the file to readSpz.
    const bool spzBytes = (magic[0] == '\x1f' && magic[1] == '\x8b') || std::memcmp(magic, "NGSP", 4) == 0;
    if (!spzBytes && extension == ".ply") return spz::readPly(utf8, cloud);
    if (!spzBytes && extension == ".splat") {
        std::string error;
        if (spz::readDotSplatFile(utf8, cloud, error)) return true;
        logFault("[SPZ ERROR] %s: %s\n", utf8.c_str(), error.c_str());
        return false;
    }
    // Anything else, including unknown extensions and files that could not be probed, is tried as
    // SPZ, and that reader's result is returned.
    return spz::readSpz(utf8, cloud);
}

} // namespace

extern "C" {

TARNIX_API int LoadSplat(const wchar_t* path, int pathLength)
{
    // A null path returns -1 before the guard, the same value a failed read gives.
    if (!path) return -1;
    return guarded(-1, [&] {
        // A negative length means the string is null-terminated; otherwise exactly pathLength wide
        // characters are taken, so the path need not be terminated.
        const size_t length = pathLength < 0 ? std::wcslen(path) : static_cast<size_t>(pathLength);
        const std::string utf8 = platform::toUtf8(std::wstring_view(path, length));
        spz::GaussianCloud source;
        const bool read = readSplatFile(utf8, source);
        if (!read) {
            logLine("LoadSplat: no splats could be read from %s\n", utf8.c_str());
            return -1;
        }
        logLine("Degrees: %d\n", source.shDegree);
        // Returns the id the library assigns to the converted cloud; GetSplatBoundingBox and
        // CloseSplat take that id.
        return SplatLibrary::instance().add(GaussianCloud::fromSpz(source));
    });
}

TARNIX_API void GetSplatBoundingBox(int id, double* box)
{
    if (!box) return;
    SplatLibrary::instance().boundingBox(id, box);
}

TARNIX_API void CloseSplat(int id)
{
    SplatLibrary::instance().remove(id);
}

TARNIX_API bool SaveSplat(const wchar_t* path, const float* splats, int count, bool asSpz)
{
    // A count of zero is accepted with a null splats pointer, and the loop then copies nothing; a
    // negative count is refused.
    if (!path || count < 0 || (count > 0 && !splats)) {
        logLine("SaveSplat: no path or no splats given\n");
        return false;
    }
    return guarded(false, [&] {
        spz::GaussianCloud cloud;
        cloud.resize(count, 3);
        cloud.flags = 0;  // not antialiased
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            // Record i starts 59 * i floats in; for example, the second record's alpha is
            // splats[59 + 6].
            const float* s = splats + kSaveRecordFloats * i;
            std::memcpy(&cloud.positions[3 * i], s, 3 * sizeof(float));
            std::memcpy(&cloud.colors[3 * i], s + 3, 3 * sizeof(float));
            cloud.alphas[i] = s[6];
            std::memcpy(&cloud.scales[3 * i], s + 7, 3 * sizeof(float));
            std::memcpy(&cloud.rotations[4 * i], s + 10, 4 * sizeof(float));
            std::memcpy(&cloud.sh[45 * i], s + 14, 45 * sizeof(float));
        }
        const std::string utf8 = platform::toUtf8(path);
        // asSpz picks SPZ through the writer's default arguments; otherwise a splat PLY is
        // written.
        return asSpz ? spz::writeSpzFile(cloud, utf8) : spz::writeSplatPly(cloud, utf8);
    });
}

TARNIX_API bool ConvertSplatFile(const wchar_t* inPath, const wchar_t* outPath, int format)
{
    if (!inPath || !outPath) {
        logFault("ConvertSplatFile: no input or output path given\n");
        return false;
    }
    if (format != TARNIX_SPLAT_PLY && format != TARNIX_SPLAT_SPZ2 && format != TARNIX_SPLAT_SPZ4) {
        logFault("ConvertSplatFile: unknown file kind %d (0 PLY, 2 SPZ version 2, 4 SPZ version 4)\n", format);
        return false;
    }
    return guarded(false, [&] {
        const std::string in = platform::toUtf8(inPath), out = platform::toUtf8(outPath);
        spz::GaussianCloud cloud;
        if (!readSplatFile(in, cloud)) {
            logFault("ConvertSplatFile: no splats could be read from %s\n", in.c_str());
            return false;
        }
        // For SPZ the format value itself is passed on to the writer, so TARNIX_SPLAT_SPZ2 and
        // TARNIX_SPLAT_SPZ4 must keep the values 2 and 4 that the message above lists.
        return format == TARNIX_SPLAT_PLY ? spz::writeSplatPly(cloud, out) : spz::writeSpzFile(cloud, out, format);
    });
}

TARNIX_API int OpenGaussianFile(const char* path)
{
    // Returns 0 for a null path, the same value the guard returns when open throws.
    if (!path) return 0;
    return guarded(0, [&] {
        // Each stream entry point takes this same mutex, so open, read and close called from
        // different host threads never overlap on the one shared stream.
        std::lock_guard<std::mutex> lock(GaussianStream::mutex());
        return GaussianStream::instance().open(path);
    });
}

TARNIX_API int ReadGaussianData(int start, int count, double* positions, float* attributes)
{
    return guarded(0, [&] {
        std::lock_guard<std::mutex> lock(GaussianStream::mutex());
        return GaussianStream::instance().read(start, count, positions, attributes);
    });
}

TARNIX_API void CloseGaussianFile(void)
{
    guardedVoid([] {
        std::lock_guard<std::mutex> lock(GaussianStream::mutex());
        GaussianStream::instance().close();
    });
}

} // extern "C"
