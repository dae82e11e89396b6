#pragma once

#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace hcs {

class COSClass;
class COSMethodInfo;
class COSPropT;

// What a class description is handed to describe its members. Each add
// takes ownership of what it is given, also when it throws.
class KIV_EXPORT COSClassBuilder {
public:
    explicit COSClassBuilder(COSClass& cls) : cls_(cls) {}

    // A null description is refused ("hcs:cos:NullDescription").
    void addMethod(COSMethodInfo* method);
    void addProperty(COSPropT* property);
    // One member of an enumeration, in order. underlying: the member's
    // value in its storage class (for example an int32 scalar), or null for
    // a member without one. A repeated name is refused
    // ("hcs:cos:DuplicateMember").
    void addEnumerationMember(const char* name, hxArray_tag* underlying = nullptr);

    COSClass& getClass() const { return cls_; }

private:
    COSClass& cls_;
};

}  // namespace hcs
