#pragma once

#include <cstddef>
#include <string>

#include <kivexport/Export.hpp>

namespace rowvault::utf {

// UTF-8 to UTF-16. Bytes that do not form valid UTF-8 are taken one by one as
// Latin-1 characters, so every 8-bit text converts.
KIV_EXPORT std::u16string toUtf16(const char* text, std::size_t size);
inline std::u16string toUtf16(const std::string& text) { return toUtf16(text.data(), text.size()); }

// UTF-16 to UTF-8. An unpaired surrogate is written as its own 3-byte form.
KIV_EXPORT std::string toUtf8(const char16_t* text, std::size_t size);
inline std::string toUtf8(const std::u16string& text) { return toUtf8(text.data(), text.size()); }

}  // namespace rowvault::utf
