/*
 * Builds the condition terms that a query holder collects, and appends them to `AnyOfCondition`
 * and `Conditions`. The adders in `ConditionAdders` call a term function, then pass the result to
 * `addTerm`. Plain forms borrow the caller's pointer; the copy forms build on them and add
 * ownership through `kept`.
 */
#include <orq/AnyOfCondition.hpp>
#include <orq/Conditions.hpp>
#include <orq/detail/ConditionTerm.hpp>

namespace orq {

namespace detail {

// `v` is stored as a bare pointer, so the variable behind it must outlive each evaluation of the
// term.
ConditionTerm propertyTerm(const PropertyHandle& p, MatchRelation r, ValueRef v, int slot) {
    ConditionTerm t;
    t.kind = ConditionTerm::Kind::Property;
    t.property = p;
    t.relation = r;
    t.operand = v;
    t.slot = slot;
    return t;
}

ConditionTerm propertyTermCopy(const PropertyHandle& p, MatchRelation r, const ConstValue& v, int slot) {
    // The copy sits on the heap, so `operand` stays valid when the term is copied or moved into a
    // vector.
    auto kept = std::make_shared<const ConstValue>(v);
    // The address must be taken before `kept` is moved into the term, which leaves the local
    // pointer empty.
    ConditionTerm t = propertyTerm(p, r, ValueRef{CType::ConstValue, kept.get()}, slot);
    t.kept = std::move(kept);
    return t;
}

ConditionTerm objectTerm(const ClassHandle& c, const ObjectHandle* o, int slot) {
    ConditionTerm t;
    t.kind = ConditionTerm::Kind::ObjectIs;
    t.cls = c;
    t.operand = ValueRef{CType::Object, o};
    t.slot = slot;
    return t;
}

ConditionTerm objectTermCopy(const ClassHandle& c, const ObjectHandle& o, int slot) {
    auto kept = std::make_shared<const ObjectHandle>(o);
    ConditionTerm t = objectTerm(c, kept.get(), slot);
    t.kept = std::move(kept);
    return t;
}

ConditionTerm referenceTerm(const PropertyHandle& p, bool equal, const ObjectHandle* o, int slot) {
    ConditionTerm t;
    t.kind = ConditionTerm::Kind::ReferenceIs;
    t.property = p;
    t.equal = equal;
    t.operand = ValueRef{CType::Object, o};
    t.slot = slot;
    return t;
}

ConditionTerm referenceTermCopy(const PropertyHandle& p, bool equal, const ObjectHandle& o, int slot) {
    auto kept = std::make_shared<const ObjectHandle>(o);
    ConditionTerm t = referenceTerm(p, equal, kept.get(), slot);
    t.kept = std::move(kept);
    return t;
}

}  // namespace detail

// The nested group becomes one member and is not flattened. Its members are copied before the
// push, so a condition can even be added to itself.
AnyOfCondition& AnyOfCondition::addConstraint(const AnyOfCondition& nested) {
    detail::ConditionTerm t;
    t.kind = detail::ConditionTerm::Kind::AnyOf;
    t.members = nested.terms();
    members_.push_back(std::move(t));
    return *this;
}

AnyOfCondition& AnyOfCondition::addTerm(detail::ConditionTerm term) {
    members_.push_back(std::move(term));
    return *this;
}

Conditions& Conditions::addConstraint(const AnyOfCondition& anyOf) {
    detail::ConditionTerm t;
    t.kind = detail::ConditionTerm::Kind::AnyOf;
    // Later additions to `anyOf` do not reach this copy, though borrowed operands in it still read
    // the caller's variables.
    t.members = anyOf.terms();
    terms_.push_back(std::move(t));
    return *this;
}

Conditions& Conditions::addTerm(detail::ConditionTerm term) {
    terms_.push_back(std::move(term));
    return *this;
}

}  // namespace orq
