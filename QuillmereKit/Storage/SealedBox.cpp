/*
 * Encrypts and decrypts short records in memory with OpenSSL's EVP interface. Both functions check
 * sizes first, then drive a cipher context through the same steps: choose the cipher, set the
 * nonce length, load key and nonce, feed the associated data, run the text, finish. They share no
 * state, so calls are independent. A failed step returns an empty optional without saying which
 * step it was.
 */
#include "QuillmereKit/Storage/SealedBox.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace qm::SealedBox {

namespace {

struct CipherContext {
    // Allocation can give null, so both functions test ctx before using it. Copying is deleted
    // because two owners would free one context twice.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// OpenSSL counts in int; records stay far below, but nothing larger is ever passed.
bool fitsInt(std::string_view text) { return text.size() <= std::size_t(INT_MAX); }

} // namespace

std::optional<std::string> seal(std::string_view key, std::string_view plaintext, std::string_view associatedData)
{
    if (key.size() != keyBytes || !fitsInt(plaintext) || !fitsInt(associatedData))
        return std::nullopt;
    // The whole box is allocated once and filled in place. A 5-byte plaintext gives 33 bytes:
    // nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to 32.
    std::string box(overheadBytes + plaintext.size(), '\0');
    unsigned char* nonce = bytesOf(box);
    unsigned char* out = nonce + nonceBytes;
    if (RAND_bytes(nonce, int(nonceBytes)) != 1)
        return std::nullopt;
    CipherContext cipher;
    int length = 0;
    // The nonce length has to be set before the nonce is loaded, hence two init calls. A null
    // output pointer marks the input as associated data: authenticated, but not stored in the box.
    if (!cipher.ctx || EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonceBytes), nullptr) != 1
        || EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, bytesOf(key), nonce) != 1
        || EVP_EncryptUpdate(cipher.ctx, nullptr, &length, bytesOf(associatedData), int(associatedData.size())) != 1)
        return std::nullopt;
    int produced = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(cipher.ctx, out, &length, bytesOf(plaintext), int(plaintext.size())) != 1)
            return std::nullopt;
        produced = length;
    }
    if (EVP_EncryptFinal_ex(cipher.ctx, out + produced, &length) != 1)
        return std::nullopt;
    produced += length;
    // GCM has a tag to give only after the final call, and it goes directly behind the ciphertext.
    if (std::size_t(produced) != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, int(tagBytes), out + produced) != 1)
        return std::nullopt;
    return box;
}

std::optional<std::string> open(std::string_view key, std::string_view box, std::string_view associatedData)
{
    if (key.size() != keyBytes || box.size() < overheadBytes || !fitsInt(box) || !fitsInt(associatedData))
        return std::nullopt;
    const std::string_view nonce = box.substr(0, nonceBytes);
    // For a 33-byte box this takes 33 - 28 = 5 bytes from offset 12. A 28-byte box holds an empty
    // plaintext.
    const std::string_view ciphertext = box.substr(nonceBytes, box.size() - overheadBytes);
    std::string tag(box.substr(box.size() - tagBytes));
    std::string plaintext(ciphertext.size(), '\0');
    CipherContext cipher;
    int length = 0;
    if (!cipher.ctx || EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonceBytes), nullptr) != 1
        || EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1
        || EVP_DecryptUpdate(cipher.ctx, nullptr, &length, bytesOf(associatedData), int(associatedData.size())) != 1)
        return std::nullopt;
    int produced = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(cipher.ctx, bytesOf(plaintext), &length, bytesOf(ciphertext), int(ciphertext.size())) != 1)
            return std::nullopt;
        produced = length;
    }
    // The expected tag must be set before the final call, which compares it. Until that succeeds
    // the decrypted bytes are unverified, so they are returned only afterwards.
    if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, int(tagBytes), tag.data()) != 1
        || EVP_DecryptFinal_ex(cipher.ctx, bytesOf(plaintext) + produced, &length) != 1)
        return std::nullopt;
    return plaintext;
}

} // namespace qm::SealedBox
