#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <kivexport/Export.hpp>

// An MD5 accumulator that takes its input in pieces. The digest is handed
// back as the four 32-bit words of the MD5 result in order; word i is bytes
// 4i..4i+3 of the 16-byte digest read least significant byte first, so the
// words are the same on every machine. Not copyable; one object per thread.
class KIV_EXPORT hk_md5ChecksumRec {
public:
    using Value = std::array<std::uint32_t, 4>;

    hk_md5ChecksumRec();
    virtual ~hk_md5ChecksumRec();
    hk_md5ChecksumRec(const hk_md5ChecksumRec&) = delete;
    hk_md5ChecksumRec& operator=(const hk_md5ChecksumRec&) = delete;

    void addn(const unsigned char* data, unsigned long count);
    // The digest of everything added since construction or the last reset;
    // the accumulator then starts afresh.
    Value getValueAndReset();
    void reset();

    // The 16 digest bytes of a value, and their lower-case hex text.
    static std::array<unsigned char, 16> toBytes(const Value& value);
    static std::string toHex(const Value& value);

private:
    void* ctx_;  // EVP_MD_CTX*, kept opaque so callers need no OpenSSL header
};
