#pragma once
// Self-signed certificates for the TLS tests, made at test time by the openssl program.
#include <cstdlib>
#include <filesystem>
#include <string>

// NAME.pem and NAME-key.pem (P-256, unencrypted) in `folder`, for localhost and 127.0.0.1,
// valid for two days; false when openssl is missing or fails.
inline bool MakeTestCertificate(const std::filesystem::path& folder, const std::string& name) {
    const std::string command = "cd '" + folder.string() +
                                "' && openssl req -x509 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                                "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout '" +
                                name + "-key.pem' -out '" + name + ".pem' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
