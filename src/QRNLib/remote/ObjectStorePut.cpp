/*
 * Uploads a buffer to a presigned URL with a single PUT, after checking the URL. The URL may hold
 * no blanks or control characters, must use http or https, and must have a host inside the
 * configured object-store domain. The domain test compares lowercased names and needs a dot before
 * any suffix match.
 */
#include "remote/ObjectStorePut.h"

#include "remote/HttpClient.h"
#include "remote/RemoteConfig.h"
#include "remote/Url.h"

#include <httplib.h>

#include <cctype>

namespace tarnix::remote {

namespace {

std::string lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool inObjectStoreDomain(const std::string& host, const std::string& domain)
{
    if (domain.empty() || host.empty()) return false;
    const std::string h = lowered(host);
    std::string d = lowered(domain);
    // A leading dot in the configured domain is dropped, so ".store.test" and "store.test" act
    // alike; a domain of only "." then matches nothing.
    if (d.front() == '.') d.erase(0, 1);
    if (d.empty()) return false;
    if (h == d) return true;
    // The dot test stops look-alike names: with domain store.test, a.store.test matches but
    // mystore.test does not.
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

int putObject(const std::string& url, const char* data, size_t length, std::string& fault)
{
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            fault = "the URL holds a blank or a control character";
            return 0;
        }
    }
    const UrlParts parts = splitUrl(url);
    if (parts.scheme != "http" && parts.scheme != "https") {
        fault = "the URL is not an http(s) URL";
        return 0;
    }
    const std::string domain = objectStoreDomain();
    if (!inObjectStoreDomain(parts.host, domain)) {
        fault = "the URL's host " + parts.host + " is not in the object store's domain " + domain;
        return 0;
    }
    // An empty path becomes "/", so the request line always has a target.
    const std::string path = urlPath(parts).empty() ? "/" : urlPath(parts);
    auto client = makeClient(urlBase(parts));
    // The body's last short segment is sent at once, not after the
    // server's delayed acknowledgement of the headers.
    client->set_tcp_nodelay(true);
    const httplib::Result result = client->Put(path, data, length, "");
    if (!result) {
        fault = "no answer: " + httplib::to_string(result.error());
        return 0;
    }
    return result->status;
}

} // namespace tarnix::remote
