/*
 * Builds httplib clients for a base URL, kept alive, with paths sent unencoded, redirects not
 * followed, and read and write timeouts taken from the configured milliseconds. With TLS support
 * compiled in, server certificates are verified. For https bases, a configured extra CA file is
 * added to a store that also holds the system's default certificate paths.
 */
#include "remote/HttpClient.h"

#include "platform/Log.h"
#include "remote/RemoteConfig.h"

#include <httplib.h>
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#  include <openssl/x509.h>
#  include <openssl/x509_vfy.h>
#endif

#include <stdexcept>

namespace tarnix::remote {

namespace {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// The system's trusted certificates and those of the extra CA file, in one
// store that the client's TLS context takes over.
void trustExtraCa(httplib::Client& client, const std::string& caFile)
{
    X509_STORE* store = X509_STORE_new();
    if (!store) return;
    X509_STORE_set_default_paths(store);
    if (X509_STORE_load_file(store, caFile.c_str()) != 1)
        logWarning("The CA file %s cannot be read; only the system's certificates are trusted.\n", caFile.c_str());
    client.set_ca_cert_store(store);
}
#endif

} // namespace

std::unique_ptr<httplib::Client> makeClient(const std::string& base)
{
    auto client = std::make_unique<httplib::Client>(base);
    if (!client->is_valid()) throw std::invalid_argument("cannot make an HTTP client for " + base);
    client->set_keep_alive(true);
    client->set_url_encode(false);
    client->set_follow_location(false);
    const int timeout = readTimeoutMs();
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
    client->set_read_timeout(timeout / 1000, (timeout % 1000) * 1000);
    client->set_write_timeout(timeout / 1000, (timeout % 1000) * 1000);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    client->enable_server_certificate_verification(true);
    if (const std::string caFile = extraCaFile(); !caFile.empty() && base.rfind("https://", 0) == 0)
        trustExtraCa(*client, caFile);
#endif
    return client;
}

} // namespace tarnix::remote
