#pragma once
// The splat readers and writers report on standard output with messages
// that carry their own prefix ("[SPZ ERROR] ..."); this writes one such
// printf-style message as it is (the caller ends it with a newline) and
// flushes it. Longer messages than 4096 bytes are cut.
#include "render/Log.h"

namespace tarnix::spz {

void splatMessage(const char* format, ...) TARNIX_PRINTF(1, 2);

} // namespace tarnix::spz
