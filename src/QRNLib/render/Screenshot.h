#pragma once
// Saving the next frame as a plain-text PPM image. The host's request only
// records the path (a copy of it); the image is written from inside the
// next frame, from the scene target, before the first composite.
#include <string>

namespace tarnix {

class Screenshot {
public:
    // Records a request; a second one before the next frame replaces it.
    void request(const wchar_t* path);
    // Takes the pending request, if any.
    bool take(std::wstring& path);
    // Writes the bound read framebuffer's colour (width x height, RGBA
    // bytes as the GL converts them) as "P3" text, top row first. Prints a
    // message and writes nothing when the file cannot be opened.
    static void write(const std::wstring& path, int width, int height);

private:
    bool pending_ = false;
    std::wstring path_;
};

Screenshot& screenshot();

} // namespace tarnix
