/*
 * Builds host classes from their descriptions and runs the objects made from them. Registration
 * wraps a description in a COSClass, lets the description add properties, enumeration members and
 * methods through a COSClassBuilder, and only then enters the class in the shared registry, where
 * lookups by full name find it. Methods may instead be described at the first method query.
 * Objects hold a counted reference to their class, whose description makes and destroys their
 * instance data. The registry, each class's method list and each object have separate locks.
 */
#include <hcs/COSClass.hpp>

#include <cstring>
#include <utility>

#include <hcs/COSClassBuilder.hpp>
#include <hcs/COSClassInfo.hpp>
#include <hcs/COSEnum.hpp>
#include <hcs/COSMethodInfo.hpp>
#include <hcs/COSObject.hpp>
#include <hcs/COSPropT.hpp>
#include <hcs/COSValueProp.hpp>
#include <hcs/om.hpp>
#include <hostarray/ClassRegistry.hpp>
#include <hostarray/harray.hpp>

#include "Errors.hpp"
#include "Registry.hpp"

namespace hcs {

namespace {
// A null name matches nothing, not even another null, so members without a name are passed over by
// the searches below.
bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
}  // namespace

// ---- COSClass ---------------------------------------------------------------

COSClass::COSClass(COSClassInfo* info, COSPackage* package, COSInternedBase fullName, int flags)
    : COSInterface(COSInterfaceKind::Class),
      info_(info),
      package_(package),
      fullName_(fullName),
      methodsAsked_(false) {
    (void)flags;
}

COSClass::~COSClass() = default;

COSClass* COSClass::registerClass(std::unique_ptr<COSClassInfo> info, COSPackage* package,
                                  const std::string& fullName, int flags) {
    const COSInternedBase name = internal::makeInterned(fullName);
    detail::Registry& reg = detail::Registry::instance();
    // Held while the description runs. The mutex is recursive, so a description can look up or add
    // other classes from the same thread, but a lookup of the class being built still finds
    // nothing.
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    if (reg.classes.count(name)) detail::raise(msgid::cos::DuplicateClass, {fullName});

    // The holder raises the count from 0 to 1, so an exception from the description calls below
    // brings it back to 0 and deletes the class.
    COSInterfacePtr holder(new COSClass(info.release(), package, name, flags));
    auto* cls = static_cast<COSClass*>(holder.get());
    // Members are described before anyone can see the class; a failure here
    // drops the class with its description.
    COSClassBuilder builder(*cls);
    cls->info_->addProperties(builder);
    cls->info_->addEnumerationMembers(builder);
    // Without the on-demand flag a failure in addMethods keeps the class out of the registry. With
    // it, the class is already registered when the description is first asked, and the failure
    // reaches whoever made that first method query.
    if (!(flags & COSAddClassMethodsOnDemand)) cls->ensureMethods();
    // The parent link is made after the members are described, so a description that fails there
    // leaves no link behind. isA relies on this link.
    if (const char* super = cls->info_->getSuperclassName(); super && *super) {
        hostarray::ClassRegistry::instance().addParent(fullName, super);
    }
    // The registry's copy makes the count 2, and it falls to 1 when holder goes. The pointer
    // returned is therefore borrowed from the registry.
    reg.classes.emplace(name, holder);
    return cls;
}

COSClass* COSClass::addClass(COSClassInfo* info, int flags) {
    std::unique_ptr<COSClassInfo> owned(info);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    const char* name = owned->getName();
    if (!name || !*name) detail::raise(msgid::cos::InvalidName);
    return registerClass(std::move(owned), nullptr, name, flags);
}

COSClass* COSClass::getClass(COSInternedBase fullName) {
    if (fullName.empty()) return nullptr;
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    auto it = reg.classes.find(fullName);
    return it == reg.classes.end() ? nullptr : static_cast<COSClass*>(it->second.get());
}

// Unlike getClass, this takes its reference while the registry is still locked, so the class stays
// alive for the caller even if the registry drops it right afterwards.
COSInterfacePtr COSClass::getClassInterface(COSInternedBase fullName) {
    if (fullName.empty()) return COSInterfacePtr();
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    auto it = reg.classes.find(fullName);
    return it == reg.classes.end() ? COSInterfacePtr() : it->second;
}

const char* COSClass::getName() const { return info_->getName(); }

bool COSClass::isEnumeration() const { return info_->isEnumeration(); }

const char* COSClass::getSuperclassName() const { return info_->getSuperclassName(); }

bool COSClass::isA(const char* className) const {
    if (!className || !*className) return false;
    if (std::strcmp(className, getFullName()) == 0) return true;
    return hostarray::ClassRegistry::instance().derivesFrom(getFullName(), className);
}

void COSClass::ensureMethods() const {
    // Must be recursive: addMethods comes back through COSClassBuilder::addMethod, which takes the
    // same mutex, and may also query methods. Such a nested query sees the flag already set and
    // returns instead of asking again.
    std::lock_guard<std::recursive_mutex> lock(methodsMutex_);
    if (methodsAsked_) return;
    // Asked once only: a description that fails part-way keeps what it added.
    methodsAsked_ = true;
    COSClassBuilder builder(const_cast<COSClass&>(*this));
    info_->addMethods(builder);
}

const COSMethodInfo* COSClass::findMethod(const char* name) const {
    ensureMethods();
    std::lock_guard<std::recursive_mutex> lock(methodsMutex_);
    // The first match in order of addition wins, since addMethod accepts repeated names. The
    // pointer stays valid when the list grows, because only the owning pointers move.
    for (const auto& m : methods_) {
        if (sameName(m->getName(), name)) return m.get();
    }
    return nullptr;
}

std::vector<const COSMethodInfo*> COSClass::getMethods() const {
    ensureMethods();
    std::lock_guard<std::recursive_mutex> lock(methodsMutex_);
    std::vector<const COSMethodInfo*> out;
    out.reserve(methods_.size());
    for (const auto& m : methods_) out.push_back(m.get());
    return out;
}

std::size_t COSClass::getNumberOfMethods() const {
    ensureMethods();
    std::lock_guard<std::recursive_mutex> lock(methodsMutex_);
    return methods_.size();
}

// The constructor is the method named like the description's own getName(), not like the
// registered full name.
const COSMethodInfo* COSClass::getConstructor() const { return findMethod(getName()); }

void COSClass::visitProperties(COSVisitor<COSInterface*>& visitor) const {
    for (const auto& p : properties_) visitor.visit(p.get());
}

COSIterator COSClass::getPropertyIterator() const { return COSIterator(properties_); }

COSPropT* COSClass::findProperty(const char* name) const {
    for (const auto& p : properties_) {
        // Not checked for null because addProperty lets in nothing but COSPropT entries.
        COSPropT* prop = cosiToProp(p.get());
        if (sameName(prop->getName(), name)) return prop;
    }
    return nullptr;
}

COSIterator COSClass::getEnumerationMembers() const { return COSIterator(members_); }

COSEnum* COSClass::findEnumerationMember(const char* name) const {
    for (const auto& m : members_) {
        COSEnum* e = cosiToEnum(m.get());
        if (sameName(e->getName(), name)) return e;
    }
    return nullptr;
}

COSEnum* COSClass::getEnumerationMember(std::size_t index) const {
    return index < members_.size() ? cosiToEnum(members_[index].get()) : nullptr;
}

const char* COSClass::getEnumerationMemberName(const hxArray_tag* value, std::size_t k) const {
    COSInterfacePtr element = omGetArrayElement(value, k);
    COSEnum* member = cosiToEnum(element);
    // A member of another class yields null even if its name also exists here, as does an element
    // that is no enumeration member.
    return member && member->getClass() == this ? member->getName() : nullptr;
}

bool COSClass::hasUnderlyingValues() const {
    // Without this test the loop would pass over nothing and report true for a class with no
    // members.
    if (members_.empty()) return false;
    for (const auto& m : members_) {
        if (!cosiToEnum(m.get())->getUnderlyingArray()) return false;
    }
    return true;
}

COSInterfacePtr COSClass::newInstance() {
    if (info_->isEnumeration() || info_->classIsAbstract()) detail::raise(msgid::cos::NotInstantiable, {getFullName()});
    COSInterfacePtr obj(new COSObject(this));
    // The object is already owned here, so if createInstanceData throws, the object is destroyed
    // and destroyInstanceData is called with null.
    if (info_->hasInstanceData()) static_cast<COSObject*>(obj.get())->data_ = info_->createInstanceData();
    return obj;
}

// ---- COSClassBuilder ----------------------------------------------------------

void COSClassBuilder::addMethod(COSMethodInfo* method) {
    std::unique_ptr<COSMethodInfo> owned(method);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    std::lock_guard<std::recursive_mutex> lock(cls_.methodsMutex_);
    cls_.methods_.push_back(std::move(owned));
}

void COSClassBuilder::addProperty(COSPropT* property) {
    // A fresh property has a count of 0. Taking it to 1 first means that each rejection below
    // deletes it.
    COSInterfacePtr owned(property);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    const char* name = property->getName();
    if (!name || !*name) detail::raise(msgid::cos::InvalidName);
    if (cls_.findProperty(name)) detail::raise(msgid::cos::DuplicateMember, {name});
    cls_.properties_.push_back(std::move(owned));
}

void COSClassBuilder::addEnumerationMember(const char* name, hxArray_tag* underlying) {
    harray::array ownedValue(underlying);
    if (!cls_.isEnumeration()) detail::raise(msgid::cos::NotEnumeration, {cls_.getFullName()});
    if (!name || !*name) detail::raise(msgid::cos::InvalidName);
    if (cls_.findEnumerationMember(name)) detail::raise(msgid::cos::DuplicateMember, {name});
    // The size before the push is the new member's index: with two members present the third gets
    // 2, which matches its place for getEnumerationMember. release() hands the array to the
    // member, whose destructor frees it.
    COSInterfacePtr member(new COSEnum(&cls_, name, cls_.members_.size(), ownedValue.release()));
    cls_.members_.push_back(std::move(member));
}

// ---- COSEnum ------------------------------------------------------------------

COSEnum::COSEnum(COSClass* cls, std::string name, std::size_t index, hxArray_tag* underlying)
    : COSInterface(COSInterfaceKind::EnumMember),
      class_(cls),
      name_(std::move(name)),
      index_(index),
      underlying_(underlying) {}

COSEnum::~COSEnum() { hxDestroyArray(underlying_); }

// ---- COSObject ----------------------------------------------------------------

COSObject::COSObject(COSClass* cls) : COSInterface(COSInterfaceKind::Object), class_(cls) {}

// Does nothing more if the object was already deleted as a handle. class_ is still alive here,
// which deleteObject needs to reach the description.
COSObject::~COSObject() { deleteObject(); }

COSClass* COSObject::getClass() const { return cosiToClass(class_); }

void* COSObject::getInstanceData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

COSIterator COSObject::getPropertyIterator() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return COSIterator(dynamicProps_);
}

bool COSObject::isDeleted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

void COSObject::addDynamicProperty(COSPropT* property) {
    // Declared before the lock, so when the object turns out to be deleted, the mutex is released
    // before the rejected property is destroyed.
    COSInterfacePtr owned(property);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    std::lock_guard<std::mutex> lock(mutex_);
    if (deleted_) detail::raise(msgid::cos::DeletedObject);
    dynamicProps_.push_back(std::move(owned));
}

void COSObject::addDynamicProperty(const std::string& name, hxArray_tag* value) {
    addDynamicProperty(new COSValueProp(name, value));
}

void COSObject::deleteObject() {
    void* data = nullptr;
    bool hadData = false;
    std::vector<COSInterfacePtr> props;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deleted_) return;
        // Set under the lock before anything is destroyed, so a repeated or concurrent call
        // returns early and the data is destroyed once. From here on getInstanceData gives null.
        deleted_ = true;
        data = std::exchange(data_, nullptr);
        props.swap(dynamicProps_);
        // Decided by the description, not by the pointer, so destroyInstanceData also receives a
        // null that createInstanceData returned.
        hadData = getClass()->getInfo().hasInstanceData();
    }
    // Outside the lock: dropping a property may release the last reference
    // to another object, or to this one's array holders.
    props.clear();
    if (hadData) {
        try {
            getClass()->getInfo().destroyInstanceData(data);
        } catch (...) {
            // An object cannot report from its destruction; its data is gone either way.
        }
    }
}

}  // namespace hcs
