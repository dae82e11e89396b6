#pragma once

#include <hcs/COSDataTypePtr.hpp>
#include <hcs/COSInterface.hpp>
#include <hcs/COSValue.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

// Member access codes of properties and methods.
enum COSMemberAccess : int {
    COSAccessPublic = 0,
    COSAccessProtected = 1,
    COSAccessPrivate = 2,
    COSAccessFriend = 3,
    COSAccessHidden = 4,
    // The member cannot be read (a write-only property).
    COSAccessNone = 5,
};

// Description of one property of a class (declared by the class) or of one
// object (attached to it): name, data type, flags, and the getter that reads
// the value from an object in the form its data type gives.
class KIV_EXPORT COSPropT : public COSInterface {
public:
    ~COSPropT() override;

    virtual const char* getName() const = 0;
    virtual COSDataTypePtr getDataType() const = 0;
    virtual bool isAbstract() const { return false; }
    virtual bool isStatic() const { return false; }
    virtual bool isDependent() const { return false; }
    virtual bool isGrandfathered() const { return false; }
    virtual int getMemberGetAccess() const { return COSAccessPublic; }
    virtual int getMemberSetAccess() const { return COSAccessPublic; }
    // Reads the value from object; hand it back to releaseValue when done.
    virtual COSValue getValue(COSInterface* object) const = 0;
    virtual void releaseValue(COSValue value) const {}

protected:
    COSPropT() : COSInterface(COSInterfaceKind::Property) {}
};

}  // namespace hcs
