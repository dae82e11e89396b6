#pragma once

#include <stdexcept>
#include <string>

#include <kivexport/Export.hpp>

namespace hostarray {

// Failure of a host-array call; id() is the message id ("hostarray:NoSuchField" ...).
class KIV_EXPORT Error : public std::runtime_error {
public:
    Error(std::string id, const std::string& what);
    const std::string& id() const noexcept { return id_; }

private:
    std::string id_;
};

}  // namespace hostarray
