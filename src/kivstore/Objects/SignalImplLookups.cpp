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
#include "kivstore/Objects/SignalDataRange.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplUtils.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

using Lookup = std::pair<std::int32_t, double>;

const std::string kCacheName = "Objects.LookupQueries";
const Lookup kNoValue{2, 0.0};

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

Lookup Signal::getDataValue(double t) { return m_pImpl->getDataValue(t); }

Lookup Signal::SignalImpl::getDataValue(double t) {
    doLazyImportIfNeeded();
    const std::unique_ptr<ObjectRef> chunk = locateChunk(t);
    if (!chunk) {
        double before = 0.0, after = 0.0;
        bool found = false;
        getAdjacentTimeValues(t, before, after, found);
        return found ? getValueInBetweenTwoTimePoints(t, before, after) : kNoValue;
    }
    std::vector<char> data;
    std::vector<double> times;
    std::string typeText;
    manager().runSafeTransaction(
        [&] { getDataTimeHelper(*chunk, data, times, nullptr, true, typeText, false, false, nullptr); });
    if (times.empty()) return kNoValue;
    const std::size_t n = times.size();
    const std::pair<std::size_t, std::size_t> range = findTimeIndexRange(times, SignalImplUtils::ALL_OF_INSTANT, t, t);
    std::size_t lo = std::min(range.first, range.second);
    std::size_t hi = std::min(std::max(range.first, range.second), n - 1);
    if (hi == lo && lo != 0) --lo;
    // A stored EndTime past the decoded times puts t beyond the last of them:
    // it then takes the last sample, never a time past the array.
    lo = std::min(lo, n - 1);
    return getValueInBetweenTwoTimePoints(t, times[lo], times[hi]);
}

Lookup Signal::SignalImpl::getValueInBetweenTwoTimePoints(double t, double before, double after) {
    // Of several samples at one instant, the last one leads up to t and the
    // first one leads away from it.
    const SignalDataRange atBefore = getImportedDataRange(before, before, SignalImplUtils::LAST_OF_INSTANT);
    if (t == before && atBefore.flag) return {0, atBefore.valueRange.first};
    const SignalDataRange atAfter = getImportedDataRange(after, after, SignalImplUtils::FIRST_OF_INSTANT);
    if (atAfter.flag && t == after) return {0, atAfter.valueRange.first};
    if (atAfter.flag && atBefore.flag)
        return {1, calcLinearInterpYValue(before, after, atBefore.valueRange.first, atAfter.valueRange.first, t)};
    return kNoValue;
}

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
