#pragma once

#include <cstddef>
#include <string>

#include <hcs/COSInterface.hpp>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace hcs {

// One member of an enumeration class: its name, position and, when the
// class stores its members as numbers, the member's value as a host array.
// A member lives as long as its class.
class KIV_EXPORT COSEnum : public COSInterface {
public:
    ~COSEnum() override;

    const char* getName() const { return name_.c_str(); }
    std::size_t getIndex() const { return index_; }
    COSClass* getClass() const override { return class_; }
    // The member's value in the storage class; null for a member without one.
    const hxArray_tag* getUnderlyingArray() const { return underlying_; }

private:
    friend class COSClassBuilder;
    COSEnum(COSClass* cls, std::string name, std::size_t index, hxArray_tag* underlying);

    COSClass* class_;
    std::string name_;
    std::size_t index_;
    hxArray_tag* underlying_;
};

}  // namespace hcs
