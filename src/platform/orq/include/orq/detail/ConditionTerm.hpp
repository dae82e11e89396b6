#pragma once

#include <memory>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Value.hpp>
#include <orq/detail/ValueRef.hpp>

namespace orq::detail {

// One condition as the store keeps it. The operand is a borrowed pointer read
// each time the condition is evaluated, or a pointer into `kept`, a copy that
// lives as long as any copy of the term.
struct ConditionTerm {
    enum class Kind {
        Property,   // slot's property <relation> operand
        ObjectIs,   // slot's object is (or with equal false: is not) operand (ObjectHandle)
        ReferenceIs,// slot's reference property names (or does not name) operand (ObjectHandle)
        AnyOf,      // at least one of `members` holds
    };

    Kind kind = Kind::Property;
    PropertyHandle property;
    ClassHandle cls;
    MatchRelation relation = MatchEqual;
    bool equal = true;
    int slot = 0;
    ValueRef operand;
    std::shared_ptr<const void> kept;
    std::vector<ConditionTerm> members;
};

KIV_EXPORT ConditionTerm propertyTerm(const PropertyHandle& p, MatchRelation r, ValueRef v, int slot);
KIV_EXPORT ConditionTerm propertyTermCopy(const PropertyHandle& p, MatchRelation r, const ConstValue& v, int slot);
KIV_EXPORT ConditionTerm objectTerm(const ClassHandle& c, const ObjectHandle* o, int slot);
KIV_EXPORT ConditionTerm objectTermCopy(const ClassHandle& c, const ObjectHandle& o, int slot);
KIV_EXPORT ConditionTerm referenceTerm(const PropertyHandle& p, bool equal, const ObjectHandle* o, int slot);
KIV_EXPORT ConditionTerm referenceTermCopy(const PropertyHandle& p, bool equal, const ObjectHandle& o, int slot);

// The add operations shared by every holder of conditions. A pointer operand
// stays bound: its value is read when the conditions are evaluated, so a
// prepared query runs again with new values. The Legacy and by-value object
// forms copy the value.
template <class Derived>
class ConditionAdders {
public:
    template <class T, EnableSource<T> = 0>
    Derived& addConstraint(const PropertyHandle& property, MatchRelation relation, const T* value,
                           int slot = 0) {
        return self().addTerm(propertyTerm(property, relation, sourceRef(value), slot));
    }
    Derived& addConstraintLegacy(const PropertyHandle& property, MatchRelation relation,
                                 const ConstValue& value, int slot = 0) {
        return self().addTerm(propertyTermCopy(property, relation, value, slot));
    }
    // The slot holds exactly this object.
    Derived& addObjectConstraint(const ClassHandle& cls, const ObjectHandle& object, int slot = 0) {
        return self().addTerm(objectTermCopy(cls, object, slot));
    }
    Derived& addObjectConstraint(const ClassHandle& cls, const ObjectHandle* object, int slot = 0) {
        return self().addTerm(objectTerm(cls, object, slot));
    }
    // The slot's reference property names the object (equal false: does not).
    Derived& addObjectConstraint(const PropertyHandle& reference, bool equal,
                                 const ObjectHandle& object, int slot = 0) {
        return self().addTerm(referenceTermCopy(reference, equal, object, slot));
    }
    Derived& addObjectConstraint(const PropertyHandle& reference, bool equal,
                                 const ObjectHandle* object, int slot = 0) {
        return self().addTerm(referenceTerm(reference, equal, object, slot));
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace orq::detail
