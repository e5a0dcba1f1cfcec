#pragma once
// The start-up check for a newer published version: the site serves a
// one-line text at /downloads/software.ver; a text that differs from our
// own version (trailing white space aside) brings up a notice.
#include "core/EngineCalls.h"

#include <optional>
#include <string>

namespace viewer {

inline constexpr const char* kVersionFilePath = "/downloads/software.ver";
inline constexpr int kVersionBuffer = 112;

// The update site's base URL: TARNIX_UPDATE_SITE, or the maker's site when
// it is not set. Empty (set to "") switches the check off.
std::string updateSite();
// True for numbers joined by dots ("2026.3.9691.26847"): what the site
// publishes. An error page that a server answers with is not.
bool isVersionText(const std::string& text);
// The notice's message for a published text, or nothing when it names our
// version, is empty or is no version at all.
std::optional<std::string> updateMessage(const std::string& published, const std::string& ownVersion,
                                         const std::string& site);
// Fetches the published text through the engine, writes it and a line end
// to standard output, and returns the notice's message if one is due.
std::optional<std::string> checkForUpdate(EngineCalls& engine, const std::string& site,
                                          const std::string& ownVersion);

} // namespace viewer
