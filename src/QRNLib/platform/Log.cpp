/*
 * Prints prefixed, formatted messages to stdout or stderr, filtered by a level read once from
 * TARNIX_LOG: unset or unknown values show everything, "0" only failures, and "none" nothing. Each
 * log function comes from one macro that forwards its variadic arguments to a shared emitter.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnix {

LogLevel logLevel()
{
    static const LogLevel level = [] {
        const char* value = std::getenv("TARNIX_LOG");
        if (!value) return LogLevel::All;
        if (std::strcmp(value, "0") == 0) return LogLevel::Failures;
        if (std::strcmp(value, "none") == 0) return LogLevel::None;
        return LogLevel::All;
    }();
    return level;
}

namespace {
void emit(LogLevel needed, std::FILE* stream, const char* prefix, const char* format, va_list args)
{
    // A message is dropped when the configured level orders below the level the message needs.
    if (logLevel() < needed)
        return;
    char message[4096];
    // A longer message is truncated to fit the 4096-byte buffer, terminator included.
    std::vsnprintf(message, sizeof message, format, args);
    std::fputs(prefix, stream);
    std::fputs(message, stream);
    // Flushing after each message makes the output appear at once rather than waiting in the
    // buffer.
    std::fflush(stream);
}
} // namespace

#define TARNIX_DEFINE_LOG(name, needed, stream, prefix) \
    void name(const char* format, ...)                  \
    {                                                   \
        va_list args;                                   \
        va_start(args, format);                         \
        emit(needed, stream, prefix, format, args);     \
        va_end(args);                                   \
    }

// Only logFailure writes to stderr; logError and logFault go to stdout but, like logFailure, still
// print under a "0" setting.
TARNIX_DEFINE_LOG(logDebug, LogLevel::All, stdout, "[DEBUG] ")
TARNIX_DEFINE_LOG(logWarning, LogLevel::All, stdout, "[WARNING] ")
TARNIX_DEFINE_LOG(logError, LogLevel::Failures, stdout, "[ERROR] ")
TARNIX_DEFINE_LOG(logLine, LogLevel::All, stdout, "")
TARNIX_DEFINE_LOG(logFault, LogLevel::Failures, stdout, "")
TARNIX_DEFINE_LOG(logFailure, LogLevel::Failures, stderr, "")

} // namespace tarnix
