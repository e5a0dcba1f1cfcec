#pragma once
// EngineCalls bound to TarnixEngine's exported functions.
#include "core/EngineCalls.h"

namespace viewer {

EngineCalls& tarnixEngine();

} // namespace viewer
