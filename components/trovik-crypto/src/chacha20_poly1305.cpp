/*
 * Seals and opens ChaCha20-Poly1305 messages in place through OpenSSL's EVP interface, with the
 * cipher fetched once and shared. Both directions start a context from the key and nonce, feed the
 * associated data before any message bytes, and then run the buffer through in pieces. Sealing
 * reads the tag after the final call, while opening sets the expected tag before it so that the
 * final call can check it. A failed check wipes the buffer and returns false; other OpenSSL
 * failures throw through require.
 */
#include "trovik/crypto/chacha20_poly1305.hpp"

#include <algorithm>
#include <climits>

#include "trovik/crypto/detail/openssl.hpp"

namespace trovik::crypto::chacha20_poly1305 {
namespace {

using detail::require;

// Lets a unique_ptr free the context on every way out, including when require throws midway.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every message costs more than sealing a
// short one.
const EVP_CIPHER* chacha20_poly1305() {
    // A function-local static is set up once, even when several threads call; a fetch that throws
    // leaves it unset, so a later call tries again.
    static const EVP_CIPHER* const cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (!fetched) detail::fail("OpenSSL offers no ChaCha20-Poly1305");
        return fetched;
    }();
    return cipher;
}

Ctx start(Key key, Nonce nonce, bool encrypt) {
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    require(EVP_CipherInit_ex2(ctx.get(), chacha20_poly1305(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr),
            "ChaCha20-Poly1305 did not start");
    return ctx;
}

// A null output marks the associated data, so an empty piece is never passed.
void absorb_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    detail::in_pieces(aad.size(), [&](std::size_t at, std::size_t length) {
        int written = 0;
        require(EVP_CipherUpdate(ctx, nullptr, &written, aad.data() + at, static_cast<int>(length)),
                "ChaCha20-Poly1305 refused the associated data");
    });
}

// Input and output are the same bytes, which a stream cipher allows; no piece exceeds kPiece, so
// the int cast cannot overflow.
void crypt_in_place(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> buffer) {
    detail::in_pieces(buffer.size(), [&](std::size_t at, std::size_t length) {
        int written = 0;
        require(EVP_CipherUpdate(ctx, buffer.data() + at, &written, buffer.data() + at, static_cast<int>(length)),
                "ChaCha20-Poly1305 failed");
    });
}

}  // namespace

Tag seal(Key key, Nonce nonce, std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer) {
    const Ctx ctx = start(key, nonce, true);
    absorb_aad(ctx.get(), aad);
    crypt_in_place(ctx.get(), buffer);
    // A stream cipher writes nothing on finishing, but the call still takes an output buffer, and
    // finishing is what makes the tag read next.
    std::uint8_t none[16];
    int written = 0;
    require(EVP_CipherFinal_ex(ctx.get(), none, &written), "ChaCha20-Poly1305 failed");
    Tag tag;
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()),
            "ChaCha20-Poly1305 gave no tag");
    return tag;
}

bool open(Key key, Nonce nonce, std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer,
          std::span<const std::uint8_t, kTagSize> tag) {
    const Ctx ctx = start(key, nonce, false);
    Tag expected;
    std::ranges::copy(tag, expected.begin());
    // The tag must be in place before the final call, which checks the computed tag against it.
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()), expected.data()),
            "ChaCha20-Poly1305 refused the tag");
    absorb_aad(ctx.get(), aad);
    crypt_in_place(ctx.get(), buffer);
    std::uint8_t none[16];
    int written = 0;
    // A failed final call is taken as a mismatch: the error queue is cleared and the already
    // decrypted buffer is wiped, so no unchecked plaintext is handed back.
    if (EVP_CipherFinal_ex(ctx.get(), none, &written) != 1) {
        ERR_clear_error();
        if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
        return false;
    }
    return true;
}

}  // namespace trovik::crypto::chacha20_poly1305
