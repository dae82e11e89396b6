#include "kivstore/runpak/PostProcessOnLoad.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <orq/AnyOfCondition.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "runpak.ComparisonResults";

// The source types of a comparison's results: tolerance through
// failureRegion.
constexpr std::array<std::int32_t, 11> kComparisonResultTypes = {
    Signal::tolerance,    Signal::baseline,     Signal::compare_to,
    Signal::difference,   Signal::tolLower,     Signal::tolUpper,
    Signal::diffTolUpper, Signal::diffTolLower, Signal::comparedToMinusBaseline,
    Signal::pass,         Signal::failureRegion};
constexpr std::int32_t kNoParent = 0;

// The comparison results without a parent signal in the whole repository,
// prepared once per connection.
class ComparisonResultsQuery : public ConnectionCache {
public:
    explicit ComparisonResultsQuery(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        const orq::PropertyHandle sourceType = ObjectManager::requireProperty(signals, strings::SourceType);
        query = manager.createObjectQuery();
        orq::AnyOfCondition anyResult;
        for (const std::int32_t& type : kComparisonResultTypes) {
            anyResult.addConstraint(sourceType, orq::MatchEqual, &type, 0);
        }
        query->addConstraint(anyResult);
        query->addConstraint(ObjectManager::requireProperty(signals, strings::FK_Parent), orq::MatchEqual, &kNoParent,
                             0);
        query->addResultObject(signals, &signal, 0);
    }

    std::vector<int> ids() {
        std::vector<int> found;
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) found.push_back(signal.getID());
        return found;
    }

private:
    std::unique_ptr<orq::Query> query;
    orq::ObjectHandle signal;
};

}  // namespace

void postProcessSignalsOnLoad() {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    manager.runSafeTransaction([&] {
        // Read whole before the removal deletes rows the cursor would visit.
        const std::vector<int> ids = manager.connectionCache<ComparisonResultsQuery>(kCacheName).ids();
        // Through the signal removal, so the samples, sources and metadata of
        // a result go with it instead of being left unreachable.
        Signal::removeSignalTrees(manager, ids);
    });
}

}  // namespace kiv
