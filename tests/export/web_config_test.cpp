// The web configuration as exporters' users write it, and each fault serve must refuse at
// start, named with the file. Certificates and keys are made by the openssl program.
#include "export/web_config.h"

#include "../controller/temp_folder.h"
#include "test_certificate.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// alice's password is "secret" (htpasswd -nbBC 4 alice secret).
const std::string kAliceHash = "$2y$04$CrRKTgfyiDslzEtqorXM/.coKPlJgx18Fhz9g0rQ9kus.kaMkhvXO";

// One folder serves the whole suite, since making keys and certificates means running openssl
// several times. In it are two unrelated certificates with their keys, "cert" and "other", an
// encrypted copy of cert's key, and a junk file. The tests only add or replace web.yml beside
// them, so a new test must leave the shared files as they are.
class WebConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TEMP_FOLDER;
        // Encrypts cert-key.pem under the password "x" into locked-key.pem: the same key as a
        // valid one, so that only the encryption can be its fault.
        const std::string lock = "cd '" + folder->path.string() +
                                 "' && openssl pkey -in cert-key.pem -aes256 -passout pass:x "
                                 "-out locked-key.pem >/dev/null 2>&1";
        // The order matters: the lock command reads cert-key.pem, which the first call makes. The
        // && chain stops at the first failure and leaves "made" false, and SetUp then skips the
        // tests.
        made = MakeTestCertificate(folder->path, "cert") &&
               MakeTestCertificate(folder->path, "other") && std::system(lock.c_str()) == 0;
        // Readable but not PEM, which tells "holds no PEM certificate" apart from "cannot be
        // read". The temporary stream closes at the end of the statement, so the text is on disk
        // before a test starts.
        std::ofstream(folder->path / "junk.pem") << "not a certificate\n";
    }
    // The pointer is cleared because the statics outlive the suite: a repeated run in one process
    // passes through SetUpTestSuite again and makes a new folder.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // A skip in SetUp keeps the test body from running, so a machine without openssl reports
    // skipped tests and not failures. This holds for the tests that need no certificate too.
    void SetUp() override {
        if (!made)
            GTEST_SKIP() << "the openssl program could not make a test certificate "
                            "(scripts/setup.sh installs Debian's openssl)";
    }

    // Each call overwrites the same web.yml, so a path returned earlier then names the new text.
    // Read the file before writing the next one.
    static fs::path Write(const std::string& text) {
        const fs::path file = folder->path / "web.yml";
        std::ofstream(file) << text;
        return file;
    }

    // Static because SetUpTestSuite runs once, before any test object exists, while gtest makes a
    // new WebConfig object for each test.
    static TEMP_FOLDER* folder;
    static bool made;
};

TEMP_FOLDER* WebConfig::folder = nullptr;
bool WebConfig::made = false;

// The certificate and the CA are given as bare names and the key as an absolute path. The bare
// names must come back joined to the folder of web.yml, the absolute one unchanged.
TEST_F(WebConfig, ReadsTlsAndUsersWithFilesBesideTheConfiguration) {
    const fs::path file = Write("tls_server_config:\n"
                                "  cert_file: cert.pem\n"
                                "  key_file: " +
                                (folder->path / "cert-key.pem").string() +
                                "\n"
                                "  client_auth_type: RequireAndVerifyClientCert\n"
                                "  client_ca_file: other.pem\n"
                                "  min_version: TLS13\n"
                                "basic_auth_users:\n"
                                "  alice: " +
                                kAliceHash + "\n  bob: '$2b$" + kAliceHash.substr(4) + "'\n");
    // bob's hash is alice's with its first four characters, "$2y$", replaced by "$2b$", and stands
    // in single quotes where hers is plain. So both bcrypt prefixes and both ways of writing the
    // value have to be accepted.
    WEB_CONFIG config;
    std::string error;
    ASSERT_TRUE(ReadWebConfig(file.string(), config, error)) << error;
    EXPECT_TRUE(config.tls);
    EXPECT_EQ(config.tls_server.cert_file, (folder->path / "cert.pem").string());
    EXPECT_EQ(config.tls_server.key_file, (folder->path / "cert-key.pem").string());
    EXPECT_EQ(config.tls_server.client_ca_file, (folder->path / "other.pem").string());
    EXPECT_EQ(config.tls_server.client_auth_type, "RequireAndVerifyClientCert");
    EXPECT_EQ(config.tls_server.min_version, 0x0304); // TLS 1.3
    EXPECT_EQ(config.users.size(), 2u);
    EXPECT_EQ(config.users.at("alice"), kAliceHash);
}

// A file of comments alone holds no YAML mapping, yet it is valid and means neither TLS nor
// passwords. Compare the "not a mapping" row below, where a list is refused.
TEST_F(WebConfig, AnEmptyFileAsksForNothing) {
    WEB_CONFIG config;
    std::string error;
    ASSERT_TRUE(ReadWebConfig(Write("# nothing yet\n").string(), config, error)) << error;
    EXPECT_FALSE(config.tls);
    EXPECT_TRUE(config.users.empty());
}

TEST_F(WebConfig, FaultsNameTheFileAndTheReason) {
    const std::string tls = "tls_server_config:\n  cert_file: cert.pem\n";
    struct CASE {
        const char* name;
        std::string text;
        std::string error; // after "FILE"
    };
    const CASE cases[] = {
        {"not YAML", "tls_server_config: [\n", ":2: not YAML"},
        {"nesting past the parser's bound", std::string(100000, '['), ":1: not YAML"},
        {"not a mapping", "- cert_file\n", ":1: the web configuration needs KEY: VALUE lines"},
        {"an unknown key", "basic_auth_user:\n  a: b\n",
         ":1: unknown key \"basic_auth_user\" in the web configuration (known: "
         "basic_auth_users, tls_server_config)"},
        {"a key serve does not do", "http_server_config:\n  http2: false\n",
         ":1: \"http_server_config\" is not supported by serve"},
        {"an unknown TLS key", tls + "  key_file: cert-key.pem\n  certfile: x\n",
         ":4: unknown key \"certfile\" in tls_server_config"},
        {"a TLS key twice", tls + "  key_file: cert-key.pem\n  cert_file: cert.pem\n",
         ":4: \"cert_file\" is given twice"},
        {"no key file", tls, ":2: tls_server_config needs both cert_file and key_file"},
        {"a missing certificate",
         "tls_server_config:\n  cert_file: gone.pem\n  key_file: cert-key.pem\n",
         ": cert_file \"" + (folder->path / "gone.pem").string() + "\" cannot be read"},
        {"a missing key", tls + "  key_file: gone.pem\n",
         ": key_file \"" + (folder->path / "gone.pem").string() + "\" cannot be read"},
        {"a file that is no certificate",
         "tls_server_config:\n  cert_file: junk.pem\n  key_file: cert-key.pem\n",
         ": cert_file \"" + (folder->path / "junk.pem").string() + "\" holds no PEM certificate"},
        {"a key of another certificate", tls + "  key_file: other-key.pem\n",
         ": key_file \"" + (folder->path / "other-key.pem").string() +
             "\" does not match cert_file \"" + (folder->path / "cert.pem").string() + "\""},
        {"an encrypted key", tls + "  key_file: locked-key.pem\n",
         ": key_file \"" + (folder->path / "locked-key.pem").string() +
             "\" holds no unencrypted PEM private key"},
        {"an unknown client_auth_type", tls + "  key_file: cert-key.pem\n  client_auth_type: Any\n",
         ": client_auth_type \"Any\" is none of NoClientCert, RequestClientCert"},
        {"verification without a CA",
         tls + "  key_file: cert-key.pem\n  client_auth_type: RequireAndVerifyClientCert\n",
         ": client_auth_type RequireAndVerifyClientCert needs a client_ca_file"},
        {"a CA that nothing verifies with",
         tls + "  key_file: cert-key.pem\n  client_ca_file: cert.pem\n",
         ": client_ca_file needs client_auth_type VerifyClientCertIfGiven or"},
        {"a CA file that is no certificate",
         tls + "  key_file: cert-key.pem\n  client_auth_type: VerifyClientCertIfGiven\n"
               "  client_ca_file: junk.pem\n",
         ": client_ca_file \"" + (folder->path / "junk.pem").string() +
             "\" holds no PEM certificate"},
        {"an unknown TLS version", tls + "  key_file: cert-key.pem\n  min_version: TLS14\n",
         ":4: min_version \"TLS14\" is none of TLS10, TLS11, TLS12, TLS13"},
        {"versions the wrong way round",
         tls + "  key_file: cert-key.pem\n  min_version: TLS13\n  max_version: TLS12\n",
         ":2: max_version is below min_version"},
        {"users not a mapping", "basic_auth_users: alice\n",
         ":1: basic_auth_users needs NAME: BCRYPT-HASH lines"},
        {"an MD5 hash as htpasswd makes it by default",
         "basic_auth_users:\n  alice: $apr1$Jw1sJ8wW$2QW7yfiQj9ErUMR8nMwMy/\n",
         ":2: the hash of user \"alice\" is not bcrypt"},
        {"a SHA-512 crypt hash",
         "basic_auth_users:\n  alice: $6$salt$" + std::string(86, 'a') + "\n",
         ":2: the hash of user \"alice\" is not bcrypt"},
        {"a password in the clear", "basic_auth_users:\n  alice: secret\n",
         ":2: the hash of user \"alice\" is not bcrypt"},
        {"a cut bcrypt hash", "basic_auth_users:\n  alice: " + kAliceHash.substr(0, 59) + "\n",
         ":2: the hash of user \"alice\" is not bcrypt"},
        {"a bcrypt hash of a cost out of range",
         "basic_auth_users:\n  alice: $2y$99$" + kAliceHash.substr(7) + "\n",
         ":2: the hash of user \"alice\" is not bcrypt"},
        {"a user with no hash", "basic_auth_users:\n  alice:\n", ":2: user \"alice\" has no hash"},
        {"a TLS key with no value", tls + "  key_file:\n", ":3: \"key_file\" has no value"},
        {"a user name with a colon", "basic_auth_users:\n  'a:b': " + kAliceHash + "\n",
         ":2: a user name needs to be given and may not hold \":\""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Write(c.text);
        // Made anew for each row, so neither a setting nor a message left by the row before can
        // make this one pass.
        WEB_CONFIG config;
        std::string error;
        EXPECT_FALSE(ReadWebConfig(file.string(), config, error));
        // rfind with position 0 can match only at the very start, so this reads "begins with the
        // file's path".
        EXPECT_EQ(error.rfind(file.string(), 0), 0u) << error;
        // A row may give just the beginning of its message: the client_auth_type row stops in the
        // middle of the list of known values.
        EXPECT_NE(error.find(file.string() + c.error), std::string::npos) << error;
    }
}

TEST_F(WebConfig, AFileThatCannotBeReadOrIsTooLong) {
    WEB_CONFIG config;
    std::string error;
    // Never written, so opening it fails. Here and below the whole message is compared, not a part
    // of it.
    const std::string missing = (folder->path / "missing.yml").string();
    EXPECT_FALSE(ReadWebConfig(missing, config, error));
    EXPECT_EQ(error, missing + ": cannot be read");
    // The text is 2 + kWebConfigMaxBytes + 1 bytes, three over the bound. It is one long YAML
    // comment, which would be valid if shorter, so the length is the only possible fault.
    const fs::path file = Write("# " + std::string(kWebConfigMaxBytes, 'x') + "\n");
    // "error" still holds the message of the first call; the comparison below also shows that it
    // is replaced and not added to.
    EXPECT_FALSE(ReadWebConfig(file.string(), config, error));
    EXPECT_EQ(error, file.string() + ": longer than 1048576 bytes");
}

} // namespace
