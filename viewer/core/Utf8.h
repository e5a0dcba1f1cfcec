#pragma once
// UTF-8 text of the widgets to the wide strings the engine takes, and back.
#include <string>

namespace viewer {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

} // namespace viewer
