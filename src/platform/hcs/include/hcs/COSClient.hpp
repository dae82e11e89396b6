#pragma once

#include <kivexport/Export.hpp>

namespace hcs {

// The caller on whose behalf the host invokes a method (a script, the
// command line, another module). Methods may ignore it.
class KIV_EXPORT COSClient {
public:
    virtual ~COSClient();
    // A short name of the caller for reports; never null.
    virtual const char* getName() const { return "host"; }
};

}  // namespace hcs
