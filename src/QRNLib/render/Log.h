#pragma once
// Diagnostics: printf-style lines on standard output with a fixed prefix,
// formatted into a 4096-byte buffer (longer messages are cut) and flushed.
#if defined(__GNUC__)
#  define TARNIX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define TARNIX_PRINTF(f, a)
#endif

namespace tarnix {

void logDebug(const char* format, ...) TARNIX_PRINTF(1, 2);
void logWarning(const char* format, ...) TARNIX_PRINTF(1, 2);
void logError(const char* format, ...) TARNIX_PRINTF(1, 2);

} // namespace tarnix
