// The generative-AI requests: a camera path and a new image from an image
// of the current view and the user's text.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "platform/Log.h"
#include "remote/GenerativeAI.h"

#include <climits>
#include <string_view>

using namespace tarnix;
using namespace tarnix::remote;

namespace {

// Null pointers with a length, and negative lengths, are refused.
bool validInput(const char* call, const char* image, int imageLength, const char* text, int textLength)
{
    // A null pointer passes when its length is zero, so an empty image or empty text is accepted.
    // Only a negative length, or a null pointer with a positive length, is refused. For example,
    // image = null with imageLength = 0 passes, and image = null with imageLength = 5 fails.
    if (imageLength < 0 || textLength < 0 || (!image && imageLength > 0) || (!text && textLength > 0)) {
        logFault("%s: the image or the text is missing or has a negative length.\n", call);
        return false;
    }
    return true;
}

std::string_view view(const char* data, int length)
{
    // A length of zero or less gives an empty view without reading `data`, so a null pointer with
    // length 0 never reaches the string_view constructor.
    return length > 0 ? std::string_view(data, static_cast<size_t>(length)) : std::string_view();
}

int cameraPath(const char* image, int imageLength, const char* text, int textLength, char* out, size_t capacity)
{
    // Input is checked before the guard, so refused input logs a fault and returns -1 without
    // building a request; -1 is also guarded's fallback value.
    if (!validInput("CameraPathAI", image, imageLength, text, textLength)) return -1;
    return guarded(-1, [&] {
        return askAi(AiRequest::CameraPath, cameraPathRequest(view(image, imageLength), view(text, textLength)), out,
                     capacity);
    });
}

int processImage(const char* image, int imageLength, const char* text, int textLength, char* out, size_t capacity,
                 int aspectIndex, int sizeIndex)
{
    // aspectIndex and sizeIndex go into imageRequest unchecked.
    if (!validInput("ProcessImageDataAI", image, imageLength, text, textLength)) return -1;
    return guarded(-1, [&] {
        return askAi(AiRequest::Image,
                     imageRequest(view(image, imageLength), view(text, textLength), aspectIndex, sizeIndex), out,
                     capacity);
    });
}

} // namespace

extern "C" {

TARNIX_API int CameraPathAI(const char* image, int imageLength, const char* text, int textLength, char* out)
{
    // Without a capacity argument, `out` is taken to hold kMaxCameraPathAnswer bytes.
    return cameraPath(image, imageLength, text, textLength, out, kMaxCameraPathAnswer);
}

TARNIX_API int CameraPathAIBuffer(const char* image, int imageLength, const char* text, int textLength, char* out,
                                  int outCapacity)
{
    // A negative capacity is refused before the cast to size_t, where -1 would turn into a huge
    // capacity.
    if (outCapacity < 0) return -1;
    return cameraPath(image, imageLength, text, textLength, out, static_cast<size_t>(outCapacity));
}

TARNIX_API int ProcessImageDataAI(const char* image, int imageLength, const char* text, int textLength, char* out,
                                  int aspectIndex, int sizeIndex)
{
    // Without a capacity argument, `out` is taken to hold kMaxImageAnswer bytes.
    return processImage(image, imageLength, text, textLength, out, kMaxImageAnswer, aspectIndex, sizeIndex);
}

TARNIX_API int ProcessImageDataAIBuffer(const char* image, int imageLength, const char* text, int textLength,
                                        char* out, int outCapacity, int aspectIndex, int sizeIndex)
{
    if (outCapacity < 0) return -1;
    return processImage(image, imageLength, text, textLength, out, static_cast<size_t>(outCapacity), aspectIndex,
                        sizeIndex);
}

} // extern "C"
