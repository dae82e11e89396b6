/*
 * Converts names and text between UTF-16, UTF-8, percent-encoded item names and escaped XML.
 * Outgoing names pass from itemName through toUtf8 to the escaping; incoming ones are unescaped to
 * bytes by decodeUri and then checked by fromUtf8. The functions share no state. Encoding replaces
 * broken input, while decoding refuses it with an empty optional.
 */
#include "Text.hpp"

namespace opcpkg::detail {

namespace {

// Picks the shortest form for c, which must not exceed 0x10FFFF. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Gives -1 for a character that is no hex digit, which decodeUri takes as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half is consumed here, so the loop must skip it.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::u16string> fromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t more;
        if (b < 0x80) {
            c = b;
            more = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            more = 3;
        } else {
            return std::nullopt;
        }
        // i + more is the index of the sequence's last byte; checking it first keeps the loop
        // below inside the text when the text ends mid-character.
        if (i + more >= text.size()) return std::nullopt;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (n & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the count of continuation bytes: C0 80 decodes to 0, below the
        // 0x80 that a two-byte form must reach, and is refused.
        if (c < kMinimum[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += more + 1;
    }
    return out;
}

std::string itemName(const std::u16string& partName) {
    static const char kHex[] = "0123456789ABCDEF";
    // Drops the first character without looking at it, so the name must start with "/"; on an
    // empty name substr throws std::out_of_range.
    const std::string utf8 = toUtf8(partName.substr(1));
    std::string out;
    out.reserve(utf8.size());
    for (char ch : utf8) {
        const unsigned char b = static_cast<unsigned char>(ch);
        // The byte is compared as unsigned because char may be signed. "/a b%" becomes "a%20b%25";
        // "/" inside the name stays as it is.
        if (b <= 0x20 || b >= 0x7F || b == '%') {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::u16string> decodeUri(const std::string& encoded) {
    // Plain ASCII without escapes, as the package's own names are: each byte
    // is its character.
    bool plain = true;
    for (char c : encoded) {
        if (c == '%' || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        const bool rooted = !encoded.empty() && encoded[0] == '/';
        std::u16string text;
        text.reserve(encoded.size() + 1);
        if (!rooted) text += u'/';
        text.append(encoded.begin(), encoded.end());
        return text;
    }
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end is refused.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int hi = hexValue(encoded[i + 1]);
        const int lo = hexValue(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Escapes give bytes, not characters, since one character may span several: "%C3%A9"
        // becomes C3 A9, which fromUtf8 then reads as the single U+00E9. This is why the UTF-8
        // check waits until the whole text is unescaped.
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    std::optional<std::u16string> text = fromUtf8(bytes);
    if (!text) return std::nullopt;
    if (text->empty() || (*text)[0] != u'/') text->insert(text->begin(), u'/');
    return text;
}

// Other letters keep their case, so names that differ only in the case of an accented letter
// remain distinct keys.
std::u16string foldCase(const std::u16string& name) {
    std::u16string out(name);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// Works byte by byte, which suits UTF-8 because the bytes of multi-byte characters are all 0x80 or
// above. Apostrophes pass through, so attribute values must stand in double quotes. Text that is
// already escaped gets escaped again.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace opcpkg::detail
