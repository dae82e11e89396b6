#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <intl/convert.hpp>
#include <intl/IntlException.hpp>

#include <cstring>

#include "Utf.hpp"

namespace intl {

namespace {

char32_t limitOf(utf::Kind k) { return k == utf::Kind::Latin1 ? 0xFF : 0x7F; }

}  // namespace

codecvt_ustring_to_string::codecvt_ustring_to_string(const std::string& encoding, bool substitute)
    : encoding_(encoding), kind_(static_cast<int>(utf::kindOf(encoding))), substitute_(substitute) {}

std::string codecvt_ustring_to_string::operator()(const char16_t* text, std::size_t count) const {
    std::string out;
    if (count == 0) return out;
    auto kind = static_cast<utf::Kind>(kind_);
    bool ok = kind == utf::Kind::Utf8 ? utf::encodeUtf8(text, count, out, substitute_)
                                      : utf::encodeSingleByte(text, count, limitOf(kind), out, substitute_);
    if (!ok) {
        throw IntlException(kind == utf::Kind::Utf8 ? "intl:InvalidSequence" : "intl:UnmappableCharacter",
                            "UTF-16 text to " + encoding_);
    }
    return out;
}

std::string codecvt_ustring_to_string::operator()(const std::u16string& text) const {
    return (*this)(text.data(), text.size());
}

codecvt_string_to_ustring::codecvt_string_to_ustring(const std::string& encoding, bool substitute)
    : encoding_(encoding), kind_(static_cast<int>(utf::kindOf(encoding))), substitute_(substitute) {}

std::u16string codecvt_string_to_ustring::operator()(const char* text, std::size_t count) const {
    std::u16string out;
    if (count == 0) return out;
    auto kind = static_cast<utf::Kind>(kind_);
    bool ok = kind == utf::Kind::Utf8 ? utf::decodeUtf8(text, count, out, substitute_)
                                      : utf::decodeSingleByte(text, count, limitOf(kind), out, substitute_);
    if (!ok) throw IntlException("intl:InvalidSequence", encoding_ + " text to UTF-16");
    return out;
}

std::u16string codecvt_string_to_ustring::operator()(const std::string& text) const {
    return (*this)(text.data(), text.size());
}

std::string to_string(const char16_t* text, std::size_t count) {
    std::string out;
    utf::encodeUtf8(text, count, out, true);
    return out;
}

std::string to_string(const std::u16string& text) { return to_string(text.data(), text.size()); }

std::string to_string(const char16_t* text) {
    return text ? to_string(text, std::char_traits<char16_t>::length(text)) : std::string();
}

std::string to_string(const std::u16string& text, const codecvt_ustring_to_string& conv) { return conv(text); }

std::u16string to_ustring(const char* text, std::size_t count) {
    std::u16string out;
    utf::decodeUtf8(text, count, out, true);
    return out;
}

std::u16string to_ustring(const std::string& text) { return to_ustring(text.data(), text.size()); }

std::u16string to_ustring(const char* text) { return text ? to_ustring(text, std::strlen(text)) : std::u16string(); }

std::u16string to_ustring(const std::string& text, const codecvt_string_to_ustring& conv) { return conv(text); }

std::string to_latin1(const std::u16string& text) {
    std::string out;
    utf::encodeSingleByte(text.data(), text.size(), 0xFF, out, true);
    return out;
}

std::u16string from_latin1(const std::string& text) {
    std::u16string out;
    utf::decodeSingleByte(text.data(), text.size(), 0xFF, out, true);
    return out;
}

std::u32string to_u32string(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char16_t u = text[i++];
        if (u >= 0xD800 && u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i++] - 0xDC00));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(utf::kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

std::u16string from_u32string(const std::u32string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = utf::kReplacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

}  // namespace intl
