/*
 * Computes a digest over one EVP context per Hasher: the constructor sets it up, Update feeds it,
 * and Finish closes it and writes the hex. The flag ok_ carries a failure of any step to the end,
 * so a caller need only look at what Finish returns.
 */
#include "pe/Digest.h"

#include <openssl/evp.h>

namespace pedigest {

namespace {

const EVP_MD* MethodOf(Algorithm algorithm) {
    switch (algorithm) {
    case Algorithm::Md5:
        return EVP_md5();
    case Algorithm::Sha1:
        return EVP_sha1();
    case Algorithm::Sha256:
        return EVP_sha256();
    }
    // Reached only by a value outside the enumeration; the null leaves the hasher not Ok().
    return nullptr;
}

} // namespace

void Hasher::Free::operator()(void* context) const {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

Hasher::Hasher(Algorithm algorithm) : context_(EVP_MD_CTX_new()) {
    const EVP_MD* method = MethodOf(algorithm);
    // Tested left to right, so EVP_DigestInit_ex gets neither a null context nor a null method.
    ok_ = context_ != nullptr && method != nullptr &&
          EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_.get()), method, nullptr) == 1;
}

Hasher::~Hasher() = default;
// The move empties the source's context_ but leaves its ok_ as it was, which is why Ok() tests
// both.
Hasher::Hasher(Hasher&& other) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

void Hasher::Update(std::span<const std::uint8_t> bytes) {
    // An empty piece, whose data() may be null, leaves the digest unchanged.
    if (Ok() && !bytes.empty()) {
        ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_.get()), bytes.data(),
                               bytes.size()) == 1;
    }
}

void Hasher::Update(std::string_view bytes) {
    Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> Hasher::Finish() {
    if (!Ok()) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok_ = false; // spent, whatever the final step gives
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_.get()), digest, &length) != 1) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3A gives "3a".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

std::optional<std::string> HexDigest(Algorithm algorithm, std::span<const std::uint8_t> bytes) {
    Hasher hasher(algorithm);
    hasher.Update(bytes);
    return hasher.Finish();
}

std::optional<std::string> HexDigest(Algorithm algorithm, std::string_view bytes) {
    Hasher hasher(algorithm);
    hasher.Update(bytes);
    return hasher.Finish();
}

} // namespace pedigest
