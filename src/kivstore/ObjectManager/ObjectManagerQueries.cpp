// Object queries of kiv::ObjectManager and the factories of the store's own
// queries, builders, updaters and deleters.

#include <cstdint>
#include <string>

#include <boost/variant/get.hpp>
#include <orq/BulkDeleter.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ObjectApiInternal.hpp"
#include "kivstore/ObjectManager/ObjectApiState.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"

namespace kiv {

namespace objectapi {

// Brings a condition's value to a kind the queries bind. Bool, Int8, Int16 and UInt16 become a
// 32-bit integer, float becomes double and char a one-character string; the other accepted kinds
// pass unchanged. For example true becomes 1 and 'A' becomes "A". On a false return out is left as
// it was.
bool conditionValue(const orq::ConstValue& given, orq::ConstValue& out) {
    const orq::ConstValueVariant& v = given;
    switch (given.kind()) {
        case orq::ValueKind::Bool:
            out = static_cast<std::int32_t>(boost::get<bool>(v) ? 1 : 0);
            return true;
        case orq::ValueKind::Char:
            out = std::string(1, boost::get<char>(v));
            return true;
        case orq::ValueKind::Int8:
            out = static_cast<std::int32_t>(boost::get<std::int8_t>(v));
            return true;
        case orq::ValueKind::Int16:
            out = static_cast<std::int32_t>(boost::get<std::int16_t>(v));
            return true;
        case orq::ValueKind::UInt16:
            // A signed 32-bit integer holds the whole unsigned 16-bit range, so 65535 stays 65535.
            out = static_cast<std::int32_t>(boost::get<std::uint16_t>(v));
            return true;
        case orq::ValueKind::Float:
            out = static_cast<double>(boost::get<float>(v));
            return true;
        case orq::ValueKind::Int32:
        case orq::ValueKind::Int64:
        case orq::ValueKind::UInt8:
        case orq::ValueKind::UInt32:
        case orq::ValueKind::UInt64:
        case orq::ValueKind::Double:
        case orq::ValueKind::String:
        case orq::ValueKind::UString:
        case orq::ValueKind::TimePoint:
        case orq::ValueKind::UUID:
            out = given;
            return true;
        case orq::ValueKind::None:
        case orq::ValueKind::HostArray:
        case orq::ValueKind::Blob:
            break;
    }
    return false;
}

}  // namespace objectapi

namespace {

// Prepared queries kept per manager; more shapes than this start the set anew.
constexpr std::size_t kMaxPreparedFinds = 64;

// Copies the object's raw memory, so T must keep its whole value in its own bytes: a std::string
// passed here would add its internal pointers instead of its text.
template <class T>
void appendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Everything a prepared query depends on besides the values and objects it
// reads: the class, each condition's property, relation and value kind, the
// object-condition properties and the order.
void composeFindKey(std::string& key, const orq::ClassHandle& cls, const std::vector<FindConstraint>& constraints,
                    const std::vector<ObjectConstraint>& objectConstraints, const std::string& sortProperty,
                    orq::Query::SortOrder sortOrder) {
    key.clear();
    appendBytes(key, cls.record());
    for (const FindConstraint& constraint : constraints) {
        appendBytes(key, static_cast<std::int32_t>(std::get<2>(constraint)));
        // This is the kind the caller gave, before conditionValue: an Int16 and an Int32 condition
        // get separate prepared queries although both bind a 32-bit integer. The kind also decides
        // whether the condition enters the query at all.
        appendBytes(key, static_cast<std::int32_t>(std::get<1>(constraint).kind()));
        appendBytes(key, std::get<0>(constraint).size());
        key += std::get<0>(constraint);
    }
    appendBytes(key, objectConstraints.size());
    for (const ObjectConstraint& constraint : objectConstraints) {
        // The length goes before the name so that neighbouring names cannot run together: "ab",
        // "c" gives 2ab1c and "a", "bc" gives 1a2bc, where the bare text would be abc both times.
        appendBytes(key, std::get<0>(constraint).size());
        key += std::get<0>(constraint);
    }
    appendBytes(key, static_cast<std::int32_t>(sortOrder));
    key += sortProperty;
}

}  // namespace

// Searches through a prepared query that is built on the first use of a shape and rerun while it
// stays in the set. The values of the current call must be in the bound slots before the query
// executes. The objects put into out belong to it and refer back to this manager, which must
// outlive them.
void ObjectManager::findObjects(const std::string& className, const std::vector<FindConstraint>& constraints,
                                boost::ptr_vector<ObjectRef>& out, const std::vector<ObjectConstraint>& objectConstraints,
                                const std::string& sortProperty, const orq::Query::SortOrder& sortOrder) {
    // One query: no savepoint inside the caller's transaction.
    m_pImpl->runSingleStatement([&] {
        const orq::ClassHandle cls = findClass(className);
        // An unknown class ends the search before out is cleared, so out keeps what it held.
        if (cls.isEmpty()) return;
        for (const ObjectConstraint& constraint : objectConstraints) {
            // A null object has no handle to compare with, and the getObjRef call below would
            // dereference it.
            if (std::get<1>(constraint) == nullptr) return;
        }

        ObjectApiState& state = m_pImpl->m_objectApi;
        composeFindKey(state.findKey, cls, constraints, objectConstraints, sortProperty, sortOrder);
        auto found = state.finds.find(state.findKey);
        if (found == state.finds.end()) {
            auto made = std::make_unique<ObjectApiState::PreparedFind>();
            // Both vectors get their full size before the query takes addresses into them, since a
            // later resize could move the elements. Holding PreparedFind by unique_ptr serves the
            // same end: storing it in the map moves the pointer, not the slots.
            made->values.resize(constraints.size());
            made->objects.resize(objectConstraints.size());
            made->query = std::make_unique<orq::Query>(m_pImpl->m_repository);
            orq::Query& query = *made->query;
            for (std::size_t i = 0; i < constraints.size(); ++i) {
                const orq::PropertyHandle property = requireProperty(cls, std::get<0>(constraints[i]));
                // The slot is filled before its address is bound, so it already has its final
                // kind. If the conversion returns false the slot stays unbound, which keeps slot i
                // paired with condition i.
                if (objectapi::conditionValue(std::get<1>(constraints[i]), made->values[i])) {
                    query.addConstraint(property, std::get<2>(constraints[i]), &made->values[i], 0);
                }
            }
            for (std::size_t i = 0; i < objectConstraints.size(); ++i) {
                query.addObjectConstraint(requireProperty(cls, std::get<0>(objectConstraints[i])), true,
                                          &made->objects[i], 0);
            }
            query.addResultObject(cls, &made->result, 0);
            if (sortProperty.empty()) {
                query.setOrderByObjectID(cls, sortOrder, 0);
            } else {
                query.setOrderByProperty(requireProperty(cls, sortProperty), sortOrder, false, 0);
            }
            // At the limit the whole set goes, not the oldest entry: with 64 stored, the next new
            // shape clears them and is then alone. The new query is not in the map yet, so it
            // survives.
            if (state.finds.size() >= kMaxPreparedFinds) state.finds.clear();
            found = state.finds.emplace(state.findKey, std::move(made)).first;
        }

        ObjectApiState::PreparedFind& prepared = *found->second;
        // Runs for new and stored queries alike; without it a stored query would repeat the
        // previous call's values. The elements are assigned in place, so the bound addresses stay
        // valid.
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            objectapi::conditionValue(std::get<1>(constraints[i]), prepared.values[i]);
        }
        for (std::size_t i = 0; i < objectConstraints.size(); ++i) {
            prepared.objects[i] = std::get<1>(objectConstraints[i])->getObjRef();
        }

        orq::Query::Cursor cursor = prepared.query->execute();
        // Clearing waits until execute has returned, so out keeps its earlier content if that
        // throws. The result slot is reused from row to row, hence the new ObjectRef takes its
        // handle by value.
        out.clear();
        while (cursor.getNextResult()) out.push_back(new ObjectRef(prepared.result, cls, className, *this));
    });
}

// The caller owns this query; it does not enter the prepared set that findObjects keeps.
std::unique_ptr<orq::Query> ObjectManager::createObjectQuery() {
    return std::make_unique<orq::Query>(m_pImpl->m_repository);
}

std::unique_ptr<orq::ObjectBuilder> ObjectManager::createObjectConstructor(orq::ClassHandle& cls) {
    return std::make_unique<orq::ObjectBuilder>(cls, m_pImpl->m_repository);
}

// The deleter is built on the default data model, whereas the builder and the updater take the
// repository itself.
std::unique_ptr<orq::BulkDeleter> ObjectManager::createObjectDeleter(orq::ClassHandle& cls) {
    return std::make_unique<orq::BulkDeleter>(cls, m_pImpl->m_repository.defaultDataModel());
}

// The class is assigned first because the deleter is built from that very handle.
std::unique_ptr<orq::BulkDeleter> ObjectManager::createObjectDeleter(const std::string& className,
                                                                     orq::ClassHandle& classOut) {
    classOut = findClass(className);
    return createObjectDeleter(classOut);
}

std::unique_ptr<orq::ObjectUpdater> ObjectManager::createObjectModifier(const std::string& className,
                                                                        orq::ClassHandle& classOut) {
    classOut = findClass(className);
    return std::make_unique<orq::ObjectUpdater>(classOut, m_pImpl->m_repository);
}

}  // namespace kiv
