#pragma once
// The two requests to the generative-AI service (the "generateContent"
// method of its v1beta REST interface): a camera path through the scene as
// JSON text from a text model, and a new image from an image model. The
// engine builds each request from a fixed JSON template and hands back one
// string of the answer; what the string means is the host's business.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::remote {

// The largest answers handed back: a camera path of 1 MiB of JSON text and
// an image of 48 MiB of Base64 text. An answer body longer than the image
// bound plus 16 MiB is not read to its end.
constexpr size_t kMaxCameraPathAnswer = size_t(1) << 20;
constexpr size_t kMaxImageAnswer = size_t(48) << 20;

constexpr const char* kCameraPathModelPath = "/v1beta/models/gemini-3.1-flash-lite-preview:generateContent";
constexpr const char* kImageModelPath = "/v1beta/models/gemini-3-pro-image-preview:generateContent";

// The image request's choices; an index below the range counts as the
// first entry, one above it as the last.
const char* aspectRatioName(int index);  // "1:1", "4:3", "16:9", "3:4", "9:16"
const char* imageSizeName(int index);    // "1K", "2K", "4K"

// The request bodies, with image (Base64 text) and text placed as JSON
// strings: any text gives a valid request.
std::string cameraPathRequest(std::string_view image, std::string_view text);
std::string imageRequest(std::string_view image, std::string_view text, int aspectIndex, int sizeIndex);

// From an answer body: the first candidate's first part's "text" (camera
// path) or its "inlineData" member "data" (image). False, with `fault`
// set, when the body is not JSON or not of that shape.
bool extractCameraPath(const std::string& body, std::string& out, std::string& fault);
bool extractImageData(const std::string& body, std::string& out, std::string& fault);

enum class AiRequest { CameraPath, Image };

// Sends `body` to the model of `kind` and copies the extracted answer to
// out (not terminated) when it fits in capacity bytes. Returns its length,
// or -1 with a message: no API key configured, no answer, a status other
// than 200, an answer of another shape or one larger than capacity.
int askAi(AiRequest kind, const std::string& body, char* out, size_t capacity);

} // namespace tarnix::remote
