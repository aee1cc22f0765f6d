#pragma once
// The web configuration of `serve --web-config FILE`, in the YAML form exporters share:
//   tls_server_config: {cert_file, key_file, client_auth_type, client_ca_file,
//                       min_version, max_version}
//   basic_auth_users: {NAME: BCRYPT-HASH, ...}
// Relative file names are taken from the configuration file's folder. Read at start.
#include <map>
#include <string>

// What OpenSSL is told; the version numbers are OpenSSL's (TLS1_2_VERSION...), 0 for none.
struct WEB_TLS {
    std::string cert_file; // PEM, the chain after the certificate itself
    std::string key_file;  // PEM, unencrypted
    std::string client_ca_file;
    std::string client_auth_type = "NoClientCert";
    int min_version = 0; // set when read: TLS 1.2 unless given
    int max_version = 0;
};

struct WEB_CONFIG {
    bool tls = false;
    WEB_TLS tls_server;
    std::map<std::string, std::string> users; // name -> bcrypt hash ($2y$, $2b$, $2a$)
};

// Bounds on what is read: a longer file is refused before it is parsed.
constexpr std::size_t kWebConfigMaxBytes = 1u << 20;

// False with "FILE: what is wrong" (or "FILE:LINE: ...") in `error`: a file that cannot be
// read or is not YAML, an unknown or misplaced key, a missing cert_file or key_file, a
// certificate, key or CA file that OpenSSL cannot use, a key that does not match the
// certificate, an unknown client_auth_type or TLS version, a hash that is not bcrypt.
bool ReadWebConfig(const std::string& file_name, WEB_CONFIG& config, std::string& error);

// Sets an OpenSSL SSL_CTX (passed untyped so that callers need no OpenSSL headers) up
// as `tls` says: certificate chain, key, client verification, versions. False with the
// reason in `error`.
bool SetUpTlsContext(void* ssl_context, const WEB_TLS& tls, std::string& error);
