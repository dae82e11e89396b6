/*
 * Resolves schema names to handles and runs small object searches for the rest of the repository
 * core. A name that does not resolve leaves by an exception, so a caller never has to test a
 * returned handle for emptiness. The searches gather into a fresh vector and return it; no match
 * gives an empty vector, not a failure. No state is kept between calls.
 */
#include "kivstore/ObjectManager/StoreAccess.hpp"

#include <orq/Conditions.hpp>
#include <orq/MatchRelation.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {
namespace storeaccess {

orq::ClassHandle requireClass(const orq::PackageHandle& package, const std::string& className) {
    orq::ClassHandle cls = package.findClass(className);
    if (cls.isEmpty()) raiseThroughFailureRoutine(textcatalog::BaseMsgID("kivstore:kvr", "NoSuchObjectType", {className}));
    return cls;
}

orq::PropertyHandle requireProperty(const orq::ClassHandle& cls, const std::string& propertyName) {
    orq::PropertyHandle property = cls.findProperty(propertyName);
    if (property.isEmpty()) raiseThroughFailureRoutine(textcatalog::BaseMsgID("kivstore:kvr", "InvalidProperty", {propertyName}));
    return property;
}

std::vector<orq::ObjectHandle> findAll(orq::Repository& repository, const orq::ClassHandle& cls) {
    std::vector<orq::ObjectHandle> found;
    repository.findObjects(cls, found);
    return found;
}

std::vector<orq::ObjectHandle> findEqual(orq::Repository& repository, const orq::ClassHandle& cls,
                                         const std::string& propertyName, const orq::ConstValue& value) {
    orq::Conditions conditions;
    // The property is resolved while the constraint is built, so an unknown name raises before the
    // search starts.
    conditions.addConstraintLegacy(requireProperty(cls, propertyName), orq::MatchEqual, value);
    std::vector<orq::ObjectHandle> found;
    repository.findObjects(cls, conditions, found);
    return found;
}

}  // namespace storeaccess
}  // namespace kiv
