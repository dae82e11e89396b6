#pragma once

#include <string>
#include <tuple>

#include <orq/MatchRelation.hpp>
#include <orq/Value.hpp>

namespace kiv {

class ObjectRef;

// One query condition: (property name, value, relation). The value's kind
// decides the kind of comparison; relation 0 is equality.
using FindConstraint = std::tuple<std::string, orq::ConstValue, orq::MatchRelation>;

// One object-reference condition: (reference property name, object). The
// property of every result must refer to that object.
using ObjectConstraint = std::tuple<std::string, ObjectRef*>;

}  // namespace kiv
