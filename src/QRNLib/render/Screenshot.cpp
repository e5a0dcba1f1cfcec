/*
 * Keeps one pending screenshot path between the host's request and the next frame, and writes the
 * bound read framebuffer as a plain-text PPM. The request is handed over once through take(),
 * which leaves nothing pending. write() reads the pixels back with the GL's pack state set to
 * defaults for the read and restored right after, so the host's settings survive.
 */
#include "render/Screenshot.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "render/GlObjects.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tarnix {

void Screenshot::request(const wchar_t* path)
{
    pending_ = true;
    // A null path is stored as empty, and write() then prints its message and returns.
    path_ = path ? path : L"";
}

bool Screenshot::take(std::wstring& path)
{
    if (!pending_) return false;
    pending_ = false;
    // Moving out and then clearing leaves path_ in a known empty state, whatever the moved-from
    // string holds.
    path = std::move(path_);
    path_.clear();
    return true;
}

void Screenshot::write(const std::wstring& path, int width, int height)
{
#if defined(_WIN32)
    std::ofstream out(std::filesystem::path(path), std::ios::out | std::ios::trunc);
#else
    std::ofstream out(platform::toUtf8(path), std::ios::out | std::ios::trunc);
#endif
    if (path.empty() || !out) {
        logFault("Couldn't open file screenshot file\n");
        return;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    out << "P3\n" << width << " " << height << "\n" << 255 << "\n";

    // Four bytes per pixel. A zero width or height gives an empty vector, so the readback is
    // skipped.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (!pixels.empty()) {
        // Tightly packed rows into client memory, whatever the host set.
        GLint packBuffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
        // With no pack buffer bound, the last glReadPixels argument is a client pointer and not an
        // offset into a buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    }

    // The GL's rows run bottom to top; the file's top to bottom.
    std::string line;
    line.reserve(static_cast<size_t>(width) * 12 + 1);
    char number[8];
    for (int y = height - 1; y >= 0; --y) {
        line.clear();
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Each channel is at most three digits and a space, so the 12 characters reserved
                // per pixel hold a whole row.
                const int length = std::snprintf(number, sizeof number, "%u ", row[4 * x + c]);
                line.append(number, static_cast<size_t>(length));
            }
        line.push_back('\n');
        out << line;
    }
}

Screenshot& screenshot()
{
    static Screenshot instance;
    return instance;
}

} // namespace tarnix
