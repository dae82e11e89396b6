/*
 * Supplies the run code with thin helpers over the object manager: searches that append, equality
 * conditions, the stored form of the instance id and a checked integer step.
 */
#include "kivstore/Objects/RunStore.hpp"

#include <limits>

#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kiv {
namespace runstore {

void appendFound(ObjectManager& manager, const std::string& className, const std::vector<FindConstraint>& conditions,
                 Refs& out, const std::vector<ObjectConstraint>& objectConditions, const std::string& sortProperty,
                 orq::Query::SortOrder order) {
    Refs found;
    manager.findObjects(className, conditions, found, objectConditions, sortProperty, order);
    // Moves ownership of the found handles to the end of out and leaves found empty; entries
    // already in out keep their place.
    out.transfer(out.end(), found);
}

std::int64_t instanceOf(ObjectManager& manager) { return static_cast<std::int64_t>(manager.getInstanceID()); }

ObjectManager& mainManager() { return *KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

FindConstraint equal(const std::string& property, const orq::ConstValue& value) {
    return FindConstraint(property, value, orq::MatchEqual);
}

std::int32_t steppedWithin(std::int32_t value, std::int32_t step) {
    // The sum is formed in 64 bits because int32 overflow is undefined: 2147483647 + 1 gives
    // 2147483648 here, which the range test then catches.
    const std::int64_t sum = static_cast<std::int64_t>(value) + step;
    if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max()) {
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace runstore
}  // namespace kiv
