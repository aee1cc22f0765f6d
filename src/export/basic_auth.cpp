/*
 * Decides whether a request's Authorization header carries a known name and its password. Allows
 * decodes the header, then looks for the pair's digest among those already accepted, and only on a
 * miss runs the slow bcrypt check; a pair that passes is added. The mutex guards that list alone,
 * so it is not held while bcrypt runs and other threads can go on. A wrong pair is never
 * remembered and takes the slow path each time.
 */
#include "export/basic_auth.h"

#include <cctype>
#include <crypt.h>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr std::size_t kRemembered = 64;
// Longer credentials are refused undecoded; bcrypt reads 72 bytes of a password anyway.
constexpr std::size_t kMaxEncoded = 1024;

// The whole output compared, whatever differs first, so the time says nothing of the hash.
bool SameHash(const char* computed, const std::string& stored) {
    return computed && std::strlen(computed) == stored.size() &&
           CRYPTO_memcmp(computed, stored.data(), stored.size()) == 0;
}

} // namespace

BASIC_AUTH::BASIC_AUTH(std::map<std::string, std::string> u) : users(std::move(u)) {
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        salt.fill(0); // the digests are then unsalted, still never the password itself
}

bool BASIC_AUTH::Decode(std::string_view authorization, std::string& name, std::string& password) {
    constexpr std::string_view kScheme = "basic ";
    if (authorization.size() <= kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i])
            return false;
    std::string_view encoded = authorization.substr(kScheme.size());
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    while (!encoded.empty() && encoded.back() == ' ')
        encoded.remove_suffix(1);
    if (encoded.empty() || encoded.size() > kMaxEncoded || encoded.size() % 4 != 0)
        return false;
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length < 0)
        return false;
    // The padding decodes to zero bytes that are no part of the text.
    std::size_t padding = 0;
    while (padding < 2 && encoded[encoded.size() - 1 - padding] == '=')
        ++padding;
    // Each four characters decode to three bytes, padding included: YTpiYw== gives 6, and 6 - 2
    // leaves the 4 of a:bc.
    decoded.resize(static_cast<std::size_t>(length) - padding);
    // The first colon splits, so a password may contain colons and a name may not.
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    name = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool BASIC_AUTH::Allows(const char* authorization) const {
    std::string name;
    std::string password;
    if (!authorization || !Decode(authorization, name, password))
        return false;
    DIGEST digest{};
    const bool digested = Digest(name, password, digest);
    if (digested) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const DIGEST& known : passed)
            if (CRYPTO_memcmp(known.data(), digest.data(), digest.size()) == 0)
                return true;
    }
    if (!Verified(name, password))
        return false;
    if (!digested)
        return true;
    std::lock_guard<std::mutex> lock(mutex);
    // When 64 are held the list starts over with this one; the dropped pairs each pay one bcrypt
    // check again at their next request.
    if (passed.size() >= kRemembered)
        passed.clear();
    passed.push_back(digest);
    return true;
}

bool BASIC_AUTH::Verified(const std::string& name, const std::string& password) const {
    // Needed by users.begin() below, which has no hash to lend when the map is empty.
    if (users.empty())
        return false;
    const auto user = users.find(name);
    // An unknown name costs a bcrypt check too, so that the time tells no names.
    const std::string& hash = user != users.end() ? user->second : users.begin()->second;
    const auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    const bool same = SameHash(computed, hash);
    // Only after SameHash, because `computed` points into this buffer.
    OPENSSL_cleanse(data.get(), sizeof *data);
    // crypt_rn reads the password up to its first zero byte, so one with more text behind such a
    // byte would match the shorter password.
    return same && user != users.end() && password.find('\0') == std::string::npos;
}

bool BASIC_AUTH::Digest(const std::string& name, const std::string& password,
                        DIGEST& digest) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The zero byte marks where the name ends: without it ab with c and a with bc would give the
    // same digest.
    const unsigned char separator = 0;
    unsigned int size = 0;
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(context, salt.data(), salt.size()) == 1 &&
        EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
        EVP_DigestUpdate(context, &separator, 1) == 1 &&
        EVP_DigestUpdate(context, password.data(), password.size()) == 1)
        EVP_DigestFinal_ex(context, digest.data(), &size);
    EVP_MD_CTX_free(context);
    // `size` is still 0 when a step failed, so the caller gets false and ignores the digest.
    return size == digest.size();
}
