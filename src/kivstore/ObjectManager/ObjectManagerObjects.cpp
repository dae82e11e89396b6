// Objects, properties and children of kiv::ObjectManager.

#include <boost/variant/get.hpp>
#include <intl/MessageCatalog.hpp>
#include <orq/CollectionHandle.hpp>
#include <orq/Conditions.hpp>
#include <orq/Repository.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectApiInternal.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// Looks up the catalog text for the role of the object, such as parent or child, and inserts it
// into the InvalidObject message.
[[noreturn]] void raiseInvalidObject(const textcatalog::MessageKey& whichObject) {
    const std::string which = intl::MessageCatalog::get_message_string(whichObject.component, whichObject.id);
    raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InvalidObject, {which}));
}

// A flat size assumed for a string property, whatever its actual length; only the record estimate
// uses it here.
constexpr std::uint64_t kStdStringPropertyBytes = 8;

// Shared by the typed getProperty overloads. An unknown property raises through requireProperty
// before out is touched.
template <class T>
void readTypedProperty(ObjectRef& ref, const std::string& name, T& out) {
    const orq::PropertyHandle property = ObjectManager::requireProperty(ref.getClassRef(), name);
    ref.getObjRef().getPropertyValue(property, out);
}

// Writes straight to the object and does not look at an open bulk update, unlike
// setPropertyWithBulkSupport.
template <class T>
void writeTypedProperty(ObjectRef& ref, const std::string& name, const T& value) {
    const orq::PropertyHandle property = ObjectManager::requireProperty(ref.getClassRef(), name);
    ref.getObjRef().setPropertyValue(property, value);
}

// The collection of the parent that holds children of the named class.
orq::CollectionHandle childCollection(ObjectRef& parent, const std::string& childClass) {
    // The parent's collection property bears the name of the child class, so a class name serves
    // as the property name here. A parent class without such a property raises InvalidProperty.
    const orq::PropertyHandle property = ObjectManager::requireProperty(parent.getClassRef(), childClass);
    orq::CollectionHandle collection;
    parent.getObjRef().getPropertyValue(property, collection);
    return collection;
}

// An id of 0 marks a ref that stands for no object. The parent is tested first, so it is the one
// reported when both are invalid.
void requireParentAndChild(ObjectRef& parent, ObjectRef& child) {
    if (parent.getObjectID() == 0) raiseInvalidObject(msgid::kvr::ParentObject);
    if (child.getObjectID() == 0) raiseInvalidObject(msgid::kvr::ChildObject);
}

}  // namespace

// ---------------------------------------------------------------------------
// Class names

orq::PackageHandle ObjectManager::getPackageAndClass(const std::string& name, std::string& classOut) {
    // Without a connection there is no schema: say so, rather than that the
    // class is unknown.
    if (!m_pImpl->m_repository.isOpen()) {
        raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::orqstore::NotOpen));
    }
    // The split is at the first dot: "P.C" gives package P and class C, while "P.C.D" gives
    // package P and class "C.D". A name without a dot belongs to the default package.
    const std::string::size_type dot = name.find('.');
    if (dot == std::string::npos) {
        classOut = name;
        return m_pImpl->m_defaultPackage;
    }
    classOut = name.substr(dot + 1);
    // ".Class" names no package; the schema's lookup of the empty name would
    // give its first package instead.
    if (dot == 0) return orq::PackageHandle();
    return m_pImpl->m_schema.findPackage(name.substr(0, dot));
}

// An unknown package or class yields an empty handle, which callers must test. A closed repository
// still raises, from getPackageAndClass.
orq::ClassHandle ObjectManager::findClass(const std::string& className) {
    std::string plainName;
    const orq::PackageHandle package = getPackageAndClass(className, plainName);
    return package ? package.findClass(plainName) : orq::ClassHandle();
}

// The variant for callers that cannot go on without the class; the handle it returns is never
// empty.
orq::ClassHandle ObjectManager::requireClass(const std::string& className) {
    const orq::ClassHandle cls = findClass(className);
    if (cls.isEmpty()) raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::NoSuchObjectType, {className}));
    return cls;
}

// Resolves a name against the given class and raises InvalidProperty instead of returning an empty
// handle, so callers can use the result unchecked.
orq::PropertyHandle ObjectManager::requireProperty(const orq::ClassHandle& cls, const std::string& propertyName) {
    const orq::PropertyHandle property = cls.findProperty(propertyName);
    if (property.isEmpty()) {
        raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InvalidProperty, {propertyName}));
    }
    return property;
}

// Sums fixed sizes by property type rather than measuring data. A class with one ustring, one
// string, one int32 and one real64 gives 16 + 8 + 4 + 8 = 36 bytes. Types not listed in the chain
// add nothing, so the figure is a rough guide and not an upper limit.
std::uint64_t ObjectManager::estimateSizeOfOneRecordInBytes(const std::string& className) {
    const orq::ClassHandle cls = findClass(className);
    std::uint64_t bytes = 0;
    for (const orq::PropertyHandle& property : cls.properties()) {
        const std::string& type = property.typeName();
        if (type == "ustring") {
            bytes += 2 * getStdStringPropertyBytesEstimate();
        } else if (type == "string") {
            bytes += getStdStringPropertyBytesEstimate();
        } else if (type == "int32") {
            bytes += 4;
        } else if (type == "real64" || type == "int64") {
            bytes += 8;
        }
    }
    return bytes;
}

std::uint64_t ObjectManager::getStdStringPropertyBytesEstimate() { return kStdStringPropertyBytes; }

// ---------------------------------------------------------------------------
// Objects

std::unique_ptr<ObjectRef> ObjectManager::createObject(const std::string& className, bool directoryRow) {
    // The class is resolved before the transaction starts, so a wrong name raises without opening
    // one.
    const orq::ClassHandle cls = requireClass(className);

    ObjectManagerImpl& impl = *m_pImpl;
    orq::ObjectHandle created;
    // The object and its directory row are created in the same transaction, because findObject
    // without a class name relies on the row to learn the class of an id.
    runSafeTransaction([this, &impl, &cls, &created, &className, directoryRow] {
        created = impl.m_repository.createObject(cls);
        // The row is written when the caller asks for it or when the manager uses a custom
        // database location; otherwise the object can be found only by a caller who knows its
        // class.
        if (!directoryRow && !impl.m_customLocation) return;
        const orq::ClassHandle directory = requireClass(strings::UUIDTypePair);
        // The property handles kept by the manager spare a lookup; when they are empty the schema
        // is asked instead, and a missing property raises.
        const orq::PropertyHandle idProperty = impl.m_directoryIdProperty.isEmpty()
                                                   ? requireProperty(directory, strings::IDLower)
                                                   : impl.m_directoryIdProperty;
        const orq::PropertyHandle classProperty = impl.m_directoryClassProperty.isEmpty()
                                                      ? requireProperty(directory, strings::ClassLower)
                                                      : impl.m_directoryClassProperty;
        const orq::ObjectHandle row = impl.m_repository.createObject(directory);
        row.setPropertyValue(idProperty, created.getID());
        // The name is stored as the caller spelled it, plain or with its package, so code matching
        // rows by class has to allow for both forms.
        row.setPropertyValue(classProperty, className);
    });
    return std::make_unique<ObjectRef>(created.getID(), created, cls, className, *this);
}

// Only forms a handle from id and class. Use the overload returning bool, or objectExists, to
// learn whether there is such an object.
orq::ObjectHandle ObjectManager::getObjectRef(std::int32_t id, const orq::ClassHandle& cls) {
    return m_pImpl->m_repository.getObjectRef(id, cls);
}

// Both outputs are assigned even when the result is false, so only the return value says whether
// the handle leads to an existing object.
bool ObjectManager::getObjectRef(const std::string& className, orq::ClassHandle& classOut, std::int32_t id,
                                 orq::ObjectHandle& handleOut) {
    classOut = findClass(className);
    handleOut = m_pImpl->m_repository.getObjectRef(id, classOut);
    // No object can exist in a class the schema does not have.
    if (handleOut.getID() == 0 || classOut.isEmpty()) return false;
    return m_pImpl->m_repository.objectExists(handleOut);
}

// Finds an object by id in one of two ways. With a class name it checks existence in that class
// directly. With an empty name it goes from the id to the directory row, from there to the class
// name, and then to the object.
std::unique_ptr<ObjectRef> ObjectManager::findObject(std::int32_t id, const std::string& className, bool& found) {
    std::unique_ptr<ObjectRef> result;
    if (!KIVInstance::getInstance()->isRepositoryLoaded()) return result;

    found = false;
    // Id 0 stands for no object, so neither path needs to ask the store.
    if (id == 0) return result;
    if (!className.empty()) {
        // One existence read: no savepoint inside the caller's transaction.
        m_pImpl->runSingleStatement([this, id, &className, &found, &result] {
            orq::ClassHandle cls;
            orq::ObjectHandle handle;
            if (getObjectRef(className, cls, id, handle)) {
                result = std::make_unique<ObjectRef>(id, handle, cls, className, *this);
                found = true;
            }
        });
        return result;
    }

    // This path makes several dependent reads, so it runs in a transaction of its own kind rather
    // than through the single-statement gate.
    runSafeTransaction([this, id, &found, &result] {
        boost::ptr_vector<ObjectRef> rows;
        findUUIDTypePairObjects({FindConstraint(strings::IDLower, id, orq::MatchEqual)}, rows, true);
        if (rows.empty()) return;
        // The value is read in variant form. boost::get throws if the variant does not hold a
        // std::string, so a row with another type of class value ends the search with an
        // exception. Only the first matching row is considered.
        orq::Value classValue;
        getProperty(rows.front(), strings::ClassLower, classValue);
        const std::string rowClass = boost::get<std::string>(classValue);

        const orq::ClassHandle cls = findClass(rowClass);
        const orq::ObjectHandle handle = m_pImpl->m_repository.getObjectRef(id, cls);
        // A row outlives an object deleted by other paths; it must not yield
        // a handle to nothing.
        if (cls.isEmpty() || !m_pImpl->m_repository.objectExists(handle)) return;
        result = std::make_unique<ObjectRef>(id, handle, cls, rowClass, *this);
        found = true;
    });
    return result;
}

// For callers who need no flag: a null result means that the object was not found.
std::unique_ptr<ObjectRef> ObjectManager::findObject(std::int32_t id, const std::string& className) {
    bool found = false;
    return findObject(id, className, found);
}

// Unlike findObject, a missing object is an error here. An empty class name is allowed and is
// resolved through the directory.
void ObjectManager::removeObject(std::int32_t id, const std::string& className) {
    bool found = false;
    std::unique_ptr<ObjectRef> ref = findObject(id, className, found);
    if (!found || !ref) raiseThroughFailureRoutine(msgid::kvr::NoSuchObject);
    ref->removeObject();
}

// ---------------------------------------------------------------------------
// Properties

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::int32_t& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::int64_t& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, double& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::string& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::u16string& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, orq::BlobSize& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::uint8_t& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::uint32_t& out) {
    readTypedProperty(ref, name, out);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::uint64_t& out) {
    readTypedProperty(ref, name, out);
}

// The tolerant overload: a property the class lacks leaves value as it was and raises nothing, so
// a caller that must notice the difference should set value beforehand.
void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, orq::Value& value) {
    const orq::PropertyHandle property = ref.getClassRef().findProperty(name);
    if (property.isEmpty()) return;
    ref.getObjRef().getPropertyValue(property, value);
}

void ObjectManager::getProperty(ObjectRef& ref, const std::string& name, std::int32_t capacity, void* buffer,
                                std::int32_t& size) {
    const orq::PropertyHandle property = requireProperty(ref.getClassRef(), name);
    const orq::ObjectHandle object = ref.getObjRef();
    // Zero and negative capacities become 0. A plain cast would turn -1 into 4294967295 and claim
    // far more room than the buffer has.
    const std::uint32_t bounded = capacity > 0 ? static_cast<std::uint32_t>(capacity) : 0u;
    // Reading into the buffer is one store operation, so inside an open transaction it joins that
    // transaction without a savepoint.
    m_pImpl->runSingleStatement([&object, &property, bounded, buffer, &size] {
        object.getPropertyValue(property, bounded, buffer, size);
    });
}

// The setters carry the type in their names, so an argument converts to the named type instead of
// selecting an overload: a literal 5 passed to setPropertyInt64 is written as a 64-bit value.
void ObjectManager::setPropertyInt32(ObjectRef& ref, const std::string& name, std::int32_t value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyInt64(ObjectRef& ref, const std::string& name, std::int64_t value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyUInt8(ObjectRef& ref, const std::string& name, std::uint8_t value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyUInt32(ObjectRef& ref, const std::string& name, std::uint32_t value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyUInt64(ObjectRef& ref, const std::string& name, std::uint64_t value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyReal64(ObjectRef& ref, const std::string& name, double value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyStdString(ObjectRef& ref, const std::string& name, const std::string& value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyUString(ObjectRef& ref, const std::string& name, const std::u16string& value) {
    writeTypedProperty(ref, name, value);
}

void ObjectManager::setPropertyConstBlob(ObjectRef& ref, const std::string& name, const orq::BlobView& value) {
    writeTypedProperty(ref, name, value);
}

// Takes a variant, for callers that know the type only at run time, and therefore uses the store's
// variant setter instead of the typed one.
void ObjectManager::setProperty(ObjectRef& ref, const std::string& name, const orq::ConstValue& value) {
    const orq::PropertyHandle property = requireProperty(ref.getClassRef(), name);
    ref.getObjRef().setPropertyValueLegacy(property, value);
}

// Stores a reference to the target, not a copy of its properties; getPropertyObject follows it
// back.
void ObjectManager::setPropertyObject(ObjectRef& ref, const std::string& name, ObjectRef& target) {
    writeTypedProperty(ref, name, target.getObjRef());
}

// Reads the stored reference and looks its target up again, so a reference to a deleted object
// gives a null out. An empty className makes findObject take the class from the directory.
void ObjectManager::getPropertyObject(ObjectRef& ref, const std::string& name, std::unique_ptr<ObjectRef>& out,
                                      const std::string& className) {
    const orq::PropertyHandle property = ref.getClassRef().findProperty(name);
    if (property.isEmpty()) raiseThroughFailureRoutine(msgid::kvr::PropNameString);
    orq::ObjectHandle target;
    ref.getObjRef().getPropertyValue(property, target);
    // A reference that was never set has id 0. In that case out keeps what it held before the
    // call, so pass in an empty pointer to tell the cases apart.
    if (target.getID() == 0) return;
    bool found = false;
    out = findObject(target.getID(), className, found);
}

// ---------------------------------------------------------------------------
// Children

void ObjectManager::addChild(ObjectRef& parent, ObjectRef& child) {
    // Checked before the collection is fetched, so an invalid ref is reported as such and not as a
    // property error.
    requireParentAndChild(parent, child);
    // The type of the child selects the collection, so a parent keeps children of different
    // classes in separate properties.
    childCollection(parent, child.getObjectType()).push_back(child.getObjRef());
}

void ObjectManager::removeChild(ObjectRef& parent, ObjectRef& child) {
    requireParentAndChild(parent, child);
    // Takes the child out of the parent's collection; this method makes no call to delete the
    // child object itself.
    childCollection(parent, child.getObjectType()).remove(child.getObjRef());
}

// Answers from the child's side: the property named after the parent's type holds a reference,
// which is compared with the parent. The parent's collection is not read, so the cost does not
// grow with the number of children.
bool ObjectManager::isChild(ObjectRef& parent, ObjectRef& other) {
    const orq::PropertyHandle property = other.getClassRef().findProperty(parent.getObjectType());
    orq::ObjectHandle referred;
    other.getObjRef().getPropertyValue(property, referred);
    return referred == parent.getObjRef();
}

// Searches only the given parent's collection for children meeting the constraints. Matches are
// appended to out, which is not cleared first, so a reused vector keeps its earlier entries.
void ObjectManager::findObjects(ObjectRef& parent, const std::string& childClass,
                                const std::vector<FindConstraint>& constraints, boost::ptr_vector<ObjectRef>& out) {
    if (parent.getObjectID() == 0) raiseInvalidObject(msgid::kvr::ParentObject);
    const orq::CollectionHandle collection = childCollection(parent, childClass);

    const orq::ClassHandle cls = findClass(childClass);

    orq::Conditions conditions;
    for (const FindConstraint& constraint : constraints) {
        orq::ConstValue value;
        // conditionValue may supply a converted value for the comparison; when it returns false,
        // the constraint's own value is used unchanged.
        if (!objectapi::conditionValue(std::get<1>(constraint), value)) value = std::get<1>(constraint);
        // A constraint is a tuple of property name, value and match kind, in that order; the store
        // call takes the match kind before the value.
        conditions.addConstraintLegacy(cls.findProperty(std::get<0>(constraint)), std::get<2>(constraint), value, 0);
    }
    std::vector<orq::ObjectHandle> children;
    collection.findObjects(conditions, children);
    // The ptr_vector takes ownership of each new ref, so callers must not delete the elements. The
    // refs keep a reference to this manager.
    for (const orq::ObjectHandle& child : children) out.push_back(new ObjectRef(child, cls, childClass, *this));
}

}  // namespace kiv
