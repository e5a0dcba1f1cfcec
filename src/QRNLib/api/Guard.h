#pragma once
// Keeps exceptions from crossing the C interface: runs `body` and, when a
// standard exception escapes, writes its message to standard output and
// returns `failure` instead.
#include <exception>
#include <iostream>

namespace tarnix {

template <class R, class F>
R guarded(R failure, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::flush;
    } catch (...) {
        std::cout << "unknown error" << std::flush;
    }
    return failure;
}

template <class F>
void guardedVoid(F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::flush;
    } catch (...) {
        std::cout << "unknown error" << std::flush;
    }
}

} // namespace tarnix
