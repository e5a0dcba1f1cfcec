// Draws the viewer's logo (800 x 194 RGBA) and window icon (64 x 64 RGBA)
// into PNG files: a scatter of points on a tilted ground plane beside the
// product name set in DejaVu Sans Bold. Run by hand when the pictures
// change:  g++ -O2 make_art.cpp -I/usr/include/stb -lstb -o make_art &&
//          ./make_art logo.png icon.png
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// An RGBA8 canvas that starts fully transparent and composites with straight (not premultiplied)
// alpha.
struct Image {
    int w, h;
    std::vector<unsigned char> px;
    Image(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}
    // Blends source over the pixel: the output alpha is a + da(1-a), and each channel is the
    // alpha-weighted sum divided by that. For example, white at a=0.5 over an empty pixel gives
    // oa=0.5, a channel of 255 and an alpha of 128. Pixels off the canvas and a values of 0 or
    // less are ignored, which also keeps oa above zero.
    void blend(int x, int y, float r, float g, float b, float a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        const float da = p[3] / 255.0f;
        const float oa = a + da * (1 - a);
        auto mix = [&](unsigned char& c, float s) {
            c = static_cast<unsigned char>(std::lround((s * a + c / 255.0f * da * (1 - a)) / oa * 255));
        };
        mix(p[0], r);
        mix(p[1], g);
        mix(p[2], b);
        p[3] = static_cast<unsigned char>(std::lround(oa * 255));
    }
    // Draws an anti-aliased disc. Each pixel in the bounding square is weighted by how far its
    // centre lies inside the edge: full coverage at half a pixel inside, none at half a pixel
    // outside.
    void disc(float cx, float cy, float radius, float r, float g, float b, float a)
    {
        for (int y = int(cy - radius - 1); y <= int(cy + radius + 1); ++y)
            for (int x = int(cx - radius - 1); x <= int(cx + radius + 1); ++x) {
                const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                const float cover = std::fmin(1.0f, std::fmax(0.0f, radius - d + 0.5f));
                blend(x, y, r, g, b, a * cover);
            }
    }
};

// A dome of points in perspective: the motif of both pictures.
void drawCloud(Image& img, float cx, float cy, float size)
{
    // A fixed seed with a linear congruential step draws the same scatter on every run; with a
    // 32-bit unsigned, (seed >> 8) / 2^24 lies in [0, 1).
    unsigned seed = 12345;
    auto rnd = [&] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / float(1 << 24); };
    for (int i = 0; i < 900; ++i) {
        const float u = rnd() * 2 - 1, v = rnd() * 2 - 1;
        // Samples outside the unit disc are skipped, so fewer than 900 points are drawn.
        if (u * u + v * v > 1) continue;
        // Height follows a hemisphere scaled to 0.55. Squeezing v by 0.35 tilts the ground plane,
        // and subtracting the height lifts points up the image.
        const float hgt = std::sqrt(std::fmax(0.0f, 1 - u * u - v * v)) * 0.55f;
        const float x = cx + u * size;
        const float y = cy + v * size * 0.35f - hgt * size;
        // t goes from 0 at the rim to 1 at the top, shading points from blue to pale yellow.
        const float t = hgt / 0.55f;
        img.disc(x, y, size * 0.018f + 0.6f, 0.15f + 0.8f * t, 0.55f + 0.35f * t, 1.0f - 0.6f * t, 0.9f);
    }
}

void drawText(Image& img, const stbtt_fontinfo& font, const char* text, float px, float x, float baseline)
{
    const float scale = stbtt_ScaleForPixelHeight(&font, px);
    for (const char* c = text; *c; ++c) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, *c, &advance, &bearing);
        int x0, y0, x1, y1;
        // The bitmap box is measured from the pen position on the baseline, so y0 is negative for
        // the part of a glyph above the baseline.
        stbtt_GetCodepointBitmapBox(&font, *c, scale, scale, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0) {
            std::vector<unsigned char> glyph(static_cast<size_t>(gw) * gh);
            stbtt_MakeCodepointBitmap(&font, glyph.data(), gw, gh, gw, scale, scale, *c);
            for (int gy = 0; gy < gh; ++gy)
                for (int gx = 0; gx < gw; ++gx)
                    img.blend(int(x) + x0 + gx, int(baseline) + y0 + gy, 1, 1, 1, glyph[gy * gw + gx] / 255.0f);
        }
        // The pen moves by the scaled advance width, plus the kerning between this character and
        // the next one when there is a next one.
        x += advance * scale;
        if (c[1]) x += scale * stbtt_GetCodepointKernAdvance(&font, c[0], c[1]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The comma operator prints the usage and then returns 2.
    if (argc != 3) return std::fprintf(stderr, "usage: make_art LOGO.png ICON.png\n"), 2;
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
    std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), {});
    stbtt_fontinfo font;
    // A missing font file leaves ttf empty, and the program exits with 1.
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), 0)) return std::fprintf(stderr, "no font\n"), 1;

    // The viewer blends the whole logo at a fixed opacity without its alpha,
    // so the picture is opaque: a dark banner.
    Image logo(800, 194);
    // The background gradient is blended at alpha 1 onto transparent pixels, so every logo pixel
    // is opaque before the art goes on.
    for (int y = 0; y < logo.h; ++y)
        for (int x = 0; x < logo.w; ++x) logo.blend(x, y, 0.10f, 0.11f + 0.04f * y / logo.h, 0.14f + 0.06f * y / logo.h, 1);
    drawCloud(logo, 110, 125, 90);
    drawText(logo, font, "MIRETH", 96, 225, 110);
    drawText(logo, font, "QRN VIEWER", 44, 232, 168);
    stbi_write_png(argv[1], logo.w, logo.h, 4, logo.px.data(), logo.w * 4);

    Image icon(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // dx and dy measure how far the pixel lies outside a central 44-pixel square. Filling
            // where d is below 10.5 makes a rounded square with 10-pixel corners that reaches the
            // icon's edges, its edge fading over one pixel.
            const float dx = std::fmax(std::fabs(x + 0.5f - 32) - 22, 0.0f), dy = std::fmax(std::fabs(y + 0.5f - 32) - 22, 0.0f);
            const float d = std::hypot(dx, dy);
            icon.blend(x, y, 0.12f, 0.13f, 0.16f, std::fmin(1.0f, std::fmax(0.0f, 10.5f - d)));
        }
    drawCloud(icon, 32, 42, 24);
    stbi_write_png(argv[2], icon.w, icon.h, 4, icon.px.data(), icon.w * 4);
    return 0;
}
