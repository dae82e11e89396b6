#pragma once

#include <string>
#include <string_view>

namespace diagutf {

// Invalid sequences become U+FFFD rather than failing: message texts must
// always be producible.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace diagutf
