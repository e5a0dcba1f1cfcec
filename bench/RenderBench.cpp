// Drawing point clouds, in one run and one framebuffer size (1280 x 720):
//  - the frame time of render() with 2,000,000 points in view (opaque pass,
//    lighting off), against a bare glDrawArrays(GL_POINTS) of the same
//    points from a plain vertex buffer (target: at most 2.0 times);
//  - how long a freshly loaded 2,000,000-point view takes until every
//    visible node has its GPU pages, in frames and milliseconds.
// Each frame ends with glFinish, so the times include the GPU's work.
#include "BenchReport.h"
#include "GlHarness.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "render/FrameRenderer.h"
#include "render/VRAMPool.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <shared_mutex>
#include <sys/resource.h>

using namespace qrntest;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPoints = 2000000;
constexpr int kDepth = 5;  // 63 nodes

// A scanned terrain of 64 x 32 units: a binary tree split along x and y in
// turn, every node holding points on the height field inside its box.
TestCloud terrain()
{
    TestCloud cloud;
    cloud.version = 20;
    const double box[6] = {0, 0, 0, 64, 32, 16};
    std::copy(box, box + 6, cloud.box);
    const int nodes = (1 << (kDepth + 1)) - 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int remaining = kPoints;
    std::function<void(int, const double*)> add = [&](int level, const double* b) {
        const int axis = level % 2;  // 0: x, 1: y
        TestNode node;
        node.childFlags = static_cast<uint8_t>((level < kDepth ? 3 : 0) | (axis == 0 ? 4 : 8));
        const int count = cloud.nodes.size() + 1 == size_t(nodes) ? remaining : kPoints / nodes;
        remaining -= count;
        for (int i = 0; i < count; ++i) {
            const double x = b[0] + unit(rng) * (b[3] - b[0]), y = b[1] + unit(rng) * (b[4] - b[1]);
            const double z = 8 + 3 * std::sin(x / 5) * std::cos(y / 4) + unit(rng) * 0.05;
            TestPoint p;
            p.x = x - b[0];
            p.y = y - b[1];
            p.z = z - b[2];
            p.r = static_cast<uint8_t>(90 + 60 * std::sin(x / 7));
            p.g = static_cast<uint8_t>(140 + 40 * std::cos(y / 5));
            p.b = static_cast<uint8_t>(70 + z * 4);
            p.i = static_cast<uint8_t>(z * 10);
            p.c = 2;
            node.points.push_back(p);
        }
        cloud.nodes.push_back(std::move(node));
        if (level < kDepth) {
            double lower[6], upper[6];
            std::copy(b, b + 6, lower);
            std::copy(b, b + 6, upper);
            const double mid = (b[axis] + b[axis + 3]) / 2;
            lower[axis + 3] = mid;
            upper[axis] = mid;
            add(level + 1, lower);
            add(level + 1, upper);
        }
    };
    add(0, box);
    return cloud;
}

struct Scene {
    TempDir dir;
    int id = -1;
    View view;
    std::unique_ptr<HostFramebuffer> host;
    glm::dmat4 viewMatrix{1.0}, projection{1.0};
    double streamMs = 0, uploadMs = 0;
    int streamFrames = 0, uploadFrames = 0;

    Scene()
    {
        setenv(tarnix::VRAMPool::kCapVariable, "256", 0);
        if (!GlContext::shared().ok()) {
            std::fprintf(stderr, "no OpenGL context: %s\n", GlContext::shared().description().c_str());
            std::exit(1);
        }
        initEngine();
        view.width = kWidth;
        view.height = kHeight;
        view.eye = glm::dvec3(32, -14, 44);
        view.target = glm::dvec3(32, 16, 8);
        view.up = glm::dvec3(0, 0, 1);
        view.fovDegrees = 50;
        host = std::make_unique<HostFramebuffer>(kWidth, kHeight);
        viewMatrix = view.viewMatrix();
        projection = view.projection();
        const int viewport[4] = {0, 0, kWidth, kHeight};
        setRenderCamera(0, glm::value_ptr(viewMatrix), glm::value_ptr(projection), viewport, viewport, 0,
                        glm::value_ptr(view.light), false);
        drawFrame();  // the renderer's GL objects and pools, before any timing
        TestCloud cloud = terrain();
        const auto path = dir.file("terrain.qrn");
        writeFile(path, encodeQrn(cloud));
        id = loadPointCloudFile(path.wstring().c_str());
        setPointCloudProperties(id, 30, 2, 5, 1, false, 0, 0, 0, 0, 0, 0, false, false, 1000, 0.25f, 0.5f, 0, true, 0,
                                0, 0, 0);
        measureStreaming();
        // The same view freshly opened again, loaded before the first frame.
        closePointCloud(id);
        id = loadPointCloudFile(path.wstring().c_str());
        setPointCloudProperties(id, 30, 2, 5, 1, false, 0, 0, 0, 0, 0, 0, false, false, 1000, 0.25f, 0.5f, 0, true, 0,
                                0, 0, 0);
        measureUpload();
    }

    // Every node the pass kept: whether its records are loaded, and whether
    // they have their GPU pages.
    void census(bool& allLoaded, bool& allUploaded)
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        allLoaded = allUploaded = true;
        for (tarnix::QRNNode* node : e.find(id)->container->nodes) {
            if (!(node->windowMask.load() & 1) || node->pointCount == 0) continue;
            tarnix::NodeCacheState* state = node->existingCacheState();
            if (!state || !state->loaded.load()) {
                allLoaded = allUploaded = false;
                return;
            }
            std::lock_guard<std::mutex> guard(state->stateMutex);
            allUploaded = allUploaded && !state->pages.empty();
        }
    }

    // Streaming: from the camera change until every node the pass keeps has
    // its pages, drawing one frame after another as a host would.
    void measureStreaming()
    {
        const auto start = std::chrono::steady_clock::now();
        setCamera(0, glm::value_ptr(viewMatrix), glm::value_ptr(projection), glm::value_ptr(view.eye), 1.0, kWidth,
                  false, true);
        streamFrames = 0;
        for (;;) {
            bool loaded = false, uploaded = false;
            census(loaded, uploaded);
            if (loaded && uploaded && streamFrames > 0) break;
            drawFrame();
            ++streamFrames;
        }
        streamMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Upload alone: every node is loaded but none has pages yet; frames
    // (and their time) until all have them.
    void measureUpload()
    {
        setCamera(0, glm::value_ptr(viewMatrix), glm::value_ptr(projection), glm::value_ptr(view.eye), 1.0, kWidth,
                  true, true);
        tarnix::engine().writablePool.waitIdle();
        const auto start = std::chrono::steady_clock::now();
        uploadFrames = 0;
        for (;;) {
            bool loaded = false, uploaded = false;
            census(loaded, uploaded);
            if (uploaded) break;
            drawFrame();
            ++uploadFrames;
        }
        uploadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    void drawFrame()
    {
        const uint8_t clear[4] = {0, 0, 0, 255};
        host->clear(clear);
        host->bind();
        render();
        glFinish();
    }
};

// CPU seconds of the whole process so far (every thread, the GL
// driver's included): less disturbed by other work on the machine than
// the wall clock.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_RenderFrame(benchmark::State& state)
{
    Scene& s = scene();
    const double cpu = processCpuSeconds();
    for (auto _ : state) s.drawFrame();
    state.counters["cpu_ms"] = (processCpuSeconds() - cpu) * 1e3 / double(state.iterations());
    state.counters["points"] = double(tarnix::frameRenderer().lastFrame().pagesDrawn) * 1024;
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const char* kBareVertex = R"(#version 430
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
uniform mat4 mvp;
out vec4 vColour;
void main() { vColour = colour; gl_PointSize = 2.0; gl_Position = mvp * vec4(position, 1.0); }
)";
const char* kBareFragment = R"(#version 430
in vec4 vColour;
out vec4 result;
void main() { result = vColour; }
)";

// The same points as plain vertices (position and colour) drawn with one
// glDrawArrays(GL_POINTS) into a framebuffer of the same size.
void BM_BareDrawArrays(benchmark::State& state)
{
    Scene& s = scene();
    struct Vertex {
        float x, y, z;
        uint8_t rgba[4];
    };
    std::vector<Vertex> vertices;
    vertices.reserve(kPoints);
    const int nodes = getNodeCount(s.id);
    for (int n = 0; n < nodes; ++n) {
        const int count = getNodePointCount(s.id, n);
        std::vector<double> xyz(3 * size_t(count));
        std::vector<uint8_t> attributes(5 * size_t(count));
        getNodePoints(xyz.data(), attributes.data(), s.id, n, true);
        for (int i = 0; i < count; ++i)
            vertices.push_back({float(xyz[3 * i]), float(xyz[3 * i + 1]), float(xyz[3 * i + 2]),
                                {attributes[5 * i], attributes[5 * i + 1], attributes[5 * i + 2], 255}});
    }
    GLuint buffer = 0, array = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), 0);
    glCreateVertexArrays(1, &array);
    glVertexArrayVertexBuffer(array, 0, buffer, 0, sizeof(Vertex));
    glEnableVertexArrayAttrib(array, 0);
    glVertexArrayAttribFormat(array, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(array, 0, 0);
    glEnableVertexArrayAttrib(array, 1);
    glVertexArrayAttribFormat(array, 1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12);
    glVertexArrayAttribBinding(array, 1, 0);
    auto compile = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, kBareVertex), fs = compile(GL_FRAGMENT_SHADER, kBareFragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    const glm::mat4 mvp(s.view.projection() * s.view.viewMatrix());

    const float black[4] = {0, 0, 0, 1}, one = 1;
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        glClearNamedFramebufferfv(s.host->name(), GL_COLOR, 0, black);
        glClearNamedFramebufferfv(s.host->name(), GL_DEPTH, 0, &one);
        s.host->bind();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_PROGRAM_POINT_SIZE);
        glUseProgram(program);
        glUniformMatrix4fv(glGetUniformLocation(program, "mvp"), 1, GL_FALSE, glm::value_ptr(mvp));
        glBindVertexArray(array);
        glDrawArrays(GL_POINTS, 0, GLsizei(vertices.size()));
        glFinish();
    }
    state.counters["cpu_ms"] = (processCpuSeconds() - cpu) * 1e3 / double(state.iterations());
    state.counters["points"] = double(vertices.size());
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteVertexArrays(1, &array);
    glDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_BareDrawArrays)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    scene();  // the context, the cloud and its upload, before any timing
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const double frame = c.time("BM_RenderFrame/min_time:2.000"), bare = c.time("BM_BareDrawArrays/min_time:2.000");
    std::printf("\n== Figures (%d x %d, %s)\n", kWidth, kHeight, GlContext::shared().description().c_str());
    std::printf("render(), %d points in view (%.0f vertices with the pages' padding), opaque, lighting off: "
                "%.2f ms per frame\n",
                kPoints, c.counters["BM_RenderFrame/min_time:2.000/points"], frame * 1e3);
    std::printf("bare glDrawArrays(GL_POINTS) of the same points:         %.2f ms per frame\n", bare * 1e3);
    bench::printRatio("render / bare glDrawArrays", frame, bare, 2.0);
    const double frameCpu = c.counters["BM_RenderFrame/min_time:2.000/cpu_ms"];
    const double bareCpu = c.counters["BM_BareDrawArrays/min_time:2.000/cpu_ms"];
    std::printf("CPU time of the whole process per frame (all driver threads): render %.1f ms, bare %.1f ms\n",
                frameCpu, bareCpu);
    bench::printRatio("render / bare glDrawArrays, process CPU time", frameCpu, bareCpu, 2.0);
    std::printf("fresh 2,000,000-point view, every node loaded, until all have pages: %d frame(s), %.0f ms\n",
                scene().uploadFrames, scene().uploadMs);
    std::printf("the same view streamed from the camera change (decoding included): %d frame(s), %.0f ms\n",
                scene().streamFrames, scene().streamMs);
    return 0;
}
