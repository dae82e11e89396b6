// The bytes of sample data of runs: recounted from the chunks of a run's
// signals and kept in the run, summed over lists of runs.
#include "kivstore/Objects/Set.hpp"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "Objects.RunByteTotals";

// Every stored point carries its time as one double beside its value.
constexpr std::uint64_t kTimeBytes = 8;

// The two reads of the byte totals, prepared once per connection.
class ByteTotalsQueries : public ConnectionCache {
public:
    explicit ByteTotalsQueries(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        const orq::ClassHandle chunks = manager.requireClass(strings::Chunk);
        const orq::ClassHandle runs = manager.requireClass(strings::DataSet);

        // One row per chunk of a signal of the run.
        runChunks = manager.createObjectQuery();
        runChunks->addConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), orq::MatchEqual, &runID,
                                 0);
        runChunks->addSubObjectConstraint(ObjectManager::requireProperty(chunks, strings::Signal), signals, 1, 0);
        runChunks->addResultProperty(ObjectManager::requireProperty(signals, strings::CompositeDataSize), &valueSize,
                                     0);
        runChunks->addResultProperty(ObjectManager::requireProperty(chunks, strings::NumPoints), &numPoints, 1);

        storedTotals = manager.createObjectQuery();
        storedTotals->addResultObject(runs, &run, 0);
        storedTotals->addResultProperty(ObjectManager::requireProperty(runs, strings::TotalNumBytesWritten), &runBytes,
                                        0);
    }

    std::uint64_t bytesOfRun(std::int32_t id) {
        runID = id;
        std::uint64_t total = 0;
        orq::Query::Cursor cursor = runChunks->execute();
        while (cursor.getNextResult()) {
            total += (static_cast<std::uint64_t>(valueSize) + kTimeBytes) * numPoints;
        }
        return total;
    }

    // Calls visit(run id, stored total) for every run.
    template <class Visit>
    void forEachRun(const Visit& visit) {
        orq::Query::Cursor cursor = storedTotals->execute();
        while (cursor.getNextResult()) visit(run.getID(), runBytes);
    }

private:
    std::unique_ptr<orq::Query> runChunks;
    std::int32_t runID = 0;
    std::int32_t valueSize = 0;
    // The chunk routine writes the count unsigned.
    std::uint32_t numPoints = 0;

    std::unique_ptr<orq::Query> storedTotals;
    orq::ObjectHandle run;
    std::int64_t runBytes = 0;
};

ByteTotalsQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<ByteTotalsQueries>(kCacheName); }

}  // namespace

std::uint64_t Set::updateTotalNumBytesInRun(ObjectManager& manager) {
    std::uint64_t total = 0;
    const std::int32_t id = getID();
    manager.runSafeTransaction([&] { total = queriesOf(manager).bytesOfRun(id); });
    // Reached only when the recount succeeded: a failed one stores nothing.
    run().setPropertyInt64(strings::TotalNumBytesWritten, static_cast<std::int64_t>(total));
    return total;
}

std::uint64_t Set::getTotalNumBytesInRuns(const std::vector<int>& runIDs, ObjectManager& manager) {
    const std::unordered_set<int> wanted(runIDs.begin(), runIDs.end());
    std::uint64_t total = 0;
    manager.runSafeTransaction([&] {
        std::vector<int> unknown;
        queriesOf(manager).forEachRun([&](int id, std::int64_t stored) {
            if (wanted.count(id) == 0) return;
            if (stored >= 1) {
                total += static_cast<std::uint64_t>(stored);
            } else {
                unknown.push_back(id);
            }
        });
        // Recounted after the walk: each recount writes its run.
        for (const int id : unknown) {
            boost::shared_ptr<Set> run;
            if (lookupSet(id, run, manager)) total += run->updateTotalNumBytesInRun(manager);
        }
    });
    return total;
}

}  // namespace kiv
