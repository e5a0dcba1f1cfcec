// The edit history through the C interface.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "edit/History.h"
#include "platform/Text.h"

using namespace tarnix;

extern "C" {

TARNIX_API void startHistoryRecording(const wchar_t* folder, int mode)
{
    // Modes below history::kSelectionMode or above history::kDiskMode return at once, without
    // starting anything.
    if (mode < history::kSelectionMode || mode > history::kDiskMode) return;
    // A null folder is passed on as an empty string; any other folder is converted to UTF-8 first.
    guardedVoid([&] { history::start(folder ? platform::toUtf8(folder) : std::string(), mode); });
}

TARNIX_API int stopHistoryRecording(void)
{
    // Gives 1 when history::stop reports true, and 0 when it reports false or throws.
    return guarded(0, [] { return history::stop() ? 1 : 0; });
}

TARNIX_API void undo(void)
{
    guardedVoid([] { history::undo(); });
}

TARNIX_API void redo(void)
{
    guardedVoid([] { history::redo(); });
}

TARNIX_API void clearHistory(void)
{
    guardedVoid([] { history::clear(); });
}

} // extern "C"
