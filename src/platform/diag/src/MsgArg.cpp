/*
 * Formats a stored argument: toString visits the variant to produce UTF-8, and toUString returns
 * UTF-16 text unchanged but sends the other alternatives through toString first.
 */
#include <textcatalog/MsgArg.hpp>

#include <cstdio>

#include <intl/convert.hpp>

namespace textcatalog {

std::string MsgArg::toString() const {
    struct V {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::u16string& s) const { return intl::to_string(s); }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[32];
            // Fifteen significant digits print 0.1 as "0.1" and 3.0 as "3"; the longest result,
            // with sign and exponent, fits the buffer.
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
    };
    return std::visit(V{}, value_);
}

std::u16string MsgArg::toUString() const {
    if (auto* u = std::get_if<std::u16string>(&value_)) return *u;
    return intl::to_ustring(toString());
}

}  // namespace textcatalog
