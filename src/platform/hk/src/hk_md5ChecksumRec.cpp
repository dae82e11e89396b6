/*
 * Computes MD5 digests over OpenSSL's EVP interface. One context lives as long as the object and
 * is initialised again after each digest, so input may be added at once for the next one. OpenSSL
 * failures surface as exceptions.
 */
#include <hk/hk_md5ChecksumRec.hpp>

#include <stdexcept>

#include <openssl/evp.h>

namespace {

EVP_MD_CTX* ctxOf(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Also works on a context in use, discarding what was added so far; reset relies on that.
void start(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) throw std::runtime_error("hk:MD5InitFailed");
}

}  // namespace

hk_md5ChecksumRec::hk_md5ChecksumRec() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here.
    try {
        start(ctxOf(ctx_));
    } catch (...) {
        EVP_MD_CTX_free(ctxOf(ctx_));
        throw;
    }
}

hk_md5ChecksumRec::~hk_md5ChecksumRec() { EVP_MD_CTX_free(ctxOf(ctx_)); }

void hk_md5ChecksumRec::addn(const unsigned char* data, unsigned long count) {
    // Allows a null data pointer with an empty piece.
    if (count == 0) return;
    if (EVP_DigestUpdate(ctxOf(ctx_), data, count) != 1) throw std::runtime_error("hk:MD5UpdateFailed");
}

hk_md5ChecksumRec::Value hk_md5ChecksumRec::getValueAndReset() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctxOf(ctx_), digest, &length) != 1 || length != 16)
        throw std::runtime_error("hk:MD5FinalFailed");
    start(ctxOf(ctx_));
    Value v{};
    for (int i = 0; i < 4; ++i) {
        // Bytes 01 02 03 04 become the word 0x04030201.
        v[i] = static_cast<std::uint32_t>(digest[4 * i]) | static_cast<std::uint32_t>(digest[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(digest[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(digest[4 * i + 3]) << 24;
    }
    return v;
}

void hk_md5ChecksumRec::reset() { start(ctxOf(ctx_)); }

// Undoes that packing: byte 5 is word 1 shifted right by 8.
std::array<unsigned char, 16> hk_md5ChecksumRec::toBytes(const Value& value) {
    std::array<unsigned char, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(value[i / 4] >> (8 * (i % 4)));
    return out;
}

std::string hk_md5ChecksumRec::toHex(const Value& value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : toBytes(value)) {
        // The high half comes first, so 0x3A gives "3a".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}
