/*
 * Reads the YAML web configuration into a WEB_CONFIG and applies its TLS part to an OpenSSL
 * context. The reading functions throw FAULT with the place of the offending node, and
 * ReadWebConfig alone catches it and turns it into a "FILE:LINE: reason" text. The OpenSSL
 * functions return false with the reason instead, taking details from OpenSSL's error queue, so
 * SetUpTlsContext empties that queue first. ReadWebConfig ends by running SetUpTlsContext on a
 * throwaway context.
 */
#include "export/web_config.h"

#include <cctype>
#include <crypt.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <set>
#include <yaml-cpp/yaml.h>

namespace {

namespace fs = std::filesystem;

// A fault of the file, said at the node it is about.
struct FAULT {
    // Counted from 0 by yaml-cpp, and null for a node without a place; At handles both.
    YAML::Mark mark;
    std::string what;
};

// Being noreturn lets callers such as TlsVersion end on it without a return value.
[[noreturn]] void Fail(const YAML::Node& at, std::string what) {
    throw FAULT{at.Mark(), std::move(what)};
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A list, a mapping or an empty value is refused; `key` is only the wording for the message.
std::string Scalar(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar())
        Fail(node, key + " needs a single value");
    return node.Scalar();
}

// Keys the exporters' format knows that serve does not do; named so, not as unknown.
bool IsUnsupportedKey(const std::string& key) {
    // Looked up without regard to where the key stands, so a name here gets the same answer at the
    // top level and inside tls_server_config.
    static const std::set<std::string> kUnsupported = {"http_server_config",
                                                       "cert",
                                                       "key",
                                                       "cipher_suites",
                                                       "curve_preferences",
                                                       "client_allowed_sans",
                                                       "prefer_server_cipher_suites",
                                                       "client_ca"};
    return kUnsupported.count(key) != 0;
}

// Calls `take` with each KEY: VALUE of a mapping, refusing keys not in `known` and keys
// given twice.
template <typename TAKE>
void EachKey(const YAML::Node& map, const std::string& what, const std::set<std::string>& known,
             TAKE take) {
    // An empty file has a null root: nothing is set, and the configuration is valid with neither
    // TLS nor users.
    if (map.IsNull())
        return;
    if (!map.IsMap())
        Fail(map, what + " needs KEY: VALUE lines");
    std::set<std::string> seen;
    for (const auto& entry : map) {
        const std::string key = Scalar(entry.first, "a key");
        if (!known.count(key)) {
            if (IsUnsupportedKey(key))
                Fail(entry.first, Quoted(key) + " is not supported by serve");
            // The names come out in the set's alphabetical order, such as "basic_auth_users,
            // tls_server_config", not in the order the caller wrote them.
            std::string names;
            for (const std::string& name : known)
                names += (names.empty() ? "" : ", ") + name;
            Fail(entry.first,
                 "unknown key " + Quoted(key) + " in " + what + " (known: " + names + ")");
        }
        if (!seen.insert(key).second)
            Fail(entry.first, Quoted(key) + " is given twice");
        // Reported at the key, because an empty value may stand on no line.
        if (entry.second.IsNull())
            Fail(entry.first, Quoted(key) + " has no value");
        // Called in the order of the file, so `take` cannot count on another key having been seen;
        // checks across keys belong after EachKey returns.
        take(key, entry.second);
    }
}

// OpenSSL's constants rise with the version, so ReadTls can compare them with `<`, and none is 0,
// which is left to mean "not given".
int TlsVersion(const YAML::Node& node, const std::string& key) {
    const std::string name = Scalar(node, key);
    if (name == "TLS10")
        return TLS1_VERSION;
    if (name == "TLS11")
        return TLS1_1_VERSION;
    if (name == "TLS12")
        return TLS1_2_VERSION;
    if (name == "TLS13")
        return TLS1_3_VERSION;
    Fail(node, key + " " + Quoted(name) + " is none of TLS10, TLS11, TLS12, TLS13");
}

void ReadTls(const YAML::Node& map, const fs::path& folder, WEB_TLS& tls) {
    // Relative paths start at the configuration's folder: "a.pem" in /etc/web becomes
    // /etc/web/a.pem. An empty path stays empty, as joining it would give "/etc/web/" and slip
    // past the check for missing files below.
    auto file = [&](const YAML::Node& node, const std::string& key) {
        const fs::path path = Scalar(node, key);
        return (path.is_absolute() || path.empty() ? path : folder / path).string();
    };
    // The last else stands for max_version only because EachKey refuses names outside this list; a
    // key added here needs its own branch.
    EachKey(map, "tls_server_config",
            {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version",
             "max_version"},
            [&](const std::string& key, const YAML::Node& value) {
                if (key == "cert_file")
                    tls.cert_file = file(value, key);
                else if (key == "key_file")
                    tls.key_file = file(value, key);
                else if (key == "client_ca_file")
                    tls.client_ca_file = file(value, key);
                else if (key == "client_auth_type")
                    tls.client_auth_type = Scalar(value, key);
                else if (key == "min_version")
                    tls.min_version = TlsVersion(value, key);
                else
                    tls.max_version = TlsVersion(value, key);
            });
    if (tls.cert_file.empty() || tls.key_file.empty())
        Fail(map, "tls_server_config needs both cert_file and key_file");
    // The default is filled in before the comparison, so max_version TLS11 without a min_version
    // is refused. A max_version of 0 sets no upper bound.
    if (tls.min_version == 0)
        tls.min_version = TLS1_2_VERSION;
    if (tls.max_version != 0 && tls.max_version < tls.min_version)
        Fail(map, "max_version is below min_version");
}

// $2?$CC$ and 53 characters of salt and hash, the cost CC from 04 to 31.
bool IsBcrypt(const std::string& hash) {
    // The length is tested before single characters are read, so a short text is refused without
    // reading past its end.
    const std::string kind = hash.substr(0, 4);
    if ((kind != "$2y$" && kind != "$2b$" && kind != "$2a$") || hash.size() != 60 ||
        hash[6] != '$' || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
        !std::isdigit(static_cast<unsigned char>(hash[5])))
        return false;
    // The digits "10" give 1 * 10 + 0 = 10. Doing it by hand is enough because both are known to
    // be digits.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    // The crypt library has the last word on whether it accepts the salt and method.
    return cost >= 4 && cost <= 31 && crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

// Does not go through EachKey, since the names are free and there is no list of known ones.
// Messages name the user but do not repeat the hash.
void ReadUsers(const YAML::Node& map, std::map<std::string, std::string>& users) {
    if (map.IsNull())
        return;
    if (!map.IsMap())
        Fail(map, "basic_auth_users needs NAME: BCRYPT-HASH lines");
    for (const auto& entry : map) {
        const std::string name = Scalar(entry.first, "a user name");
        // Basic authentication sends NAME:PASSWORD and splits at the first colon, so a name
        // holding one could not be matched.
        if (name.empty() || name.find(':') != std::string::npos)
            Fail(entry.first, "a user name needs to be given and may not hold \":\"");
        if (entry.second.IsNull())
            Fail(entry.first, "user " + Quoted(name) + " has no hash");
        const std::string hash = Scalar(entry.second, "the hash of " + Quoted(name));
        if (!IsBcrypt(hash))
            Fail(entry.second, "the hash of user " + Quoted(name) +
                                   " is not bcrypt ($2y$, $2b$ or $2a$, 60 characters, as "
                                   "htpasswd -nbBC 10 makes it)");
        if (!users.emplace(name, hash).second)
            Fail(entry.first, "user " + Quoted(name) + " is given twice");
    }
}

bool ReadText(const std::string& file_name, std::string& text, std::string& error) {
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        error = file_name + ": cannot be read";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        error = file_name + ": cannot be read";
        return false;
    }
    // A file of exactly kWebConfigMaxBytes still passes.
    if (text.size() > kWebConfigMaxBytes) {
        error = file_name + ": longer than " + std::to_string(kWebConfigMaxBytes) + " bytes";
        return false;
    }
    return true;
}

// The latest error is looked at, not removed, so KeyMismatch and this can both read it. The result
// starts with a space, ready to append to a message, and is empty when the queue is.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? std::string(" (") + reason + ")" : "";
}

// OpenSSL refuses a key of another certificate as it loads it.
bool KeyMismatch() {
    // An empty queue gives reason 0, which equals neither constant, so this is also false when
    // nothing failed.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    return reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH;
}

// Tried ahead of OpenSSL so that a missing file or a lack of permission is told apart from a file
// with the wrong content.
bool Readable(const std::string& key, const std::string& file_name, std::string& error) {
    if (std::FILE* file = std::fopen(file_name.c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    error = key + " " + Quoted(file_name) + " cannot be read";
    return false;
}

// An encrypted key would otherwise ask for its passphrase on the terminal.
extern "C" int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// For the client_auth_types that take any certificate without checking it.
extern "C" int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// The type sets two things: whether a certificate must be given (the "Require" types) and whether
// it is checked against the CA file (the "Verify" types). RequireAnyClientCert, for example,
// insists on a certificate but accepts whichever comes.
bool SetClientAuth(SSL_CTX* context, const WEB_TLS& tls, std::string& error) {
    const std::string& type = tls.client_auth_type;
    const bool verifies = type == "VerifyClientCertIfGiven" || type == "RequireAndVerifyClientCert";
    if (!verifies && type != "NoClientCert" && type != "RequestClientCert" &&
        type != "RequireAnyClientCert") {
        error = "client_auth_type " + Quoted(type) +
                " is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                "VerifyClientCertIfGiven, RequireAndVerifyClientCert";
        return false;
    }
    // A CA file and a verifying type have to come together. Verifying without a file gives true !=
    // false, a file without verifying gives false != true, and both are refused.
    if (verifies != !tls.client_ca_file.empty()) {
        error = verifies ? "client_auth_type " + type + " needs a client_ca_file"
                         : "client_ca_file needs client_auth_type VerifyClientCertIfGiven or "
                           "RequireAndVerifyClientCert";
        return false;
    }
    if (verifies) {
        if (!Readable("client_ca_file", tls.client_ca_file, error))
            return false;
        // The file is loaded twice for two uses: the names are sent to clients as the authorities
        // accepted, while the verify locations are what certificates are checked against.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(tls.client_ca_file.c_str());
        if (!names ||
            SSL_CTX_load_verify_locations(context, tls.client_ca_file.c_str(), nullptr) != 1) {
            // Still ours to free on this path; a null list is allowed.
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            error = "client_ca_file " + Quoted(tls.client_ca_file) + " holds no PEM certificate" +
                    OpenSslReason();
            return false;
        }
        // The context takes over `names` here, so they must not be freed afterwards.
        SSL_CTX_set_client_CA_list(context, names);
    }
    // rfind from position 0 tests for the prefix: RequireAnyClientCert matches, RequestClientCert
    // does not and may go without a certificate.
    const int required = type.rfind("Require", 0) == 0 ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0;
    if (type == "NoClientCert")
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    else
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | required,
                           verifies ? nullptr : AcceptAnyCertificate);
    // Sessions resumed by a client need it once a certificate may be asked for.
    static const unsigned char kSessionContext[] = "vexaro-cli serve";
    // The length leaves out the string's closing zero byte.
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    return true;
}

// "FILE:LINE: ", or "FILE: " for a node that stands on no line (an empty value).
std::string At(const std::string& file_name, const YAML::Mark& mark) {
    return file_name + (mark.is_null() ? "" : ":" + std::to_string(mark.line + 1)) + ": ";
}

} // namespace

// The certificate goes in before the key, because OpenSSL compares a key with the certificate
// already loaded. A false return can leave the context partly set up, so the caller should discard
// it.
bool SetUpTlsContext(void* ssl_context, const WEB_TLS& tls, std::string& error) {
    SSL_CTX* context = static_cast<SSL_CTX*>(ssl_context);
    // An error left by earlier work on this thread would otherwise be read by KeyMismatch or
    // OpenSslReason as one of ours.
    ERR_clear_error();
    if (!Readable("cert_file", tls.cert_file, error) || !Readable("key_file", tls.key_file, error))
        return false;
    // Must be set before the key is loaded. It returns -1, so an encrypted key fails to load and
    // is reported below as not being an unencrypted one.
    SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
    if (SSL_CTX_use_certificate_chain_file(context, tls.cert_file.c_str()) != 1) {
        error =
            "cert_file " + Quoted(tls.cert_file) + " holds no PEM certificate" + OpenSslReason();
        return false;
    }
    // A load that failed only because the key belongs to another certificate passes on to the next
    // check, which has the fitting message.
    if (SSL_CTX_use_PrivateKey_file(context, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1 &&
        !KeyMismatch()) {
        error = "key_file " + Quoted(tls.key_file) + " holds no unencrypted PEM private key" +
                OpenSslReason();
        return false;
    }
    if (KeyMismatch() || SSL_CTX_check_private_key(context) != 1) {
        error = "key_file " + Quoted(tls.key_file) + " does not match cert_file " +
                Quoted(tls.cert_file);
        return false;
    }
    // A max_version of 0 means the highest version the library supports.
    if (SSL_CTX_set_min_proto_version(context, tls.min_version) != 1 ||
        SSL_CTX_set_max_proto_version(context, tls.max_version) != 1) {
        error = "the TLS versions asked for are not available" + OpenSslReason();
        return false;
    }
    return SetClientAuth(context, tls, error);
}

// `config` is cleared first and filled while reading, so after a false return it may hold part of
// the file and should not be used.
bool ReadWebConfig(const std::string& file_name, WEB_CONFIG& config, std::string& error) {
    config = WEB_CONFIG{};
    std::string text;
    if (!ReadText(file_name, text, error))
        return false;
    // For a bare file name the folder is empty, and relative paths then stay relative to the
    // working directory.
    const fs::path folder = fs::path(file_name).parent_path();
    try {
        const YAML::Node root = YAML::Load(text);
        EachKey(root, "the web configuration", {"tls_server_config", "basic_auth_users"},
                [&](const std::string& key, const YAML::Node& value) {
                    if (key == "basic_auth_users")
                        return ReadUsers(value, config.users);
                    config.tls = true;
                    ReadTls(value, folder, config.tls_server);
                });
    } catch (const FAULT& fault) {
        error = At(file_name, fault.mark) + fault.what;
        return false;
    } catch (const YAML::Exception& failure) {
        error = At(file_name, failure.mark) + "not YAML: " + failure.msg;
        return false;
    }
    if (!config.tls)
        return true;
    // Tried once now, so that a fault is said at start and not at the first scrape.
    const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> trial(SSL_CTX_new(TLS_server_method()),
                                                             SSL_CTX_free);
    // A null `trial` stops before SetUpTlsContext, so `error` has no reason yet and the fixed text
    // is used. The trial context is freed on return either way; only the file names and settings
    // in `config` are kept.
    if (!trial || !SetUpTlsContext(trial.get(), config.tls_server, error)) {
        error = file_name + ": " + (trial ? error : "OpenSSL cannot make a TLS context");
        return false;
    }
    return true;
}
