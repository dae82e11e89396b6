#pragma once

#include <string>

#include <kivexport/Export.hpp>

namespace kiv {

// Writes a whole repository into one host data file and reads it back. Every
// repository manager owns one from its construction, made by the factory the
// package folder registers with GatewayHooks.
class KIV_EXPORT SessionFileSerializer {
public:
    virtual ~SessionFileSerializer();

    virtual void save(const std::u16string& path, const std::string& trackerName) = 0;
    virtual void load(const std::u16string& path, const std::string& trackerName) = 0;
};

}  // namespace kiv
