// Object queries of kiv::ObjectManager and the factories of the store's own
// queries, builders, updaters and deleters.

#include <boost/variant/get.hpp>
#include <orq/BulkDeleter.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ObjectApiInternal.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"

namespace kiv {

namespace objectapi {

bool conditionValue(const orq::ConstValue& given, orq::ConstValue& out) {
    const orq::ConstValueVariant& v = given;
    switch (given.kind()) {
        case orq::ValueKind::Bool:
            out = static_cast<std::int32_t>(boost::get<bool>(v) ? 1 : 0);
            return true;
        case orq::ValueKind::Char:
            out = std::string(1, boost::get<char>(v));
            return true;
        case orq::ValueKind::Int8:
            out = static_cast<std::int32_t>(boost::get<std::int8_t>(v));
            return true;
        case orq::ValueKind::Int16:
            out = static_cast<std::int32_t>(boost::get<std::int16_t>(v));
            return true;
        case orq::ValueKind::UInt16:
            out = static_cast<std::int32_t>(boost::get<std::uint16_t>(v));
            return true;
        case orq::ValueKind::Float:
            out = static_cast<double>(boost::get<float>(v));
            return true;
        case orq::ValueKind::Int32:
        case orq::ValueKind::Int64:
        case orq::ValueKind::UInt8:
        case orq::ValueKind::UInt32:
        case orq::ValueKind::UInt64:
        case orq::ValueKind::Double:
        case orq::ValueKind::String:
        case orq::ValueKind::UString:
        case orq::ValueKind::TimePoint:
        case orq::ValueKind::UUID:
            out = given;
            return true;
        case orq::ValueKind::None:
        case orq::ValueKind::HostArray:
        case orq::ValueKind::Blob:
            break;
    }
    return false;
}

}  // namespace objectapi

void ObjectManager::findObjects(const std::string& className, const std::vector<FindConstraint>& constraints,
                                boost::ptr_vector<ObjectRef>& out, const std::vector<ObjectConstraint>& objectConstraints,
                                const std::string& sortProperty, const orq::Query::SortOrder& sortOrder) {
    objectapi::runSafely(*this, [&] {
        std::string plainName;
        const orq::PackageHandle package = getPackageAndClass(className, plainName);
        if (package.isEmpty()) return;
        const orq::ClassHandle cls = package.findClass(plainName);
        if (cls.isEmpty()) return;

        orq::Query query(m_pImpl->m_repository);
        for (const FindConstraint& constraint : constraints) {
            const orq::PropertyHandle property = cls.findProperty(std::get<0>(constraint));
            orq::ConstValue value;
            // The query keeps its own copy of every value until it has run.
            if (objectapi::conditionValue(std::get<1>(constraint), value)) {
                query.addConstraintLegacy(property, std::get<2>(constraint), value, 0);
            }
        }
        for (const ObjectConstraint& constraint : objectConstraints) {
            const orq::PropertyHandle property = cls.findProperty(std::get<0>(constraint));
            ObjectRef* target = std::get<1>(constraint);
            if (target == nullptr) return;
            query.addObjectConstraint(property, true, target->getObjRef(), 0);
        }

        orq::ObjectHandle result;
        query.addResultObject(cls, &result, 0);
        if (sortProperty.empty()) {
            query.setOrderByObjectID(cls, sortOrder, 0);
        } else {
            query.setOrderByProperty(cls.findProperty(sortProperty), sortOrder, false, 0);
        }

        orq::Query::Cursor cursor = query.execute();
        out.clear();
        while (cursor.getNextResult()) out.push_back(new ObjectRef(result, cls, className, *this));
    });
}

std::unique_ptr<orq::Query> ObjectManager::createObjectQuery() {
    return std::make_unique<orq::Query>(m_pImpl->m_repository);
}

std::unique_ptr<orq::ObjectBuilder> ObjectManager::createObjectConstructor(orq::ClassHandle& cls) {
    return std::make_unique<orq::ObjectBuilder>(cls, m_pImpl->m_repository);
}

std::unique_ptr<orq::BulkDeleter> ObjectManager::createObjectDeleter(orq::ClassHandle& cls) {
    return std::make_unique<orq::BulkDeleter>(cls, m_pImpl->m_repository.defaultDataModel());
}

std::unique_ptr<orq::BulkDeleter> ObjectManager::createObjectDeleter(const std::string& className,
                                                                     orq::ClassHandle& classOut) {
    std::string plainName;
    const orq::PackageHandle package = getPackageAndClass(className, plainName);
    classOut = package ? package.findClass(plainName) : orq::ClassHandle();
    return createObjectDeleter(classOut);
}

std::unique_ptr<orq::ObjectUpdater> ObjectManager::createObjectModifier(const std::string& className,
                                                                        orq::ClassHandle& classOut) {
    std::string plainName;
    const orq::PackageHandle package = getPackageAndClass(className, plainName);
    classOut = package ? package.findClass(plainName) : orq::ClassHandle();
    return std::make_unique<orq::ObjectUpdater>(classOut, m_pImpl->m_repository);
}

}  // namespace kiv
