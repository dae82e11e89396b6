#pragma once

// The JSON library's objects behind ObjRefJSON and ObjRefArrayJSON, for the
// library's own readers and writers; callers outside the library never need it.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"

namespace kiv {

class ObjRefJSON::Impl {
public:
    Impl(Poco::JSON::Object::Ptr object, ObjectRef* bound) : object(std::move(object)), bound(bound) {}
    // The members; null only for a handle whose object was taken away.
    Poco::JSON::Object::Ptr object;
    ObjectRef* bound;
    // The object, or Poco::NullPointerException when there is none.
    Poco::JSON::Object& json() const;
};

class ObjRefArrayJSON::Impl {
public:
    explicit Impl(Poco::JSON::Array::Ptr array) : array(std::move(array)) {}
    Poco::JSON::Array::Ptr array;
    Poco::JSON::Array& json() const;
};

// New JSON containers as every writer here makes them: keys kept sorted
// (byte-wise), no \u escaping of non-ASCII text.
Poco::JSON::Object::Ptr newJSONObject();
Poco::JSON::Array::Ptr newJSONArray();

}  // namespace kiv
