#pragma once

#include <vector>

#include <kivexport/Export.hpp>
#include <orq/detail/ConditionTerm.hpp>

namespace orq {

// A condition that holds when at least one of its members holds. Members may
// name different properties and slots. An AnyOfCondition without members holds
// for nothing.
class KIV_EXPORT AnyOfCondition : public detail::ConditionAdders<AnyOfCondition> {
public:
    AnyOfCondition() = default;

    // A nested alternative.
    AnyOfCondition& addConstraint(const AnyOfCondition& nested);
    using detail::ConditionAdders<AnyOfCondition>::addConstraint;

    bool empty() const { return members_.empty(); }
    std::size_t size() const { return members_.size(); }
    void clear() { members_.clear(); }

    AnyOfCondition& addTerm(detail::ConditionTerm term);
    const std::vector<detail::ConditionTerm>& terms() const { return members_; }

private:
    std::vector<detail::ConditionTerm> members_;
};

}  // namespace orq
