/*
 * Puts the named-encoding converters and the plain conversion functions on top of the UTF codec. A
 * converter resolves its encoding name once, at construction, and each call then picks the UTF-8
 * or the single-byte routine by the stored kind. Converters built without substitution turn a
 * false result into an exception; the plain functions use replacing rules and so ignore the
 * result.
 */
#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <intl/convert.hpp>
#include <intl/IntlException.hpp>

#include <cstring>

#include "Encodings.hpp"

namespace intl {

namespace {

// Meaningful for the single-byte kinds only; the callers take the UTF-8 path before asking for a
// limit.
char32_t limitOf(utf::Kind k) { return k == utf::Kind::Latin1 ? 0xFF : 0x7F; }

// The converters either fail or replace; the plain conversions replace.
utf::Utf8Input utf8Input(bool substitute) {
    // Surrogates are not accepted in either mode: ED A0 80 becomes three U+FFFD when substituting
    // and fails otherwise.
    return {substitute ? utf::BadUtf8::ReplaceSubpart : utf::BadUtf8::Fail, false};
}
utf::LoneSurrogate loneSurrogate(bool substitute) {
    return substitute ? utf::LoneSurrogate::Replace : utf::LoneSurrogate::Fail;
}

}  // namespace

// An unknown name throws here, so a finished converter has a valid kind. encoding_ keeps the
// caller's spelling for error texts.
codecvt_ustring_to_string::codecvt_ustring_to_string(const std::string& encoding, bool substitute)
    : encoding_(encoding), kind_(static_cast<int>(utf::kindOf(encoding))), substitute_(substitute) {}

std::string codecvt_ustring_to_string::operator()(const char16_t* text, std::size_t count) const {
    std::string out;
    // Returns before text is touched, so a null pointer with a count of 0 is fine.
    if (count == 0) return out;
    auto kind = static_cast<utf::Kind>(kind_);
    bool ok = kind == utf::Kind::Utf8 ? utf::encodeUtf8(text, count, out, loneSurrogate(substitute_))
                                      : utf::encodeSingleByte(text, count, limitOf(kind), out, substitute_);
    if (!ok) {
        // On failure the part already converted is discarded with out. For the single-byte
        // encodings a lone surrogate is reported as unmappable too, since encodeSingleByte does
        // not tell the two cases apart.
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
    bool ok = kind == utf::Kind::Utf8 ? utf::decodeUtf8(text, count, out, utf8Input(substitute_))
                                      : utf::decodeSingleByte(text, count, limitOf(kind), out, substitute_);
    // Covers ill-formed UTF-8 and bytes above 7F in US-ASCII. Latin-1 cannot fail, because its
    // limit admits all 256 byte values.
    if (!ok) throw IntlException("intl:InvalidSequence", encoding_ + " text to UTF-16");
    return out;
}

std::u16string codecvt_string_to_ustring::operator()(const std::string& text) const {
    return (*this)(text.data(), text.size());
}

std::string to_string(const char16_t* text, std::size_t count) {
    std::string out;
    utf::encodeUtf8(text, count, out, loneSurrogate(true));
    return out;
}

std::string to_string(const std::u16string& text) { return to_string(text.data(), text.size()); }

std::string to_string(const char16_t* text) {
    // The length stops at the first zero unit; text with embedded zeros needs the counted form.
    return text ? to_string(text, std::char_traits<char16_t>::length(text)) : std::string();
}

std::string to_string(const std::u16string& text, const codecvt_ustring_to_string& conv) { return conv(text); }

std::u16string to_ustring(const char* text, std::size_t count) {
    std::u16string out;
    utf::decodeUtf8(text, count, out, utf8Input(true));
    return out;
}

std::u16string to_ustring(const std::string& text) { return to_ustring(text.data(), text.size()); }

std::u16string to_ustring(const char* text) { return text ? to_ustring(text, std::strlen(text)) : std::u16string(); }

std::u16string to_ustring(const std::string& text, const codecvt_string_to_ustring& conv) { return conv(text); }

std::string to_latin1(const std::u16string& text) {
    std::string out;
    // U+00E9 becomes the single byte E9, while U+20AC becomes '?'.
    utf::encodeSingleByte(text.data(), text.size(), 0xFF, out, true);
    return out;
}

std::u16string from_latin1(const std::string& text) {
    std::u16string out;
    // With a limit of FF no byte is out of range, so nothing is replaced.
    utf::decodeSingleByte(text.data(), text.size(), 0xFF, out, true);
    return out;
}

std::u32string to_u32string(const std::u16string& text) {
    std::u32string out;
    // A surrogate pair becomes one element, so the result can be shorter than the input. A lone
    // surrogate becomes U+FFFD and cannot be recovered by from_u32string.
    utf::decodeUtf16(text.data(), text.size(), out, utf::LoneSurrogate::Replace);
    return out;
}

std::u16string from_u32string(const std::u32string& text) {
    std::u16string out;
    utf::encodeUtf16(text.data(), text.size(), out);
    return out;
}

}  // namespace intl
