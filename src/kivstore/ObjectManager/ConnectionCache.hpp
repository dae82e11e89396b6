#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Per-connection state of a unit outside the manager (its prepared queries
// and builders). The manager owns it and drops it at disconnection, before
// the statements it holds would outlive their connection.
class KIV_EXPORT ConnectionCache {
public:
    ConnectionCache() = default;
    virtual ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;
};

}  // namespace kiv
