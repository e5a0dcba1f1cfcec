#pragma once
// Engine diagnostics. Every line the engine prints goes through these
// functions: printf-style, formatted into a 4096-byte buffer (longer
// messages are cut) and flushed at once.
//
// logDebug, logWarning and logError write their prefix ("[DEBUG] ",
// "[WARNING] ", "[ERROR] ") and the message to standard output; logLine
// writes the message as it is (the caller ends it with a newline) and
// logFault does the same for a line that explains a failure; logFailure
// writes such a line on standard error.
//
// The environment variable TARNIX_LOG, read once at the first message,
// chooses what is printed: unset or "1" everything; "0" only what explains
// a failure (logError, logFault and logFailure); "none" nothing at all.
#if defined(__GNUC__)
#  define TARNIX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define TARNIX_PRINTF(f, a)
#endif

namespace tarnix {

void logDebug(const char* format, ...) TARNIX_PRINTF(1, 2);
void logWarning(const char* format, ...) TARNIX_PRINTF(1, 2);
void logError(const char* format, ...) TARNIX_PRINTF(1, 2);
void logLine(const char* format, ...) TARNIX_PRINTF(1, 2);
void logFault(const char* format, ...) TARNIX_PRINTF(1, 2);
void logFailure(const char* format, ...) TARNIX_PRINTF(1, 2);

enum class LogLevel { None, Failures, All };

// What TARNIX_LOG asks for.
LogLevel logLevel();

} // namespace tarnix
