#include "kivstore/Objects/RunStore.hpp"

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"

namespace kiv {
namespace runstore {

void appendFound(ObjectManager& manager, const std::string& className, const std::vector<FindConstraint>& conditions,
                 Refs& out, const std::vector<ObjectConstraint>& objectConditions, const std::string& sortProperty,
                 orq::Query::SortOrder order) {
    Refs found;
    manager.findObjects(className, conditions, found, objectConditions, sortProperty, order);
    out.transfer(out.end(), found);
}

std::int64_t instanceOf(ObjectManager& manager) { return static_cast<std::int64_t>(manager.getInstanceID()); }

}  // namespace runstore
}  // namespace kiv
