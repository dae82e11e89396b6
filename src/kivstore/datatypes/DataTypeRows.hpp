#pragma once

// Repository helpers shared by the data-type operations: queries by equality
// and strict typed reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/variant/get.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"

namespace kiv {
namespace datatype_rows {

inline FindConstraint equal(const std::string& property, const orq::ConstValue& value) {
    return FindConstraint(property, value, orq::MatchEqual);
}

// Objects of the class meeting every condition, in ascending object-id order.
inline void find(ObjectManager& om, const std::string& className, const std::vector<FindConstraint>& constraints,
                 boost::ptr_vector<ObjectRef>& out,
                 const std::vector<ObjectConstraint>& objectConstraints = std::vector<ObjectConstraint>()) {
    out.clear();
    om.findObjects(className, constraints, out, objectConstraints);
}

// Whether any object of the class refers to target through the property.
inline bool anyRefersTo(ObjectManager& om, const std::string& className, const std::string& property,
                        ObjectRef& target) {
    boost::ptr_vector<ObjectRef> rows;
    find(om, className, {}, rows, {ObjectConstraint(property, &target)});
    return !rows.empty();
}

// A read that insists on the stored value kind: another kind fails with
// boost::bad_get.
template <class T>
T strictRead(ObjectRef& ref, const std::string& property) {
    orq::Value value;
    ref.getProperty(property, value);
    return boost::get<T>(value);
}

// Takes the first (lowest-id) handle out of a query result; null for none.
inline std::unique_ptr<ObjectRef> takeFirst(boost::ptr_vector<ObjectRef>& rows) {
    if (rows.empty()) return nullptr;
    return std::unique_ptr<ObjectRef>(rows.release(rows.begin()).release());
}

}  // namespace datatype_rows
}  // namespace kiv
