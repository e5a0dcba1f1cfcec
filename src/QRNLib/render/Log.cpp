/*
 * Formats a printf-style message and writes it to standard output after a level prefix. One macro
 * stamps out the three level functions, and all of them share one writer.
 */
#include "render/Log.h"

#include <cstdarg>
#include <cstdio>

namespace tarnix {

namespace {
void emit(const char* prefix, const char* format, va_list args)
{
    char message[4096];
    // vsnprintf cuts anything past 4095 characters and always terminates the buffer.
    std::vsnprintf(message, sizeof message, format, args);
    std::fputs(prefix, stdout);
    std::fputs(message, stdout);
    std::fflush(stdout);
}
} // namespace

// Each variadic function must start its own va_list, so the macro writes the full body once per
// level.
#define TARNIX_DEFINE_LOG(name, prefix) \
    void name(const char* format, ...)  \
    {                                   \
        va_list args;                   \
        va_start(args, format);         \
        emit(prefix, format, args);     \
        va_end(args);                   \
    }

TARNIX_DEFINE_LOG(logDebug, "[DEBUG] ")
TARNIX_DEFINE_LOG(logWarning, "[WARNING] ")
TARNIX_DEFINE_LOG(logError, "[ERROR] ")

} // namespace tarnix
