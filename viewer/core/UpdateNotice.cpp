#include "core/UpdateNotice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace viewer {

std::string updateSite()
{
    const char* value = std::getenv("TARNIX_UPDATE_SITE");
    return value ? std::string(value) : std::string("https://www.mireth.com");
}

std::optional<std::string> updateMessage(const std::string& published, const std::string& own,
                                         const std::string& site)
{
    std::string trimmed = published;
    while (!trimmed.empty() && std::strchr(" \t\r\n\v\f", trimmed.back())) trimmed.pop_back();
    if (trimmed.empty() || trimmed == own) return std::nullopt;
    return "New version now available!\n\n" + trimmed + "\n\n" + site;
}

std::optional<std::string> checkForUpdate(EngineCalls& engine, const std::string& site, const std::string& own)
{
    if (site.empty()) return std::nullopt;
    char buffer[kVersionBuffer];
    int n = engine.getURLData(site, kVersionFilePath, buffer, kVersionBuffer);
    if (n < 0) n = 0;
    if (n > kVersionBuffer) n = kVersionBuffer;
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(n));
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : static_cast<size_t>(n);
    const std::string published(buffer, length);
    std::printf("%s\n", published.c_str());
    std::fflush(stdout);
    return updateMessage(published, own, site);
}

} // namespace viewer
