#pragma once

// The per-manager state of the object API: the builder cache, the open bulk
// updates and deletions, the prepared directory lookup and queries, and the
// data-chunk writer. Held by the manager implementation; included only by the units
// that implement the manager.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orq/ClassHandle.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"

namespace orq {
class ObjectBuilder;
class ObjectUpdater;
class Query;
}  // namespace orq

namespace kiv {

class ObjectRef;
class SignalDataHandler;
class ConnectionCache;

class ObjectApiState {
public:
    // One prepared builder per (class, property names), with the property
    // handles of those names in list order.
    struct BuilderItem {
        BuilderItem();
        ~BuilderItem();
        BuilderItem(BuilderItem&&) noexcept;
        BuilderItem& operator=(BuilderItem&&) noexcept;

        std::unique_ptr<orq::ObjectBuilder> builder;
        orq::ClassHandle cls;
        std::string className;
        std::vector<orq::PropertyHandle> properties;
    };

    // A prepared findObjects query, kept for the calls of the same shape; the
    // query reads its condition values and objects from here.
    struct PreparedFind {
        PreparedFind();
        ~PreparedFind();

        std::unique_ptr<orq::Query> query;
        std::vector<orq::ConstValue> values;
        std::vector<orq::ObjectHandle> objects;
        orq::ObjectHandle result;
    };

    ObjectApiState();
    ~ObjectApiState();
    ObjectApiState(const ObjectApiState&) = delete;
    ObjectApiState& operator=(const ObjectApiState&) = delete;

    // Drops everything that holds statements of the connection: the prepared
    // lookup and queries, the builders, the data-chunk writer and the open
    // bulk updates (their handles name objects of the closing connection).
    void onDisconnect();

    // Forgets the open bulk update of a handle that is going away, so that a
    // later handle at the same address cannot pick up its bindings.
    void dropBulkPropertyUpdate(ObjectRef* ref);

    std::map<std::string, BuilderItem> builders;
    std::string keyBuffer;

    std::map<ObjectRef*, std::unique_ptr<orq::ObjectUpdater>> updaters;
    std::unordered_map<orq::ClassHandle, std::set<orq::ObjectHandle>> pendingDeletions;

    // The prepared directory lookup reads its condition values from
    // lookupConditions; lookupShape is what it was prepared for.
    std::unique_ptr<orq::Query> lookup;
    orq::ObjectHandle lookupResult;
    std::vector<FindConstraint> lookupConditions;
    std::vector<std::pair<std::string, orq::MatchRelation>> lookupShape;

    std::unordered_map<std::string, std::unique_ptr<PreparedFind>> finds;
    std::string findKey;

    std::unique_ptr<SignalDataHandler> signalDataHandler;
    std::map<std::string, std::unique_ptr<ConnectionCache>> connectionCaches;

private:
    void dropAllBulkPropertyUpdates();
};

}  // namespace kiv
