/*
 * Packs class-system objects and enumeration members into the host's opaque arrays and reads them
 * back. Creation ends in fillArray, which checks the elements and then attaches one payload to
 * each slot. Reading goes through omGetArrayElement, which hands out an element only if its
 * payload was made here. The creators raise on bad input, while the queries answer with null, zero
 * or false.
 */
#include <hcs/om.hpp>

#include <cmath>
#include <memory>

#include <hcs/COSClass.hpp>
#include <hcs/COSEnum.hpp>
#include <hostarray/harray.hpp>

#include "Errors.hpp"

namespace hcs {

namespace {

// The payload an array element of the class system carries. Recognised by
// its deleter type, so payloads other layers put into opaque arrays are
// never mistaken for ours. It also holds the element's class: an
// enumeration member does not keep its class alive by itself, and a value
// may outlive the class's registration.
struct ElementPayload {
    COSInterfacePtr cls;  // declared first: released after the element
    COSInterfacePtr iface;
};
struct ElementPayloadDeleter {
    void operator()(void* p) const noexcept { delete static_cast<ElementPayload*>(p); }
};

// The element must not be null, since its class is read here. The payload takes its own references
// to the element and the class, and gives them up when the last copy of the shared pointer goes.
std::shared_ptr<void> makePayload(const COSInterfacePtr& iface) {
    return std::shared_ptr<void>(new ElementPayload{COSInterfacePtr(iface->getClass()), iface},
                                 ElementPayloadDeleter());
}

// get_deleter returns non-null only if the shared pointer was built with exactly this deleter
// type, which is what makes the cast from void valid.
const ElementPayload* payloadOf(const std::shared_ptr<void>& p) {
    return p && std::get_deleter<ElementPayloadDeleter>(p) ? static_cast<const ElementPayload*>(p.get())
                                                           : nullptr;
}

// All checks run before the host array is created, so a rejected call leaves nothing behind.
// Elements must be exactly of cls: the class pointers are compared, so an object of a derived
// class is refused.
hxArray_tag* fillArray(COSClass& cls, const std::vector<COSInterfacePtr>& elements, hxSize m, hxSize n) {
    if (elements.size() != m * n) detail::raise(msgid::cos::InvalidObjectArray, {cls.getFullName()});
    for (const auto& e : elements) {
        if (!e || e->getClass() != &cls) detail::raise(msgid::cos::InvalidObjectArray, {cls.getFullName()});
    }
    const hxSize dims[2] = {m, n};
    // The wrapper owns the array while payloads are allocated, which may throw; release then
    // passes ownership to the caller.
    harray::array a(hxCreateObjectArray(2, dims, cls.getFullName()));
    for (std::size_t i = 0; i < elements.size(); ++i) hxSetObjectPayload(a.get(), i, makePayload(elements[i]));
    return a.release();
}

}  // namespace

hxArray_tag* createObjectArray(COSClass& cls, const std::vector<COSInterfacePtr>& objects, hxSize m, hxSize n) {
    return fillArray(cls, objects, m, n);
}

hxArray_tag* createObjectArray(const COSInterfacePtr& object) {
    COSClass* cls = object ? object->getClass() : nullptr;
    if (!cls) detail::raise(msgid::cos::InvalidObjectArray, {""});
    return fillArray(*cls, {object}, 1, 1);
}

// Names are looked up in order and may repeat, in which case several slots share one member. Their
// number must equal m * n: three names fit 1 by 3 but not 2 by 2.
hxArray_tag* createEnumerationArray(COSClass& cls, const std::vector<std::string>& memberNames, hxSize m,
                                    hxSize n) {
    if (!cls.isEnumeration()) detail::raise(msgid::cos::NotEnumeration, {cls.getFullName()});
    std::vector<COSInterfacePtr> members;
    members.reserve(memberNames.size());
    for (const auto& name : memberNames) {
        COSEnum* member = cls.findEnumerationMember(name.c_str());
        if (!member) detail::raise(msgid::cos::NoSuchEnumerationMember, {cls.getFullName(), name});
        members.emplace_back(member);
    }
    return fillArray(cls, members, m, n);
}

}  // namespace hcs

// Looks at the host class id only. Whether an element belongs to the class system is decided per
// element by its payload.
bool omIsHCS(const hxArray_tag* value) { return value && hxGetClassID(value) == HX_OPAQUE_CLASS; }

// The index is zero-based. The returned pointer holds its own reference, so the element stays
// usable after the array is destroyed.
hcs::COSInterfacePtr omGetArrayElement(const hxArray_tag* value, std::size_t index) {
    if (!omIsHCS(value) || index >= hxGetNumberOfElements(value)) return hcs::COSInterfacePtr();
    const auto* payload = hcs::payloadOf(hxGetObjectPayload(value, index));
    return payload ? payload->iface : hcs::COSInterfacePtr();
}

std::size_t omGetNumberOfElementsInUnderlyingArray(const hxArray_tag* value) {
    return omIsHCS(value) ? hxGetNumberOfElements(value) : 0;
}

const hxArray_tag* omGetUnderlyingArray(const hcs::COSEnum* member) {
    return member ? member->getUnderlyingArray() : nullptr;
}

const hxArray_tag* omGetUnderlyingArray(hcs::COSInterface* member) {
    return omGetUnderlyingArray(hcs::cosiToEnum(member));
}

const hxArray_tag* omGetUnderlyingArray(const hxArray_tag* value) {
    if (!omIsHCS(value) || hxGetNumberOfElements(value) != 1) return nullptr;
    // The member lives with its class, so the borrowed value outlives the reference.
    hcs::COSInterfacePtr element = omGetArrayElement(value, 0);
    return omGetUnderlyingArray(hcs::cosiToEnum(element));
}

// True if the array is non-empty and its elements are members of one and the same enumeration
// class. With requireIntegerValues, the underlying values of the whole class are tested too, not
// just those of the members present: a class with values 1 and 2.5 fails even for an array holding
// only the first.
bool pnIsValidEnumObject(const hxArray_tag* value, bool requireIntegerValues) {
    const std::size_t n = omGetNumberOfElementsInUnderlyingArray(value);
    if (n == 0) return false;
    hcs::COSClass* cls = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        hcs::COSInterfacePtr element = omGetArrayElement(value, i);
        hcs::COSEnum* member = hcs::cosiToEnum(element);
        if (!member || (cls && member->getClass() != cls)) return false;
        cls = member->getClass();
    }
    if (!cls->isEnumeration()) return false;
    if (!requireIntegerValues) return true;
    if (!cls->hasUnderlyingValues()) return false;
    for (hcs::COSIterator it = cls->getEnumerationMembers(); it.hasMoreElements();) {
        const hxArray_tag* u = hcs::cosiToEnum(it.nextElement())->getUnderlyingArray();
        // Type and shape are settled before hxGetScalar reads the value as a double.
        if (!(hxIsNumeric(u) || hxIsLogical(u)) || !hxIsScalar(u) || hxIsComplex(u)) return false;
        const double d = hxGetScalar(u);
        // The finite test is needed because truncating infinity gives infinity back, which would
        // pass as integral; 2.5 truncates to 2 and fails.
        if (!std::isfinite(d) || std::trunc(d) != d) return false;
    }
    return true;
}
