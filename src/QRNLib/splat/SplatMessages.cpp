/*
 * vsnprintf truncates into the stack buffer, and the flush makes each message appear at once even
 * when stdout is buffered.
 */
#include "splat/SplatMessages.h"

#include <cstdarg>
#include <cstdio>

namespace tarnix::spz {

void splatMessage(const char* format, ...)
{
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fputs(message, stdout);
    std::fflush(stdout);
}

} // namespace tarnix::spz
