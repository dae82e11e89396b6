#include "kivstore/Objects/RunStore.hpp"

#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {
namespace runstore {

namespace {
const char* const kComponent = "kivstore:kvr";
}  // namespace

void appendFound(ObjectManager& manager, const std::string& className, const std::vector<FindConstraint>& conditions,
                 Refs& out, const std::vector<ObjectConstraint>& objectConditions, const std::string& sortProperty,
                 orq::Query::SortOrder order) {
    Refs found;
    manager.findObjects(className, conditions, found, objectConditions, sortProperty, order);
    out.transfer(out.end(), found);
}

std::int64_t instanceOf(ObjectManager& manager) { return static_cast<std::int64_t>(manager.getInstanceID()); }

orq::ClassHandle requireClass(ObjectManager& manager, const std::string& className) {
    std::string bareName;
    const orq::ClassHandle cls = manager.getPackageAndClass(className, bareName).findClass(bareName);
    if (cls.isEmpty()) raiseThroughFailureRoutine(textcatalog::BaseMsgID(kComponent, "NoSuchObjectType", {className}));
    return cls;
}

orq::PropertyHandle requireProperty(const orq::ClassHandle& cls, const std::string& property) {
    const orq::PropertyHandle handle = cls.findProperty(property);
    if (handle.isEmpty()) raiseThroughFailureRoutine(textcatalog::BaseMsgID(kComponent, "InvalidProperty", {property}));
    return handle;
}

void raise(const char* id) { raiseThroughFailureRoutine(textcatalog::BaseMsgID(kComponent, id)); }

}  // namespace runstore
}  // namespace kiv
