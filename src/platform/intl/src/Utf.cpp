/*
 * Converts between the UTF forms and the single-byte encodings, one code point at a time. Readers
 * turn input units into a code point and apply the caller's rule to bad input; putUtf16 and
 * putUtf8 then write it without checking, so bad values must be dealt with before they get there.
 * Output is appended, and no state is kept between calls, so a sequence split over two calls is
 * not joined.
 */
#include <intl/Utf.hpp>

#include <algorithm>
#include <cctype>

#include "Encodings.hpp"

#include <intl/IntlException.hpp>

namespace intl {

// The base is initialised first, so it reads id before the member moves from it.
IntlException::IntlException(std::string id, const std::string& detail)
    : std::runtime_error(id + ": " + detail), id_(std::move(id)) {}

namespace utf {

namespace {

void putUtf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction are split ten and ten: U+1F600 gives 0xF600, then
        // 0x3D and 0x200, so the units are D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Surrogate values are not refused: U+D800 comes out as ED A0 80, which LoneSurrogate::Encode
// relies on.
void putUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads one code point of UTF-16 at s[i]; false for a lone surrogate,
// which then takes one unit.
bool nextUtf16(const char16_t* s, std::size_t n, std::size_t& i, char32_t& cp) {
    char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        return true;
    }
    // A high surrogate counts only with a low one right after it. Otherwise just the first unit is
    // consumed, so in D83D 0041 the letter is still read on its own.
    if (u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i++] - 0xDC00);
        return true;
    }
    return false;
}

// What the rule makes of the lone surrogate unit; false when it fails.
bool loneSurrogate(LoneSurrogate rule, char16_t unit, char32_t& cp) {
    switch (rule) {
        case LoneSurrogate::Fail:
            return false;
        case LoneSurrogate::Replace:
            cp = kReplacement;
            return true;
        case LoneSurrogate::Encode:
            cp = unit;
            return true;
    }
    return false;
}

// Hands each code point of the UTF-16 text to put; false when the rule
// fails on a lone surrogate.
template <class Put>
bool eachCodePoint(const char16_t* s, std::size_t n, LoneSurrogate rule, Put put) {
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        // nextUtf16 has already moved past the bad unit, hence s[i - 1]. When it fails it leaves
        // cp unset, and loneSurrogate must fill it before put is called.
        if (!nextUtf16(s, n, i, cp) && !loneSurrogate(rule, s[i - 1], cp)) return false;
        put(cp);
    }
    return true;
}

}  // namespace

Kind kindOf(const std::string& encoding) {
    std::string key;
    for (char c : encoding) {
        // Dropping separators and case lets "ISO-8859-1", "iso_8859-1" and "ISO 8859 1" share one
        // key. The cast to unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        if (c != '-' && c != '_' && c != ' ')
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (key == "utf8") return Kind::Utf8;
    if (key == "latin1" || key == "iso88591" || key == "l1" || key == "iso885911987") return Kind::Latin1;
    if (key == "usascii" || key == "ascii") return Kind::Ascii;
    throw IntlException("intl:UnknownEncoding", encoding);
}

bool decodeUtf8(const char* s, std::size_t n, std::u16string& out, Utf8Input rule) {
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes, four
    // bytes giving two units at most.
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = b[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        // C0, C1, F5 and above, and stray continuation bytes match no branch; more stays 0 and
        // they are ill-formed at once.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
            // E0 followed by 80..9F would spell a value below 0x800, which has a shorter form.
            // Narrowing the second byte's range rejects it without checking the finished value.
            if (c == 0xE0) lo = 0xA0;                           // overlong
            if (c == 0xED && !rule.acceptSurrogates) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;  // overlong
            // F4 90 80 80 would be 0x110000, the first value past the limit.
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        }
        std::size_t j = i + 1;
        bool ok = more > 0;
        // On failure j stays at the byte that did not fit, or at n when the text ends early;
        // ReplaceSubpart resumes from there.
        for (int k = 0; ok && k < more; ++k, ++j) {
            unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
            if (j >= n || b[j] < lower || b[j] > upper) {
                ok = false;
                break;
            }
            // E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
            cp = (cp << 6) | (b[j] & 0x3F);
        }
        if (ok) {
            putUtf16(cp, out);
            i = j;
            continue;
        }
        switch (rule.bad) {
            case BadUtf8::Fail:
                return false;
            case BadUtf8::ReplaceSubpart:
                // The byte that broke the sequence starts afresh.
                out.push_back(static_cast<char16_t>(kReplacement));
                // For E2 82 41 this gives one U+FFFD and then 'A', while ReplaceByte gives two
                // before the 'A'.
                i = std::max(j, i + 1);
                break;
            case BadUtf8::ReplaceByte:
                out.push_back(static_cast<char16_t>(kReplacement));
                ++i;
                break;
            case BadUtf8::Latin1Byte:
                out.push_back(c);
                ++i;
                break;
        }
    }
    return true;
}

bool encodeUtf8(const char16_t* s, std::size_t n, std::string& out, LoneSurrogate rule) {
    // Only a starting size: a single unit can need three bytes, so the string may still grow.
    out.reserve(out.size() + n);
    return eachCodePoint(s, n, rule, [&out](char32_t cp) { putUtf8(cp, out); });
}

bool decodeUtf16(const char16_t* s, std::size_t n, std::u32string& out, LoneSurrogate rule) {
    out.reserve(out.size() + n);
    return eachCodePoint(s, n, rule, [&out](char32_t cp) { out.push_back(cp); });
}

void encodeUtf16(const char32_t* s, std::size_t n, std::u16string& out) {
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t cp = s[i];
        // putUtf16 would turn such values into wrong or unpaired units, so they are replaced
        // first.
        putUtf16(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp, out);
    }
}

bool encodeSingleByte(const char16_t* s, std::size_t n, char32_t limit, std::string& out, bool substitute) {
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        // A surrogate pair is read as one character above the limit and so becomes one '?', not
        // two. When nextUtf16 fails, cp is unset and the short circuit keeps it from being read.
        if (!nextUtf16(s, n, i, cp) || cp > limit) {
            if (!substitute) return false;
            cp = '?';
        }
        out.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
    }
    return true;
}

bool decodeSingleByte(const char* s, std::size_t n, char32_t limit, std::u16string& out, bool substitute) {
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        // Without the cast a signed char such as E9 would widen to a huge value and fail the limit
        // test.
        char32_t cp = static_cast<unsigned char>(s[i]);
        if (cp > limit) {
            if (!substitute) return false;
            cp = kReplacement;
        }
        out.push_back(static_cast<char16_t>(cp));
    }
    return true;
}

}  // namespace utf
}  // namespace intl
