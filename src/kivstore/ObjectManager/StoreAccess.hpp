#pragma once

// Small direct reads and writes of the store for the repository core's own
// records (start-up records, instance records, profiling setting). Callers
// hold the repository lock.

#include <string>
#include <vector>

#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Repository.hpp>
#include <orq/Value.hpp>

namespace kiv {
namespace storeaccess {

// The class of the package; "kivstore:kvr:NoSuchObjectType" through the
// failure routine when the schema has none.
orq::ClassHandle requireClass(const orq::PackageHandle& package, const std::string& className);
// The property of the class; "kivstore:kvr:InvalidProperty" through the
// failure routine when the class has none.
orq::PropertyHandle requireProperty(const orq::ClassHandle& cls, const std::string& propertyName);

// Every object of the class, ascending object id.
std::vector<orq::ObjectHandle> findAll(orq::Repository& repository, const orq::ClassHandle& cls);
// The objects whose property equals value, ascending object id.
std::vector<orq::ObjectHandle> findEqual(orq::Repository& repository, const orq::ClassHandle& cls,
                                         const std::string& propertyName, const orq::ConstValue& value);

}  // namespace storeaccess
}  // namespace kiv
