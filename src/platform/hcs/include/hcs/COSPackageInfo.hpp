#pragma once

#include <kivexport/Export.hpp>

namespace hcs {

class COSPackage;

// Description of one host package, written by the module that defines it.
// The host owns it once it is added and destroys it with delete.
class KIV_EXPORT COSPackageInfo {
public:
    virtual ~COSPackageInfo();

    // The package name within its parent ("kiv", "DataUtils").
    virtual const char* getName() const = 0;
    // Fills the new package with its classes, sub-packages and functions;
    // the host calls it once, right after the package is added.
    virtual void populate(COSPackage* package) {}
    virtual const char* getDescription() const { return nullptr; }
    virtual bool isHidden() const { return false; }

protected:
    COSPackageInfo() = default;
    COSPackageInfo(const COSPackageInfo&) = default;
    COSPackageInfo& operator=(const COSPackageInfo&) = default;
};

}  // namespace hcs
