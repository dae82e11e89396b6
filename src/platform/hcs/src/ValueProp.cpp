/*
 * A property that owns a host array and hands it out as a value of type "any".
 */
#include <hcs/COSValueProp.hpp>

#include <utility>

#include <hostarray/hx.hpp>

namespace hcs {

COSValueProp::COSValueProp(std::string name, hxArray_tag* value, int getAccess)
    : name_(std::move(name)), value_(value), getAccess_(getAccess) {}

COSValueProp::~COSValueProp() { hxDestroyArray(value_); }

COSDataTypePtr COSValueProp::getDataType() const { return COSDataTypePtr(internal::makeInterned("any")); }

// The array is lent, not copied: it is valid until setValue replaces it or the property is
// destroyed.
COSValue COSValueProp::getValue(COSInterface*) const {
    COSValue v;
    v.array = value_;
    return v;
}

void COSValueProp::setValue(hxArray_tag* value) {
    // Setting the array already held must not destroy it.
    if (value == value_) return;
    hxDestroyArray(value_);
    value_ = value;
}

}  // namespace hcs
