#pragma once

#include <cstddef>
#include <string>

#include <kivexport/Export.hpp>

namespace intl {

// Converts UTF-16 text to 8-bit text in one named encoding ("UTF-8",
// "Latin-1"/"ISO-8859-1", "US-ASCII"; names match without regard to case).
// With substitute true a lone surrogate or a character the encoding lacks
// becomes the encoding's replacement ('?' for the single-byte encodings,
// U+FFFD for UTF-8); with false it raises intl::IntlException.
// Immutable after construction, so one object may serve many threads.
class KIV_EXPORT codecvt_ustring_to_string {
public:
    // Raises "intl:UnknownEncoding" for an encoding it does not know.
    explicit codecvt_ustring_to_string(const std::string& encoding = "UTF-8", bool substitute = true);

    std::string operator()(const char16_t* text, std::size_t count) const;
    std::string operator()(const std::u16string& text) const;
    std::string convert(const char16_t* text, std::size_t count) const { return (*this)(text, count); }
    std::string convert(const std::u16string& text) const { return (*this)(text); }

    const std::string& encoding() const noexcept { return encoding_; }
    bool substitutes() const noexcept { return substitute_; }

private:
    std::string encoding_;
    int kind_;
    bool substitute_;
};

}  // namespace intl
