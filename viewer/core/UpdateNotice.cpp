/*
 * Fetches a short text from the update site through the engine, trims trailing white space, and
 * compares it with this program's version. Only a differing text made of dot-joined numbers
 * produces a notice message.
 */
#include "core/UpdateNotice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace viewer {

std::string updateSite()
{
    const char* value = std::getenv("TARNIX_UPDATE_SITE");
    // An unset variable falls back to the built-in site; a variable set to empty gives "", which
    // checkForUpdate treats as off.
    return value ? std::string(value) : std::string("https://www.mireth.com");
}

bool isVersionText(const std::string& text)
{
    // Numbers joined by single dots, as our own version is written.
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The first character is never a dot, given the test above, so text[i - 1] is in range.
        // "1..2" fails on the dot rule and "1.2a" fails on the digit rule.
        if (c == '.' ? text[i - 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

std::optional<std::string> updateMessage(const std::string& published, const std::string& own,
                                         const std::string& site)
{
    std::string trimmed = published;
    while (!trimmed.empty() && std::strchr(" \t\r\n\v\f", trimmed.back())) trimmed.pop_back();
    // The comparison happens after trimming, so a published text ending in "\r\n" still matches
    // our own version.
    if (trimmed.empty() || trimmed == own || !isVersionText(trimmed)) return std::nullopt;
    return "New version now available!\n\n" + trimmed + "\n\n" + site;
}

std::optional<std::string> checkForUpdate(EngineCalls& engine, const std::string& site, const std::string& own)
{
    if (site.empty()) return std::nullopt;
    char buffer[kVersionBuffer];
    int n = engine.getURLData(site, kVersionFilePath, buffer, kVersionBuffer);
    // A negative count is treated as nothing read, and a count too large is cut to the buffer
    // size.
    if (n < 0) n = 0;
    if (n > kVersionBuffer) n = kVersionBuffer;
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(n));
    // The text ends at the first NUL or after n bytes, because the buffer need not be terminated.
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : static_cast<size_t>(n);
    const std::string published(buffer, length);
    std::printf("%s\n", published.c_str());
    std::fflush(stdout);
    return updateMessage(published, own, site);
}

} // namespace viewer
