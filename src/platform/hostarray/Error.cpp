/*
 * Builds an exception whose message starts with its identifier, which is also kept separately.
 */
#include "hostarray/Error.hpp"

#include <utility>

namespace hostarray {

Error::Error(std::string id, const std::string& what) : std::runtime_error(id + ": " + what), id_(std::move(id)) {}

}  // namespace hostarray
