#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>
#include <orq/AnyOfCondition.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/detail/ConditionTerm.hpp>
#include <orq/detail/ValueRef.hpp>

namespace orq {

class Repository;

namespace detail {
class WriterImpl;
}

// Writes bound variables into objects of one class in one UPDATE: bind each
// property once, then modifyObject(handle) writes the variables' current
// values into that object, or modifyObjects() into every object meeting the
// updater's conditions.
class KIV_EXPORT ObjectUpdater : public detail::ConditionAdders<ObjectUpdater> {
public:
    ObjectUpdater(const ClassHandle& cls, Repository& repository);
    ~ObjectUpdater();
    ObjectUpdater(const ObjectUpdater&) = delete;
    ObjectUpdater& operator=(const ObjectUpdater&) = delete;

    template <class T, detail::EnableSource<T> = 0>
    void setPropertyValueSource(const PropertyHandle& property, const T* source) {
        bind(property, detail::sourceRef(source));
    }
    void clearPropertyValueSource(const PropertyHandle& property);

    // Fails with "orq:store:NoSuchObject" when the object does not exist. With
    // no property bound it writes nothing.
    void modifyObject(const ObjectHandle& object);

    // Conditions for modifyObjects (slot 0 only).
    using detail::ConditionAdders<ObjectUpdater>::addConstraint;
    void addConstraint(const AnyOfCondition& anyOf);
    // Writes into every object of the class meeting all conditions; returns
    // how many objects were changed.
    std::uint64_t modifyObjects();

    const ClassHandle& getClass() const;

    ObjectUpdater& addTerm(detail::ConditionTerm term);

private:
    void bind(const PropertyHandle& property, detail::ValueRef source);
    std::unique_ptr<detail::WriterImpl> impl_;
};

}  // namespace orq
