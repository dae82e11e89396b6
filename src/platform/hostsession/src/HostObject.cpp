/*
 * Holds a host object array and reaches the class and the instance data through the interface of
 * its first element. An element without an interface gives null for both.
 */
#include <hostsession/HostObject.hpp>

#include <hcs/COSClass.hpp>
#include <hcs/om.hpp>

namespace hostsession {

HostObject::HostObject(harray::array objectArray) : array_(std::move(objectArray)) {}

hcs::COSInterfacePtr HostObject::interface() const { return omGetArrayElement(array_.get(), 0); }

hcs::COSClass* HostObject::getClass() const {
    hcs::COSInterfacePtr i = interface();
    return i ? i->getClass() : nullptr;
}

void* HostObject::instanceData() const {
    hcs::COSInterfacePtr i = interface();
    return i ? i->getInstanceData() : nullptr;
}

}  // namespace hostsession
