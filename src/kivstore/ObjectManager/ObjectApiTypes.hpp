#pragma once

// The types that the object API of kiv::ObjectManager takes and gives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"

namespace orq {
class BulkDeleter;
class ObjectBuilder;
class ObjectUpdater;
}  // namespace orq

namespace kiv {
class ObjectRef;
class SignalDataHandler;
}  // namespace kiv
