#pragma once

#include <cstddef>
#include <string>

#include <kivexport/Export.hpp>

namespace intl {

// Converts 8-bit text in one named encoding ("UTF-8", "Latin-1"/"ISO-8859-1",
// "US-ASCII") to UTF-16. With substitute true each ill-formed UTF-8 sequence
// (or a byte above 0x7F in US-ASCII) becomes U+FFFD; with false it raises
// intl::IntlException. Immutable after construction; safe to share.
class KIV_EXPORT codecvt_string_to_ustring {
public:
    // Raises "intl:UnknownEncoding" for an encoding it does not know.
    explicit codecvt_string_to_ustring(const std::string& encoding = "UTF-8", bool substitute = true);

    std::u16string operator()(const char* text, std::size_t count) const;
    std::u16string operator()(const std::string& text) const;
    std::u16string convert(const char* text, std::size_t count) const { return (*this)(text, count); }
    std::u16string convert(const std::string& text) const { return (*this)(text); }

    const std::string& encoding() const noexcept { return encoding_; }
    bool substitutes() const noexcept { return substitute_; }

private:
    std::string encoding_;
    int kind_;
    bool substitute_;
};

}  // namespace intl
