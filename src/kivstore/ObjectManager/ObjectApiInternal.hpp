#pragma once

// Helpers shared by the units that implement the object API of
// kiv::ObjectManager.

#include <string>

#include <orq/ClassHandle.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Value.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {

class ObjectRef;

namespace objectapi {

extern const char* const kComponent;  // "kivstore:kvr"

// The library's own messages, thrown through the shared failure routine.
[[noreturn]] void raiseNoSuchObjectType(const std::string& className);
[[noreturn]] void raiseNoSuchObject();
[[noreturn]] void raiseInvalidProperty(const std::string& propertyName);
[[noreturn]] void raisePropNameString();
// "InvalidObject" naming the catalogue text of "ParentObject" or "ChildObject".
[[noreturn]] void raiseInvalidObject(const char* whichObjectID);

// The property of the class; "InvalidProperty" when the class has none.
orq::PropertyHandle requireProperty(const orq::ClassHandle& cls, const std::string& propertyName);

// The value a condition compares with, in a kind the store compares: small
// integers and bool widen to int32, float to double, a character becomes a
// one-character text. False for the kinds that make no condition (no value,
// host arrays, blobs).
bool conditionValue(const orq::ConstValue& given, orq::ConstValue& out);

// Runs body through the manager's safe transaction and hands the
// diagnostics list to the shared failure routine.
template <class Body>
void runSafely(ObjectManager& manager, const Body& body) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction(body, diagnostics);
    checkTransactionDiagnostics(diagnostics);
}

}  // namespace objectapi
}  // namespace kiv
