#pragma once
// HTTP basic authentication against bcrypt hashes, for `serve`'s pages. bcrypt is slow on
// purpose (tens of milliseconds at cost 10), so a pair once found right is remembered, as
// a salted SHA-256 of it, and a scrape every second costs one check in all.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class BASIC_AUTH {
public:
    // `users`: name -> bcrypt hash, checked to be bcrypt by whoever read them.
    explicit BASIC_AUTH(std::map<std::string, std::string> users);

    // Whether an Authorization header (null when the request has none) names a user and
    // that user's password. Safe to call from several threads.
    bool Allows(const char* authorization) const;

    // "NAME:PASSWORD" from "Basic BASE64"; false when the header is not of that form.
    static bool Decode(std::string_view authorization, std::string& name, std::string& password);

private:
    using DIGEST = std::array<unsigned char, 32>;
    bool Verified(const std::string& name, const std::string& password) const;
    bool Digest(const std::string& name, const std::string& password, DIGEST& digest) const;

    std::map<std::string, std::string> users;
    std::array<unsigned char, 16> salt{};
    mutable std::mutex mutex;
    mutable std::vector<DIGEST> passed; // at most kRemembered, then started again
};
