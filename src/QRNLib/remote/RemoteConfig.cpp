/*
 * Reads the remote endpoints, client identifiers and HTTP read timeout from environment variables
 * on every call. When a variable is unset or empty, it falls back to a built-in default.
 */
#include "remote/RemoteConfig.h"

#include <cstdlib>

namespace tarnix::remote {

namespace {

std::string fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty string both give the fallback, so the environment
    // cannot force an empty value.
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

std::string apiBaseUrl() { return fromEnvironment("TARNIX_API_URL", "https://api.cirrupa.com"); }
std::string storageBaseUrl() { return fromEnvironment("TARNIX_STORAGE_URL", "https://storage.cirrupa.com"); }
std::string webOrigin() { return fromEnvironment("TARNIX_WEB_ORIGIN", "https://www.cirrupa.com"); }
std::string extraCaFile() { return fromEnvironment("TARNIX_CA_FILE", ""); }
std::string objectStoreDomain() { return fromEnvironment("TARNIX_OBJECT_STORE_DOMAIN", "amazonaws.com"); }
std::string aiBaseUrl() { return fromEnvironment("TARNIX_AI_URL", "https://generativelanguage.googleapis.com"); }
std::string aiApiKey() { return fromEnvironment("TARNIX_AI_KEY", ""); }

std::string clientIdentifier(int index)
{
    // Indices 0 and 5 are fixed and cannot be overridden. Indices 1 to 4 each read their own
    // variable, and any other index gives an empty string.
    switch (index) {
    case 0: return "CIRRUPA";
    case 1: return fromEnvironment("TARNIX_CLIENT_ID_1", "TARNIXHOST");
    case 2: return fromEnvironment("TARNIX_CLIENT_ID_2", "CADHOSTA");
    case 3: return fromEnvironment("TARNIX_CLIENT_ID_3", "CADHOSTB");
    case 4: return fromEnvironment("TARNIX_CLIENT_ID_4", "CADHOSTC");
    case 5: return "QRNVIEWER";
    default: return {};
    }
}

int readTimeoutMs()
{
    const std::string text = fromEnvironment("TARNIX_HTTP_TIMEOUT_MS", "5000");
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Rejects text with no digits, text with trailing characters ("5000ms" stops at 'm') and
    // values outside 1..600000, returning 5000 rather than a partial parse.
    if (end == text.c_str() || *end != '\0' || value < 1 || value > 600000) return 5000;
    return static_cast<int>(value);
}

} // namespace tarnix::remote
