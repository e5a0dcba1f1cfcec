#pragma once
// Keeps exceptions from crossing the C interface: runs `body` and, when a
// standard exception escapes, writes its message to standard output and
// returns `failure` instead.
#include "platform/Log.h"

#include <exception>

namespace tarnix {

template <class R, class F>
R guarded(R failure, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        logFault("%s\n", e.what());
    } catch (...) {
        logFault("unknown error\n");
    }
    return failure;
}

template <class F>
void guardedVoid(F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        logFault("%s\n", e.what());
    } catch (...) {
        logFault("unknown error\n");
    }
}

} // namespace tarnix
