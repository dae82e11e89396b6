#pragma once

#include <cstdint>

#include <kivexport/Export.hpp>

namespace cmdrelay {

// Identifies one queued request (hvm::detail::createID makes them).
using TaskID = std::uint64_t;

// What a future knows of the request behind it.
class KIV_EXPORT CmdRelayTaskReference {
public:
    virtual ~CmdRelayTaskReference() = default;
    virtual TaskID id() const = 0;
    // False for a future that was made finished, with no queue behind it.
    virtual bool belongsToQueue() const = 0;
};

}  // namespace cmdrelay
