// Out-of-line destructors and small pieces of the description bases, so that
// each has one home for its virtual table.
#include <hcs/COSClassInfo.hpp>
#include <hcs/COSClient.hpp>
#include <hcs/COSInterface.hpp>
#include <hcs/COSIterator.hpp>
#include <hcs/COSMethodInfo.hpp>
#include <hcs/COSPackageInfo.hpp>
#include <hcs/COSPropT.hpp>

#include <hcs/COSClass.hpp>
#include <hcs/COSEnum.hpp>
#include <hcs/COSObject.hpp>

namespace hcs {

// The key function of the class: with the destructor defined here rather than inline, the virtual
// table is emitted in this translation unit only.
COSInterface::~COSInterface() = default;

COSIterator COSInterface::getPropertyIterator() const { return COSIterator(); }

// fetch_sub returns the count before the decrement, so a result of 1 means this call dropped the
// last reference. Acquire-release ordering makes writes done by threads that released earlier
// visible to the one that deletes.
void COSInterface::release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

COSClient::~COSClient() = default;
COSMethodInfo::~COSMethodInfo() = default;
COSClassInfo::~COSClassInfo() = default;
COSPackageInfo::~COSPackageInfo() = default;
COSPropT::~COSPropT() = default;

// The kind tag stands in for dynamic_cast, here and in the three casts below. The result is
// borrowed, no reference is added.
COSClass* cosiToClass(COSInterface* i) {
    return i && i->getKind() == COSInterfaceKind::Class ? static_cast<COSClass*>(i) : nullptr;
}

COSEnum* cosiToEnum(COSInterface* i) {
    return i && i->getKind() == COSInterfaceKind::EnumMember ? static_cast<COSEnum*>(i) : nullptr;
}

COSPropT* cosiToProp(COSInterface* i) {
    return i && i->getKind() == COSInterfaceKind::Property ? static_cast<COSPropT*>(i) : nullptr;
}

COSObject* cosiToObject(COSInterface* i) {
    return i && i->getKind() == COSInterfaceKind::Object ? static_cast<COSObject*>(i) : nullptr;
}

}  // namespace hcs
