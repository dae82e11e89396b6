#pragma once

// Small helpers of the run code over the object API: fresh result lists and
// the instance of a manager.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;

namespace runstore {

using Refs = boost::ptr_vector<ObjectRef>;

// Appends the objects of the class meeting the conditions to out (the
// manager's search replaces its list, so it searches into a list of its own).
void appendFound(ObjectManager& manager, const std::string& className, const std::vector<FindConstraint>& conditions,
                 Refs& out, const std::vector<ObjectConstraint>& objectConditions = {},
                 const std::string& sortProperty = std::string(),
                 orq::Query::SortOrder order = orq::Query::Ascending);

// The instance id the manager writes under, as stored.
std::int64_t instanceOf(ObjectManager& manager);

// The main repository's manager of the calling thread.
ObjectManager& mainManager();

FindConstraint equal(const std::string& property, const orq::ConstValue& value);

// value + step; "InternalError" when the sum leaves the int32 range: a run
// number or list position that wrapped would land at the far end of it.
std::int32_t steppedWithin(std::int32_t value, std::int32_t step);

}  // namespace runstore
}  // namespace kiv
