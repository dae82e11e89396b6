#pragma once

#include <stdexcept>
#include <string>

#include <kivexport/Export.hpp>

namespace intl {

// A text conversion or catalogue lookup that cannot be done; id() is one of
// "intl:UnknownEncoding", "intl:InvalidSequence", "intl:UnmappableCharacter",
// "intl:MessageNotFound".
class KIV_EXPORT IntlException : public std::runtime_error {
public:
    IntlException(std::string id, const std::string& detail);

    const std::string& id() const noexcept { return id_; }

private:
    std::string id_;
};

}  // namespace intl
