#pragma once

#include <string>

#include <hcs/COSPropT.hpp>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace hcs {

// A property that holds its own value, a host array of type "any" (the form
// of properties attached to one object). The getter lends the held array.
class KIV_EXPORT COSValueProp : public COSPropT {
public:
    // Takes ownership of value (which may be null).
    COSValueProp(std::string name, hxArray_tag* value, int getAccess = COSAccessPublic);
    ~COSValueProp() override;

    const char* getName() const override { return name_.c_str(); }
    COSDataTypePtr getDataType() const override;
    int getMemberGetAccess() const override { return getAccess_; }
    COSValue getValue(COSInterface* object) const override;

    // Replaces the held value (taking ownership of the new one).
    void setValue(hxArray_tag* value);
    hxArray_tag* value() const { return value_; }

private:
    std::string name_;
    hxArray_tag* value_;
    int getAccess_;
};

}  // namespace hcs
