// qrn-snapshot IN.qrn OUT.png [WIDTH HEIGHT]: draws a cloud through the
// engine's C interface in a hidden OpenGL window, saves the frame with
// savePPMImage and converts the PPM to a PNG. The camera looks at the
// cloud's box from above one corner; the tool waits until the engine has
// stopped loading nodes before it takes the picture.
#include "EngineOutput.h"
#include "TarnixEngine.h"

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stb_image_write.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> cacheEvents{0};

void countCacheEvent(bool, uint64_t, const void*, uint32_t, double, double, double)
{
    ++cacheEvents;
}

// Reads a plain-text PPM ("P3") into RGB bytes, rows top first.
bool readPpm(const std::filesystem::path& path, int& width, int& height, std::vector<unsigned char>& rgb)
{
    std::ifstream in(path);
    std::string magic;
    int maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P3" || width <= 0 || height <= 0) return false;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (unsigned char& value : rgb) {
        int v = 0;
        if (!(in >> v)) return false;
        value = static_cast<unsigned char>(v);
    }
    return true;
}

int fail(const char* message)
{
    std::fprintf(stderr, "qrn-snapshot: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    tools::quietEngineUnlessVerbose(argc, argv);
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: qrn-snapshot IN.qrn OUT.png [WIDTH HEIGHT] [--verbose]\n");
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[3]) : 960;
    const int height = argc == 5 ? std::atoi(argv[4]) : 540;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return fail("bad image size");

    // A picture needs little GPU memory: a smaller pool than the engine's
    // default spares software renderers gigabytes (the environment may say
    // otherwise).
    setenv("TARNIX_GPU_POOL_MIB", "256", 0);
    if (!glfwInit()) return fail("no display for an OpenGL context");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(width, height, "qrn-snapshot", nullptr, nullptr);
    if (!window) return fail("no OpenGL 4.5 core context");
    glfwMakeContextCurrent(window);
    // The engine's loader, shared through its re-exported entry points.
    glewExperimental = 1;
    glewInit();

    initEngine();
    registerCacheCallback(&countCacheEvent);
    const std::filesystem::path input(argv[1]);
    const int id = loadPointCloudFile(input.wstring().c_str());
    if (id < 0) return fail("cannot open the cloud");

    // Stored colours and finer detail than the default.
    setPointCloudProperties(id, 100, 2.0f, 5.0f, 1, false, 0, 0, 0, 0, 0, 0, false, false, 1000, 0.25f, 0.5f, 0, true,
                            0, 0, 0, 0);
    double box[6];
    getBoundingBox(id, box);
    const glm::dvec3 lo(box[0], box[1], box[2]), hi(box[3], box[4], box[5]);
    const glm::dvec3 centre = (lo + hi) * 0.5;
    const double radius = glm::length(hi - lo) * 0.5;
    const glm::dvec3 eye = centre + glm::normalize(glm::dvec3(-0.7, -1.4, 1.0)) * radius * 1.9;
    const glm::dmat4 view = glm::lookAt(eye, centre, glm::dvec3(0, 0, 1));
    const glm::dmat4 projection =
        glm::perspective(glm::radians(45.0), double(width) / height, radius * 0.01, radius * 10.0);
    const int viewport[4] = {0, 0, width, height};
    const float light[3] = {0.4f, 0.6f, -0.7f};
    setRenderCamera(0, glm::value_ptr(view), glm::value_ptr(projection), viewport, viewport, 1, light, false);

    // Frames until no node has entered or left the cache for a while.
    using Clock = std::chrono::steady_clock;
    auto quietSince = Clock::now();
    int seen = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        setCamera(0, glm::value_ptr(view), glm::value_ptr(projection), glm::value_ptr(eye), 1.0, width, true, false);
        render();
        glfwSwapBuffers(window);
        const int now = cacheEvents.load();
        if (now != seen) {
            seen = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::milliseconds(500)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const std::filesystem::path ppm = std::filesystem::path(argv[2]).replace_extension(".ppm");
    savePPMImage(ppm.wstring().c_str());
    render();
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const bool read = readPpm(ppm, w, h, rgb);
    std::filesystem::remove(ppm);
    if (!read) return fail("the screenshot could not be read back");
    if (!stbi_write_png(argv[2], w, h, 3, rgb.data(), w * 3)) return fail("cannot write the PNG");
    std::printf("%s: %d x %d, %d cache notifications\n", argv[2], w, h, seen);

    closePointCloud(id);
    shutdownEngine();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
