#pragma once

// The one UTF-8 / UTF-16 / UTF-32 codec of the library. Well-formed text
// converts the same for every caller; what text that is not well-formed
// becomes is the caller's rule, one parameter for each direction.

#include <cstddef>
#include <string>

#include <kivexport/Export.hpp>

namespace intl {
namespace utf {

constexpr char32_t kReplacement = 0xFFFD;

// What UTF-8 bytes that form no well-formed sequence become.
enum class BadUtf8 {
    Fail,            // the call stops there and returns false
    ReplaceSubpart,  // one U+FFFD per maximal ill-formed subsequence
    ReplaceByte,     // one U+FFFD per byte
    Latin1Byte,      // each byte the Latin-1 character of its value
};

struct Utf8Input {
    BadUtf8 bad;
    // The 3-byte forms of U+D800..U+DFFF read as lone surrogates, not as
    // ill-formed bytes: the reverse of LoneSurrogate::Encode.
    bool acceptSurrogates;
};

// What a UTF-16 surrogate without its partner becomes.
enum class LoneSurrogate {
    Fail,     // the call stops there and returns false
    Replace,  // U+FFFD
    Encode,   // the surrogate's own value (in UTF-8 its 3-byte form), so it round-trips
};

// Each appends to out; on false, out holds the text before the failure.
KIV_EXPORT bool decodeUtf8(const char* s, std::size_t n, std::u16string& out, Utf8Input rule);
KIV_EXPORT bool encodeUtf8(const char16_t* s, std::size_t n, std::string& out, LoneSurrogate rule);
KIV_EXPORT bool decodeUtf16(const char16_t* s, std::size_t n, std::u32string& out, LoneSurrogate rule);
// Values past U+10FFFF and surrogate values become U+FFFD.
KIV_EXPORT void encodeUtf16(const char32_t* s, std::size_t n, std::u16string& out);

inline std::u16string utf8ToUtf16(const std::string& s, Utf8Input rule) {
    std::u16string out;
    decodeUtf8(s.data(), s.size(), out, rule);
    return out;
}
inline std::string utf16ToUtf8(const std::u16string& s, LoneSurrogate rule) {
    std::string out;
    encodeUtf8(s.data(), s.size(), out, rule);
    return out;
}

}  // namespace utf
}  // namespace intl
