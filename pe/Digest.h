// MD5, SHA-1 and SHA-256 of bytes given in pieces, through OpenSSL's
// libcrypto (its EVP interface), as lower-case hexadecimal text. The one
// place of the program that talks to OpenSSL: the rich header's hash, the
// imphash and the whole-file hashes all come through here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pedigest {

enum class Algorithm : std::uint8_t { Md5, Sha1, Sha256 };

// One digest, fed piece by piece. A digest OpenSSL refuses to set up (MD5
// where the configuration allows FIPS algorithms only, an allocation that
// fails) is not usable: Ok() tells, and Finish() gives nothing.
class Hasher {
public:
    explicit Hasher(Algorithm algorithm);
    ~Hasher();
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // Whether every step so far succeeded.
    bool Ok() const { return context_ != nullptr && ok_; }

    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::string_view bytes);

    // The digest of everything given, in lower-case hex; nothing when a
    // step failed. The hasher is spent afterwards.
    std::optional<std::string> Finish();

private:
    struct Free {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, Free> context_; // an EVP_MD_CTX
    bool ok_ = false;
};

// The digest of bytes held whole, in lower-case hex; nothing when OpenSSL
// cannot make it.
std::optional<std::string> HexDigest(Algorithm algorithm, std::span<const std::uint8_t> bytes);
std::optional<std::string> HexDigest(Algorithm algorithm, std::string_view bytes);

} // namespace pedigest
