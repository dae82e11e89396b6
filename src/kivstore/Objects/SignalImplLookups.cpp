// Point questions about a signal's samples: the chunk that covers a time,
// the chunk edges around a gap, and the value at a time.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "Objects.LookupQueries";

// The two edge reads of a gap, prepared once per connection; each reads its
// holder and time from the fields it was bound to.
class LookupQueries : public ConnectionCache {
public:
    explicit LookupQueries(ObjectManager& manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        const orq::PropertyHandle signal = ObjectManager::requireProperty(chunkClass, strings::Signal);
        const orq::PropertyHandle start = ObjectManager::requireProperty(chunkClass, strings::StartTime);
        const orq::PropertyHandle end = ObjectManager::requireProperty(chunkClass, strings::EndTime);
        // One row each, so a gap late in a long signal reads no list of chunks.
        endBefore = edgeQuery(manager, signal, end, orq::MatchLess, orq::Query::Descending);
        startAfter = edgeQuery(manager, signal, start, orq::MatchGreater, orq::Query::Ascending);
    }

    // The edge time of the one chunk the query finds at t; false when none.
    bool edge(orq::Query& query, const orq::ObjectHandle& of, double t, double& out) {
        holder = of;
        bound = t;
        if (!query.execute().getNextResult()) return false;
        out = edgeTime;
        return true;
    }

    orq::ClassHandle chunkClass;
    std::unique_ptr<orq::Query> endBefore, startAfter;

private:
    std::unique_ptr<orq::Query> edgeQuery(ObjectManager& manager, const orq::PropertyHandle& signal,
                                          const orq::PropertyHandle& time, orq::MatchRelation relation,
                                          orq::Query::SortOrder byId) {
        std::unique_ptr<orq::Query> q = manager.createObjectQuery();
        q->addObjectConstraint(signal, true, &holder);
        q->addConstraint(time, relation, &bound);
        q->addResultProperty(time, &edgeTime);
        q->setOrderByObjectID(chunkClass, byId);
        q->setLimit(1);
        return q;
    }

    orq::ObjectHandle holder;
    double bound = 0.0;
    double edgeTime = 0.0;
};

}  // namespace

std::unique_ptr<ObjectRef> Signal::SignalImpl::locateChunk(double t) {
    boost::ptr_vector<ObjectRef> found;
    locateChunks(t, found);
    if (found.empty()) return nullptr;
    return std::unique_ptr<ObjectRef>(found.release(found.begin()).release());
}

void Signal::SignalImpl::getAdjacentTimeValues(double t, double& before, double& after, bool& found) {
    LookupQueries& q = manager().connectionCache<LookupQueries>(kCacheName);
    const orq::ObjectHandle holder = manager().getObjectRef(getIdOfSignalWhoHasMyData(true), row().getClassRef());
    found = q.edge(*q.endBefore, holder, t, before) && q.edge(*q.startAfter, holder, t, after);
}

}  // namespace kiv
