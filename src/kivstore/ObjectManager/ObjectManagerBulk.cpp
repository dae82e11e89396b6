// Object builders, bulk property updates and bulk object deletion of
// kiv::ObjectManager.

#include <algorithm>
#include <cstddef>

#include <orq/AnyOfCondition.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectApiState.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/SignalDataHandler.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// Directory rows of deleted objects are removed this many ids per query.
constexpr std::size_t kDirectoryBatch = 500;

// Separates the names of a builder key, so that no two different
// (class, property names) lists run together into the same text.
constexpr char kKeySeparator = '\x1f';

// The type tag alone picks the cast of the untyped spec.value pointer, so tag and pointed-to
// variable must agree: PropInt64 over an std::int32_t would be read as eight bytes. The builder
// receives the address, not a copy, so the variable must still exist when createObject runs. A tag
// without a case of its own is bound as an object handle, the same as PropObjectRef.
void bindSpec(orq::ObjectBuilder& builder, const orq::PropertyHandle& property, const PropertySpec& spec) {
    switch (spec.type) {
        case PropInt32:
            builder.setPropertyValueSource(property, static_cast<const std::int32_t*>(spec.value));
            break;
        case PropInt64:
            builder.setPropertyValueSource(property, static_cast<const std::int64_t*>(spec.value));
            break;
        case PropReal64:
            builder.setPropertyValueSource(property, static_cast<const double*>(spec.value));
            break;
        case PropStdString:
            builder.setPropertyValueSource(property, static_cast<const std::string*>(spec.value));
            break;
        case PropUString:
            builder.setPropertyValueSource(property, static_cast<const std::u16string*>(spec.value));
            break;
        case PropBlob:
            builder.setPropertyValueSource(property, static_cast<const orq::BlobView*>(spec.value));
            break;
        case PropUInt8:
            builder.setPropertyValueSource(property, static_cast<const std::uint8_t*>(spec.value));
            break;
        case PropUInt32:
            builder.setPropertyValueSource(property, static_cast<const std::uint32_t*>(spec.value));
            break;
        case PropUInt64:
            builder.setPropertyValueSource(property, static_cast<const std::uint64_t*>(spec.value));
            break;
        case PropObjectRef:
        default:
            builder.setPropertyValueSource(property, static_cast<const orq::ObjectHandle*>(spec.value));
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// State

ObjectApiState::BuilderItem::BuilderItem() = default;
// The special members are defaulted here, where orq::ObjectBuilder is a complete type, because
// destroying or moving the owning builder pointer needs its full definition.
ObjectApiState::BuilderItem::~BuilderItem() = default;
ObjectApiState::BuilderItem::BuilderItem(BuilderItem&&) noexcept = default;
ObjectApiState::BuilderItem& ObjectApiState::BuilderItem::operator=(BuilderItem&&) noexcept = default;

ObjectApiState::PreparedFind::PreparedFind() = default;
ObjectApiState::PreparedFind::~PreparedFind() = default;

ObjectApiState::ObjectApiState() = default;

// Open updates are dropped through the helper rather than left to the member destructors, so that
// an ObjectRef outliving this state does not keep an owner pointer to it.
ObjectApiState::~ObjectApiState() { dropAllBulkPropertyUpdates(); }

// Releases the cached lookups, builders, chunk writer and connection caches, and discards open
// property updates without writing them. Pointers and references obtained earlier from
// getSignalDataHandler or getConnectionCache must not be used after this.
void ObjectApiState::onDisconnect() {
    lookup.reset();
    lookupResult = orq::ObjectHandle();
    lookupConditions.clear();
    lookupShape.clear();
    finds.clear();
    builders.clear();
    signalDataHandler.reset();
    connectionCaches.clear();
    dropAllBulkPropertyUpdates();
}

// Discards the bound values without writing them. The pointer serves only as a key and is not
// dereferenced, and the ref's owner pointer is not reset here. A ref with no open update is
// ignored.
void ObjectApiState::dropBulkPropertyUpdate(ObjectRef* ref) { updaters.erase(ref); }

// Each ref is told that it has no owner before the entries go, since the map is the only place
// here that knows which refs point back at this state.
void ObjectApiState::dropAllBulkPropertyUpdates() {
    for (auto& entry : updaters) entry.first->setBulkUpdateOwner(nullptr);
    updaters.clear();
}

// ---------------------------------------------------------------------------
// Builders

std::unique_ptr<ObjectRef> ObjectManager::createObject(const std::string& className,
                                                       const std::vector<PropertySpec>& specs, bool returnHandle) {
    // Creates an object through a cached builder, one per class name and ordered list of property
    // names. Class "A" with "b" and "c" gets the key A, separator, b, separator, c; the same names
    // in another order get another builder. That keeps properties[i] and specs[i] the same
    // property on a cache hit. Value types are not part of the key because they are bound anew on
    // each call.
    ObjectApiState& state = m_pImpl->m_objectApi;
    // The buffer lives in the state so that repeated calls can reuse its storage; it has to be
    // cleared before a new key is built.
    std::string& key = state.keyBuffer;
    key.clear();
    key += className;
    for (const PropertySpec& spec : specs) {
        key += kKeySeparator;
        key += spec.name;
    }

    auto item = state.builders.find(key);
    if (item == state.builders.end()) {
        const orq::ClassHandle cls = requireClass(className);

        // The item is completed before it enters the map. An unknown class or property raises
        // first, so no half-built builder is ever cached.
        ObjectApiState::BuilderItem made;
        made.cls = cls;
        made.className = className;
        made.properties.reserve(specs.size());
        for (const PropertySpec& spec : specs) made.properties.push_back(requireProperty(cls, spec.name));
        made.builder = std::make_unique<orq::ObjectBuilder>(cls, m_pImpl->m_repository);
        item = state.builders.emplace(key, std::move(made)).first;
    }

    ObjectApiState::BuilderItem& builderItem = item->second;
    // Binding is repeated on a cache hit too, because the builder still holds the addresses passed
    // by the previous call, whose variables may be gone.
    for (std::size_t i = 0; i < specs.size(); ++i) bindSpec(*builderItem.builder, builderItem.properties[i], specs[i]);
    const orq::ObjectHandle created = builderItem.builder->createObject();
    // A null result here means only that no ref was asked for; the object has been created.
    if (!returnHandle) return nullptr;
    return std::make_unique<ObjectRef>(created.getID(), created, builderItem.cls, builderItem.className, *this);
}

// ---------------------------------------------------------------------------
// Bulk property updates

namespace {

// Common path of the setPropertyWithBulkSupport overloads. The property is resolved first, so an
// unknown name raises at once whether or not an update is open. With an open update only the
// address is bound, and the variable must stay alive and hold the wanted value until
// commitBulkPropertyUpdate; otherwise the value is written immediately.
template <class T>
void bulkWrite(ObjectApiState& state, ObjectRef* ref, const std::string& name, const T* value) {
    requireNonNull({ref, value});
    const orq::PropertyHandle property = ObjectManager::requireProperty(ref->getClassRef(), name);
    auto open = state.updaters.find(ref);
    if (open != state.updaters.end()) {
        open->second->setPropertyValueSource(property, value);
    } else {
        ref->getObjRef().setPropertyValue(property, *value);
    }
}

}  // namespace

// Opens an update keyed by the ref's address, so two refs to the same object have separate
// updates. A second call for the same ref changes nothing and keeps the properties already bound.
void ObjectManager::beginBulkPropertyUpdate(ObjectRef* ref) {
    requireNonNull({ref});
    ObjectApiState& state = m_pImpl->m_objectApi;
    if (state.updaters.count(ref) != 0) return;
    state.updaters.emplace(ref, std::make_unique<orq::ObjectUpdater>(ref->getClassRef(), m_pImpl->m_repository));
    // Set after the insertion, so a failure while making the updater leaves the ref without an
    // owner.
    ref->setBulkUpdateOwner(&state);
}

// The overloads differ only in the C++ type handed to the store. They take a pointer because an
// open update binds the variable itself.
void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::int32_t* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::int64_t* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const double* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::string* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name,
                                               const std::u16string* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const orq::BlobView* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

void ObjectManager::setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name,
                                               const orq::ObjectHandle* value) {
    bulkWrite(m_pImpl->m_objectApi, ref, name, value);
}

// Writes the bound properties with one modifyObject call. Without an open update it does nothing.
// If the write raises, the update is gone, and later sets on this ref go straight to the object
// until a new begin.
void ObjectManager::commitBulkPropertyUpdate(ObjectRef* ref) {
    ObjectApiState& state = m_pImpl->m_objectApi;
    auto open = state.updaters.find(ref);
    if (open == state.updaters.end()) return;
    // Closed before writing: a failed write must not leave bindings to the
    // caller's variables behind.
    std::unique_ptr<orq::ObjectUpdater> updater = std::move(open->second);
    state.updaters.erase(open);
    ref->setBulkUpdateOwner(nullptr);
    updater->modifyObject(ref->getObjRef());
}

// ---------------------------------------------------------------------------
// Bulk object deletion

void ObjectManager::beginBulkObjectDeletion(orq::ClassHandle& cls) {
    // emplace keeps an existing set, so a repeated begin does not lose objects already marked.
    m_pImpl->m_objectApi.pendingDeletions.emplace(cls, std::set<orq::ObjectHandle>());
}

void ObjectManager::addObjectForBulkDeletion(orq::ObjectHandle& handle) {
    // The index operator creates the class's set when needed, so marking works without a prior
    // begin. Marking the same handle twice leaves one entry.
    m_pImpl->m_objectApi.pendingDeletions[handle.getClass()].insert(handle);
}

bool ObjectManager::getIsMarkedForBulkDelete(orq::ObjectHandle& handle) const {
    const auto& pending = m_pImpl->m_objectApi.pendingDeletions;
    // Uses find rather than the index operator, so a query never creates an empty set.
    const auto set = pending.find(handle.getClass());
    return set != pending.end() && set->second.count(handle) != 0;
}

// Deletes the marked objects of one class and their directory rows within the same transaction.
// Sets of other classes stay pending, and a class with no set is a no-op.
void ObjectManager::commitBulkObjectDeletion(orq::ClassHandle& cls) {
    ObjectManagerImpl& impl = *m_pImpl;
    runSafeTransaction([this, &impl, &cls] {
        auto& pending = impl.m_objectApi.pendingDeletions;
        auto found = pending.find(cls);
        if (found == pending.end()) return;
        // Taken out first: objects added from now on start a new set, and a
        // failed commit leaves nothing pending.
        const std::set<orq::ObjectHandle> objects = std::move(found->second);
        pending.erase(found);

        for (const orq::ObjectHandle& object : objects) object.deleteObject();

        const orq::ClassHandle directory = findClass(strings::UUIDTypePair);
        // A schema without the directory class has no rows to remove; an empty set needs no query.
        if (directory.isEmpty() || objects.empty()) return;
        const orq::PropertyHandle idProperty = directory.findProperty(strings::IDLower);
        const orq::PropertyHandle classProperty = directory.findProperty(strings::ClassLower);

        // A creator may have written the class name plain or qualified by
        // its package; both rows describe these objects.
        orq::AnyOfCondition classNames;
        classNames.addConstraintLegacy(classProperty, orq::MatchEqual, cls.name(), 0);
        const std::string qualified = cls.qualifiedName();
        if (qualified != cls.name()) classNames.addConstraintLegacy(classProperty, orq::MatchEqual, qualified, 0);

        // The iterator runs on across the batches: 1200 ids give queries of 500, 500 and 200. Each
        // round needs a fresh query and id condition, while the class-name condition is the same
        // for all of them.
        auto next = objects.begin();
        while (next != objects.end()) {
            orq::Query query(impl.m_repository);
            query.addConstraint(classNames);
            orq::AnyOfCondition ids;
            for (std::size_t n = 0; n < kDirectoryBatch && next != objects.end(); ++n, ++next) {
                ids.addConstraintLegacy(idProperty, orq::MatchEqual, next->getID(), 0);
            }
            query.addConstraint(ids);
            orq::ObjectHandle row;
            query.addResultObject(directory, &row, 0);
            // The cursor refills the one bound row variable at each step, so handles are copied
            // out first. Rows are deleted only after the cursor is exhausted, which keeps the
            // deletion from changing a result still being read.
            std::vector<orq::ObjectHandle> rows;
            orq::Query::Cursor cursor = query.execute();
            while (cursor.getNextResult()) rows.push_back(row);
            for (const orq::ObjectHandle& r : rows) r.deleteObject();
        }
    });
}

// ---------------------------------------------------------------------------
// Data-chunk writer

SignalDataHandler* ObjectManager::getSignalDataHandler() {
    // Created on first use and owned by the state; callers get a borrowed pointer and must not
    // delete it.
    std::unique_ptr<SignalDataHandler>& handler = m_pImpl->m_objectApi.signalDataHandler;
    if (!handler) handler = std::make_unique<SignalDataHandler>(*this);
    return handler.get();
}

ConnectionCache::~ConnectionCache() = default;

// Returns the slot itself, so the caller can fill or replace the cache. An unknown name gets a new
// slot holding null, which the caller has to check for.
std::unique_ptr<ConnectionCache>& ObjectManager::getConnectionCache(const std::string& name) {
    return m_pImpl->m_objectApi.connectionCaches[name];
}

}  // namespace kiv
