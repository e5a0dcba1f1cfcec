/*
 * Builds request bodies for the generative-AI service from two JSON templates, sends them, and
 * pulls one string out of the answer. The builders fill each placeholder with text escaped as the
 * inside of a JSON string. askAi posts the body to the model path for its kind, buffers the answer
 * up to a size cap and checks the status. It then hands the answer to the matching extractor, and
 * both extractors walk the answer through firstPart. The extracted string reaches the caller's
 * buffer only after its size is checked against the caller's capacity and the bound for its kind.
 */
#include "remote/GenerativeAI.h"

#include "platform/Log.h"
#include "remote/HttpClient.h"
#include "remote/Json.h"
#include "remote/RemoteConfig.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>

namespace tarnix::remote {

namespace {

const char* const kAspectRatios[] = {"1:1", "4:3", "16:9", "3:4", "9:16"};
const char* const kImageSizes[] = {"1K", "2K", "4K"};

// The service can take minutes to draw an image.
constexpr int kAiReadTimeoutSeconds = 300;
// The answer body wraps the image's Base64 text in JSON with other members, so the cap leaves 16
// MiB above the largest image kept: 48 MiB plus 16 MiB gives 64 MiB, or 67108864 bytes.
constexpr size_t kMaxAnswerBody = kMaxImageAnswer + (size_t(16) << 20);

// Filled by cameraPathRequest; its response schema asks the model for JSON text with a frame count
// and frames of location, target, up vector and field of view.
const char* const kCameraPathTemplate =
    R"({"contents":[{"parts":[{"text":"Analyze the provided image and description. Generate a sequence of camera )"
    R"(frames that create a cinematic path. Description: <REQUEST_STRING_DATA>"},{"inlineData":{"mimeType":)"
    R"("image/png","data":"<BASE64_IMAGE_DATA>"}}]}],"generationConfig":{"thinkingConfig":{"thinkingLevel":)"
    R"("MEDIUM"},"responseMimeType":"application/json","responseSchema":{"type":"object","properties":{)"
    R"("totalFrames":{"type":"number"},"frames":{"type":"array","items":{"type":"object","properties":{)"
    R"("locX":{"type":"number"},"locY":{"type":"number"},"locZ":{"type":"number"},"tarX":{"type":"number"},)"
    R"("tarY":{"type":"number"},"tarZ":{"type":"number"},"upX":{"type":"number"},"upY":{"type":"number"},)"
    R"("upZ":{"type":"number"},"fov":{"type":"number"}},"required":["locX","locY","locZ","tarX","tarY","tarZ",)"
    R"("upX","upY","upZ","fov"]}}},"required":["totalFrames","frames"]}}})";

const char* const kImageTemplate =
    R"({"contents":[{"parts":[{"inline_data":{"mime_type":"image/png","data":"<BASE64_IMAGE_DATA>"}},)"
    R"({"text":"<REQUEST_STRING_DATA>"}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"],)"
    R"("imageConfig":{"aspectRatio":"<ASPECT_RATIO>","imageSize":"<IMAGE_RESOLUTION>"}}})";

// The text as the inside of a JSON string.
std::string escaped(std::string_view text)
{
    // picojson's serializer escapes quotes, backslashes and control characters and wraps a string
    // in quotes, which are cut off here: a"b serializes as "a\"b" and is returned as a\"b.
    std::string quoted = picojson::value(std::string(text)).serialize();
    return quoted.substr(1, quoted.size() - 2);
}

void replaceFirst(std::string& text, std::string_view placeholder, const std::string& value)
{
    const size_t at = text.find(placeholder);
    // Only the first occurrence is changed; a missing placeholder leaves the text as it is.
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// candidates[0].content.parts[0] of an answer, or null with `fault` set.
const picojson::object* firstPart(const std::string& body, picojson::value& document, std::string& fault)
{
    // The parsed tree lives in the caller's `document`, so the returned pointer into it stays
    // valid only while that document does.
    std::string error;
    if (!parseJson(body, document, error)) {
        fault = "the answer is not JSON (" + error + ")";
        return nullptr;
    }
    auto member = [](const picojson::value& value, const char* name) -> const picojson::value* {
        if (!value.is<picojson::object>()) return nullptr;
        const auto& object = value.get<picojson::object>();
        const auto found = object.find(name);
        return found == object.end() ? nullptr : &found->second;
    };
    auto first = [](const picojson::value* value) -> const picojson::value* {
        if (!value || !value->is<picojson::array>() || value->get<picojson::array>().empty()) return nullptr;
        return &value->get<picojson::array>().front();
    };
    // Each step yields null on a missing member, a value of the wrong type or an empty array, so
    // the single check below covers every broken shape.
    const picojson::value* candidate = first(member(document, "candidates"));
    const picojson::value* content = candidate ? member(*candidate, "content") : nullptr;
    const picojson::value* part = content ? first(member(*content, "parts")) : nullptr;
    if (!part || !part->is<picojson::object>()) {
        fault = "the answer holds no candidates[0].content.parts[0] object";
        return nullptr;
    }
    return &part->get<picojson::object>();
}

} // namespace

const char* aspectRatioName(int index)
{
    // Out-of-range indices are clamped rather than refused: -3 gives "1:1" and 7 gives "9:16".
    return kAspectRatios[std::clamp(index, 0, 4)];
}

const char* imageSizeName(int index)
{
    // Clamped the same way: 5 gives "4K".
    return kImageSizes[std::clamp(index, 0, 2)];
}

std::string cameraPathRequest(std::string_view image, std::string_view text)
{
    std::string body = kCameraPathTemplate;
    replaceFirst(body, "<BASE64_IMAGE_DATA>", escaped(image));
    replaceFirst(body, "<REQUEST_STRING_DATA>", escaped(text));
    return body;
}

std::string imageRequest(std::string_view image, std::string_view text, int aspectIndex, int sizeIndex)
{
    std::string body = kImageTemplate;
    replaceFirst(body, "<BASE64_IMAGE_DATA>", escaped(image));
    replaceFirst(body, "<REQUEST_STRING_DATA>", escaped(text));
    replaceFirst(body, "<ASPECT_RATIO>", aspectRatioName(aspectIndex));
    replaceFirst(body, "<IMAGE_RESOLUTION>", imageSizeName(sizeIndex));
    return body;
}

bool extractCameraPath(const std::string& body, std::string& out, std::string& fault)
{
    picojson::value document;
    const picojson::object* part = firstPart(body, document, fault);
    if (!part) return false;
    const auto text = part->find("text");
    // A text member of another JSON type, such as a number, is treated like a missing one.
    if (text == part->end() || !text->second.is<std::string>()) {
        fault = "the answer's first part holds no text";
        return false;
    }
    out = text->second.get<std::string>();
    return true;
}

bool extractImageData(const std::string& body, std::string& out, std::string& fault)
{
    picojson::value document;
    const picojson::object* part = firstPart(body, document, fault);
    if (!part) return false;
    // The image answer must hold an inlineData object whose data member is a string; any other
    // shape leaves data null.
    const auto inline_ = part->find("inlineData");
    const picojson::value* data = nullptr;
    if (inline_ != part->end() && inline_->second.is<picojson::object>()) {
        const auto& object = inline_->second.get<picojson::object>();
        if (const auto found = object.find("data"); found != object.end()) data = &found->second;
    }
    if (!data || !data->is<std::string>()) {
        fault = "the answer's first part holds no inline image data";
        return false;
    }
    out = data->get<std::string>();
    return true;
}

int askAi(AiRequest kind, const std::string& body, char* out, size_t capacity)
{
    const bool cameraPath = kind == AiRequest::CameraPath;
    const char* call = cameraPath ? "CameraPathAI" : "ProcessImageDataAI";
    const std::string key = aiApiKey();
    if (key.empty()) {
        logFault("%s: no API key for the generative-AI service (set TARNIX_AI_KEY).\n", call);
        return -1;
    }
    // A key holding a byte below 0x20 or DEL is refused before any connection, because it is sent
    // as a header value.
    for (const char c : key) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            logFault("%s: the API key in TARNIX_AI_KEY holds control characters.\n", call);
            return -1;
        }
    }
    auto client = makeClient(aiBaseUrl());
    // Replaces the configured read timeout that makeClient set with the longer one above.
    client->set_read_timeout(kAiReadTimeoutSeconds, 0);
    client->set_default_headers({{"x-goog-api-key", key}});

    httplib::Request request;
    request.method = "POST";
    request.path = cameraPath ? kCameraPathModelPath : kImageModelPath;
    request.set_header("Content-Type", "application/json");
    request.body = body;
    std::string answer;
    bool tooLarge = false;
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        // Written as a subtraction so it cannot overflow: answer.size() never passes
        // kMaxAnswerBody, so the difference never wraps. Returning false stops the download.
        if (size > kMaxAnswerBody - answer.size()) {
            tooLarge = true;
            return false;
        }
        answer.append(data, size);
        return true;
    };
    const httplib::Result result = client->send(request);
    // Checked before the result, because a download stopped by the receiver also leaves the result
    // an error.
    if (tooLarge) {
        logFault("%s: the answer is larger than %llu bytes.\n", call, static_cast<unsigned long long>(kMaxAnswerBody));
        return -1;
    }
    if (!result) {
        logLine("Result is nullptr\n");
        logFault("%s: no answer from %s (%s).\n", call, aiBaseUrl().c_str(), httplib::to_string(result.error()).c_str());
        return -1;
    }
    logLine("%d\n", result->status);
    if (cameraPath) logLine("%s\n", answer.c_str());
    if (result->status != 200) {
        logFault("%s: the service answered %d.\n", call, result->status);
        return -1;
    }
    std::string text, fault;
    if (!(cameraPath ? extractCameraPath(answer, text, fault) : extractImageData(answer, text, fault))) {
        logFault("%s: %s.\n", call, fault.c_str());
        return -1;
    }
    // The smaller bound applies: a 2 MiB capacity for a camera path still stops at 1 MiB. The
    // INT32_MAX test keeps the length representable in the returned int.
    const size_t bound = std::min(capacity, cameraPath ? kMaxCameraPathAnswer : kMaxImageAnswer);
    if (text.size() > bound || text.size() > static_cast<size_t>(INT32_MAX)) {
        logFault("%s: the answer of %llu bytes is larger than the %llu bytes it may fill.\n", call,
                 static_cast<unsigned long long>(text.size()), static_cast<unsigned long long>(bound));
        return -1;
    }
    if (!out) {
        logFault("%s: no buffer for the answer.\n", call);
        return -1;
    }
    std::memcpy(out, text.data(), text.size());
    return static_cast<int>(text.size());
}

} // namespace tarnix::remote
