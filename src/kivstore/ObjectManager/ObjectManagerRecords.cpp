// The repository's own records, read and deleted as bare store handles.

#include <orq/Conditions.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"

namespace kiv {

// Uses the repository's own search, so no ObjectRef is made and no prepared query is kept. The
// value goes into the condition as given, without the conversions that conditionValue makes for
// ObjectManager's prepared searches.
std::vector<orq::ObjectHandle> ObjectManager::findRecords(const std::string& className, const std::string& property,
                                                          const orq::ConstValue& value) {
    const orq::ClassHandle cls = requireClass(className);
    orq::Conditions conditions;
    conditions.addConstraintLegacy(requireProperty(cls, property), orq::MatchEqual, value);
    std::vector<orq::ObjectHandle> found;
    m_pImpl->m_repository.findObjects(cls, conditions, found);
    return found;
}

// No conditions are passed, so the class's objects come back unfiltered.
std::vector<orq::ObjectHandle> ObjectManager::findRecords(const std::string& className) {
    std::vector<orq::ObjectHandle> found;
    m_pImpl->m_repository.findObjects(requireClass(className), found);
    return found;
}

// Deletes the object alone; unlike ObjectRef::removeObject, it looks up no directory row.
void ObjectManager::deleteRecord(const orq::ObjectHandle& record) { m_pImpl->m_repository.deleteObject(record); }

}  // namespace kiv
