// The generative-AI requests against a stand-in of the service with canned
// answers: the request bodies (escaped text, clamped choices), the answers
// of both shapes, and hostile answers that must give -1.
#include "TarnixEngine.h"
#include "remote/GenerativeAI.h"
#include "remote/Json.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using tarnix::remote::kCameraPathModelPath;
using tarnix::remote::kImageModelPath;

namespace {

// One handler serves both model paths. Under the mutex it counts each request, keeps its path,
// body, key and content type, and answers with the status and body the test last set.
class AiStandIn {
public:
    AiStandIn()
    {
        for (const char* path : {kCameraPathModelPath, kImageModelPath}) {
            server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++requests;
                lastPath = req.path;
                lastBody = req.body;
                lastKey = req.get_header_value("x-goog-api-key");
                lastType = req.get_header_value("Content-Type");
                res.status = status;
                res.set_content(answer, "application/json");
            });
        }
        // The server binds any free loopback port and listens on its own thread. The loop waits
        // until it runs, so that stop() in the destructor is not lost.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~AiStandIn()
    {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request's JSON, parsed.
    picojson::value lastRequest()
    {
        picojson::value document;
        std::string error;
        // A body that does not parse fails the test, and the value returned is whatever parseJson
        // left.
        EXPECT_TRUE(tarnix::remote::parseJson(lastBody, document, error)) << error;
        return document;
    }

    std::mutex mutex_;
    int requests = 0;
    int status = 200;
    std::string answer;
    std::string lastPath, lastBody, lastKey, lastType;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::string textAnswer(const std::string& text)
{
    // The text is serialized as a JSON string, so quotes and control characters in it come back
    // unchanged.
    return R"({"candidates":[{"content":{"parts":[{"text":)" + picojson::value(text).serialize() + "}]}}]}";
}

std::string imageAnswer(const std::string& data)
{
    return R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":)" +
           picojson::value(data).serialize() + "}}]}}]}";
}

// A member path through objects and first array elements.
const picojson::value& at(const picojson::value& value, std::initializer_list<const char*> path)
{
    const picojson::value* v = &value;
    for (const char* name : path) {
        // Path names starting with '0' or '1' select that array index; any other name selects an
        // object member. Both throw if the element is missing.
        if (name[0] == '0') v = &v->get<picojson::array>().at(0);
        else if (name[0] == '1') v = &v->get<picojson::array>().at(1);
        else v = &v->get<picojson::object>().at(name);
    }
    return *v;
}

// The AI base URL and key are set for each test. Only the key is removed afterwards. out starts as
// 64 '#' bytes, so any write to it shows.
class GenerativeAi : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARNIX_AI_URL", service.base().c_str(), 1);
        setenv("TARNIX_AI_KEY", "test-key-0123456789", 1);
        out.assign(64, '#');
    }
    void TearDown() override { unsetenv("TARNIX_AI_KEY"); }

    int cameraPath(const std::string& text)
    {
        return CameraPathAI(image.data(), static_cast<int>(image.size()), text.data(), static_cast<int>(text.size()),
                            out.data());
    }
    int processImage(const std::string& text, int aspect, int size)
    {
        return ProcessImageDataAI(image.data(), static_cast<int>(image.size()), text.data(),
                                  static_cast<int>(text.size()), out.data(), aspect, size);
    }

    AiStandIn service;
    // The image is sent as the inline data text exactly as given; tests compare against this
    // string.
    std::string image = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    std::vector<char> out;
};

} // namespace

TEST_F(GenerativeAi, CameraPathSendsTheEscapedTextAndReturnsTheModelsJson)
{
    const std::string path = R"({"totalFrames":2,"frames":[]})";
    service.answer = textAnswer(path);
    out.assign(tarnix::remote::kMaxCameraPathAnswer, '#');
    const std::string text = "fly \"low\"\nover the \\roof\t\x01 and back";
    // The result is the byte length of the model's text part, copied as it is.
    ASSERT_EQ(cameraPath(text), static_cast<int>(path.size()));
    EXPECT_EQ(std::string(out.data(), path.size()), path);
    EXPECT_EQ(out[path.size()], '#');  // no terminating zero
    EXPECT_EQ(service.lastPath, kCameraPathModelPath);
    EXPECT_EQ(service.lastKey, "test-key-0123456789");
    EXPECT_EQ(service.lastType, "application/json");
    const picojson::value request = service.lastRequest();
    // The description follows a fixed prompt. Quotes, a newline, a backslash, a tab and \x01 all
    // survive the JSON escaping, since the parsed request gives the same string back.
    EXPECT_EQ(at(request, {"contents", "0", "parts", "0", "text"}).get<std::string>(),
              "Analyze the provided image and description. Generate a sequence of camera frames that create a "
              "cinematic path. Description: " + text);
    EXPECT_EQ(at(request, {"contents", "0", "parts", "1", "inlineData", "data"}).get<std::string>(), image);
    EXPECT_EQ(at(request, {"contents", "0", "parts", "1", "inlineData", "mimeType"}).get<std::string>(), "image/png");
    EXPECT_EQ(at(request, {"generationConfig", "responseMimeType"}).get<std::string>(), "application/json");
    EXPECT_EQ(at(request, {"generationConfig", "responseSchema", "required", "1"}).get<std::string>(), "frames");
}

TEST_F(GenerativeAi, ImageChoicesAreClampedAndTheDataReturned)
{
    struct Case {
        int aspect, size;
        const char* ratio;
        const char* resolution;
    };
    // aspect is clamped to 0..4 and then mapped: 0 "1:1", 1 "4:3", 2 "16:9", 3 "3:4", 4 "9:16"; so
    // -3 gives "1:1" and 7 gives "9:16". size 0 or less gives "1K", 1 gives "2K", 2 or more gives
    // "4K".
    const Case cases[] = {{7, -1, "9:16", "1K"}, {-3, 5, "1:1", "4K"}, {2, 1, "16:9", "2K"}, {1, 0, "4:3", "1K"},
                          {3, 2, "3:4", "4K"}, {4, 9, "9:16", "4K"}};
    const std::string data = "QUJDRA==";
    service.answer = imageAnswer(data);
    out.assign(tarnix::remote::kMaxImageAnswer, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        ASSERT_EQ(processImage("make it \"night\"", c.aspect, c.size), static_cast<int>(data.size()));
        EXPECT_EQ(std::string(out.data(), data.size()), data);
        EXPECT_EQ(service.lastPath, kImageModelPath);
        const picojson::value request = service.lastRequest();
        EXPECT_EQ(at(request, {"generationConfig", "imageConfig", "aspectRatio"}).get<std::string>(), c.ratio);
        EXPECT_EQ(at(request, {"generationConfig", "imageConfig", "imageSize"}).get<std::string>(), c.resolution);
        EXPECT_EQ(at(request, {"generationConfig", "responseModalities", "1"}).get<std::string>(), "IMAGE");
        // Unlike the camera path request, the image part comes first here, under "inline_data",
        // and the text part comes second.
        EXPECT_EQ(at(request, {"contents", "0", "parts", "0", "inline_data", "data"}).get<std::string>(), image);
        EXPECT_EQ(at(request, {"contents", "0", "parts", "1", "text"}).get<std::string>(), "make it \"night\"");
    }
}

TEST_F(GenerativeAi, WithoutAKeyNothingIsSent)
{
    unsetenv("TARNIX_AI_KEY");
    service.answer = textAnswer("{}");
    EXPECT_EQ(cameraPath("x"), -1);
    EXPECT_EQ(processImage("x", 0, 0), -1);
    EXPECT_EQ(service.requests, 0);
}

TEST_F(GenerativeAi, HostileAnswersGiveMinusOne)
{
    // 70u << 20 is 73,400,320 bytes of text, for the huge-body case.
    const std::string bigText(70u << 20, 'x');
    const struct {
        const char* what;
        int status;
        std::string answer;
    } cases[] = {
        {"not JSON", 200, "{\"candidates\":"},
        {"an array", 200, "[1,2]"},
        {"no candidates", 200, "{}"},
        {"empty candidates", 200, R"({"candidates":[]})"},
        {"content not an object", 200, R"({"candidates":[{"content":7}]})"},
        {"parts not an array", 200, R"({"candidates":[{"content":{"parts":{"text":"a"}}}]})"},
        {"part not an object", 200, R"({"candidates":[{"content":{"parts":["a"]}}]})"},
        {"text and data of the wrong type", 200,
         R"({"candidates":[{"content":{"parts":[{"text":5,"inlineData":{"data":["a"]}}]}}]})"},
        {"an error status", 500, textAnswer("{}") },
        {"a huge body", 200, textAnswer(bigText)},
        {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.status = c.status;
        service.answer = c.answer;
        EXPECT_EQ(cameraPath("a"), -1);
        EXPECT_EQ(processImage("a", 0, 0), -1);
    }
    // No failing answer wrote a byte into out.
    EXPECT_EQ(out, std::vector<char>(64, '#'));
}

TEST_F(GenerativeAi, BufferVariantsRefuseAnswersThatDoNotFit)
{
    service.answer = textAnswer("0123456789");
    const std::string text = "t";
    // The 10-byte answer does not fit in 9 bytes, so the call gives -1 and writes nothing. With 10
    // bytes it fits exactly, and the byte after it stays '#'.
    EXPECT_EQ(CameraPathAIBuffer(image.data(), static_cast<int>(image.size()), text.data(), 1, out.data(), 9), -1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(CameraPathAIBuffer(image.data(), static_cast<int>(image.size()), text.data(), 1, out.data(), 10), 10);
    EXPECT_EQ(std::string(out.data(), 11), "0123456789#");
    service.answer = imageAnswer("QUJD");
    // The same bound applies to image data: the 4 bytes "QUJD" fail in 3 bytes and fit in 4.
    EXPECT_EQ(ProcessImageDataAIBuffer(image.data(), static_cast<int>(image.size()), text.data(), 1, out.data(), 3,
                                       0, 0),
              -1);
    EXPECT_EQ(ProcessImageDataAIBuffer(image.data(), static_cast<int>(image.size()), text.data(), 1, out.data(), 4,
                                       0, 0),
              4);
    // A null image or a negative size gives -1.
    EXPECT_EQ(CameraPathAI(nullptr, 5, text.data(), 1, out.data()), -1);
    EXPECT_EQ(CameraPathAI(image.data(), -1, text.data(), 1, out.data()), -1);
}

TEST_F(GenerativeAi, NoServiceGivesMinusOne)
{
    // Loopback port 1 is used as the service address, and both calls give -1.
    setenv("TARNIX_AI_URL", "http://127.0.0.1:1", 1);
    EXPECT_EQ(cameraPath("x"), -1);
    EXPECT_EQ(processImage("x", 0, 0), -1);
}
