#pragma once

// Helpers shared by the units that implement the object API of
// kiv::ObjectManager.

#include <orq/Value.hpp>

namespace kiv {
namespace objectapi {

// The value a condition compares with, in a kind the store compares: small
// integers and bool widen to int32, float to double, a character becomes a
// one-character text. False for the kinds that make no condition (no value,
// host arrays, blobs).
bool conditionValue(const orq::ConstValue& given, orq::ConstValue& out);

}  // namespace objectapi
}  // namespace kiv
