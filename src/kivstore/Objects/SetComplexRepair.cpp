// The repair of complex signals after a session load: a loaded session may
// store complex values in a form its run does not take, split across parts
// the run does not have, or with the imaginary part missing.
#include <cstdint>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::instanceOf;
using runstore::mainManager;

namespace {

const std::string kCacheName = "Objects.ComplexRepair";

struct ComplexLeaf {
    int id;
    std::int32_t parentID;
};

// The complex leaves of one instance, prepared once per connection; the
// columns the repair sorts by come with the rows.
class ComplexLeavesQuery : public ConnectionCache {
public:
    explicit ComplexLeavesQuery(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        query = manager.createObjectQuery();
        query->addConstraint(ObjectManager::requireProperty(signals, strings::InstanceID), orq::MatchEqual, &instanceID,
                             0);
        query->addConstraint(ObjectManager::requireProperty(signals, strings::Complexity), orq::MatchNotEqual, &kZero,
                             0);
        query->addConstraint(ObjectManager::requireProperty(signals, strings::HasChildren), orq::MatchEqual, &kZero, 0);
        query->addResultObject(signals, &signal, 0);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::FK_Parent), &parentID, 0);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::LastChunkIndex), &lastChunkIndex, 0);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::IsImagPartOfComplex), &isImag, 0);
    }

    // Real parts go to leaves; an imaginary part marks its parent and, when
    // it holds data, goes to imagWithData.
    void collect(std::int64_t instance, std::vector<ComplexLeaf>& leaves,
                 std::unordered_set<std::int32_t>& parentsWithImag, std::vector<int>& imagWithData) {
        instanceID = instance;
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) {
            const int id = signal.getID();
            if (id == 0) continue;
            if (isImag == 0) {
                leaves.push_back({id, parentID});
                continue;
            }
            parentsWithImag.insert(parentID);
            if (lastChunkIndex > 0) imagWithData.push_back(id);
        }
    }

private:
    static constexpr std::int32_t kZero = 0;

    std::unique_ptr<orq::Query> query;
    std::int64_t instanceID = 0;
    orq::ObjectHandle signal;
    std::int32_t parentID = 0;
    std::int32_t lastChunkIndex = 0;
    std::int32_t isImag = 0;
};

bool runSupportsCompositeComplex(const Signal& signal) {
    const std::unique_ptr<Set> run = signal.getRun();
    return run && run->getSupportsCompositeComplex();
}

}  // namespace

void Set::updateAfterLoadedSessionForComplexInterleave() {
    ObjectManager& manager = mainManager();
    manager.runSafeTransaction([&] {
        std::vector<ComplexLeaf> leaves;
        std::unordered_set<std::int32_t> parentsWithImag;
        std::vector<int> imagWithData;
        // Collected first: the repairs below write the rows the cursor reads.
        manager.connectionCache<ComplexLeavesQuery>(kCacheName)
            .collect(instanceOf(manager), leaves, parentsWithImag, imagWithData);

        for (const int id : imagWithData) {
            const std::unique_ptr<Signal> imag = Signal::getSignalFromID(manager, id);
            if (!imag || !runSupportsCompositeComplex(*imag)) continue;
            if (imag->owningAppVariantSupportsComplex()) {
                imag->setChecked({});
            } else {
                imag->separateComplexSignalAndMakeReal();
            }
        }
        for (const ComplexLeaf& leaf : leaves) {
            if (parentsWithImag.count(leaf.parentID) != 0) continue;
            const std::unique_ptr<Signal> real = Signal::getSignalFromID(manager, leaf.id);
            if (real && runSupportsCompositeComplex(*real)) real->fixComplexSignalWithoutImagPart();
        }
    });
}

}  // namespace kiv
