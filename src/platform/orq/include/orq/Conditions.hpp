#pragma once

#include <vector>

#include <kivexport/Export.hpp>
#include <orq/AnyOfCondition.hpp>
#include <orq/detail/ConditionTerm.hpp>

namespace orq {

// A list of conditions that must all hold, for the searches that take one
// (CollectionHandle::findObjects, Repository::findObjects).
class KIV_EXPORT Conditions : public detail::ConditionAdders<Conditions> {
public:
    Conditions() = default;

    Conditions& addConstraint(const AnyOfCondition& anyOf);
    using detail::ConditionAdders<Conditions>::addConstraint;

    bool empty() const { return terms_.empty(); }
    void clear() { terms_.clear(); }

    Conditions& addTerm(detail::ConditionTerm term);
    const std::vector<detail::ConditionTerm>& terms() const { return terms_; }

private:
    std::vector<detail::ConditionTerm> terms_;
};

}  // namespace orq
