#pragma once
// Where the remote sources and the cloud service client connect, read from
// environment variables each time a client is made (so a host, or a test,
// may set them before its first remote call). Defaults are listed in the
// README table "Diagnostics and environment variables".
#include <string>

namespace tarnix::remote {

// TARNIX_API_URL: base URL of the cloud service's API host.
std::string apiBaseUrl();
// TARNIX_STORAGE_URL: base URL of the service's object storage host.
std::string storageBaseUrl();
// TARNIX_WEB_ORIGIN: the service's web site, sent as "Origin" to storage.
std::string webOrigin();
// The client identifier sent with a login: index 0 "CIRRUPA", 5
// "QRNVIEWER", 1 to 4 from TARNIX_CLIENT_ID_1 .. TARNIX_CLIENT_ID_4. Empty
// for an index outside 0..5.
std::string clientIdentifier(int index);
// TARNIX_CA_FILE: a PEM file of certificates trusted besides the system's
// store; empty when unset.
std::string extraCaFile();
// TARNIX_HTTP_TIMEOUT_MS: read timeout of the pooled clients in
// milliseconds (default 5000, the HTTP library's own).
int readTimeoutMs();
// TARNIX_OBJECT_STORE_DOMAIN: the domain suffix of the object store that
// presigned upload URLs point at; a URL whose host does not end with it is
// not sent a part.
std::string objectStoreDomain();
// TARNIX_AI_URL: base URL of the generative-AI service.
std::string aiBaseUrl();
// TARNIX_AI_KEY: the API key sent to the generative-AI service; empty when
// unset (the AI calls then fail).
std::string aiApiKey();

} // namespace tarnix::remote
