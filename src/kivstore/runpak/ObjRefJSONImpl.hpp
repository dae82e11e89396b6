#pragma once

// The JSON library's objects behind ObjRefJSON and ObjRefArrayJSON, for the
// library's own readers and writers; callers outside the library never need it.
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <string>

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
    Poco::JSON::Object& json();
};

class ObjRefArrayJSON::Impl {
public:
    explicit Impl(Poco::JSON::Array::Ptr array) : array(std::move(array)) {}
    Poco::JSON::Array::Ptr array;
    Poco::JSON::Array& json();
};

// New JSON containers as every writer here makes them: keys kept sorted
// (byte-wise), no \u escaping of non-ASCII text.
Poco::JSON::Object::Ptr newJSONObject();
Poco::JSON::Array::Ptr newJSONArray();

// What stands for a double that is not finite: bare inf and nan are not JSON.
inline const std::string kInfinityMarker = "$$$INFINITY$$$";
inline const std::string kNegativeInfinityMarker = "-$$$INFINITY$$$";
inline const std::string kNaNMarker = "$$$NAN$$$";

// A double as the writers store it: the number, or its marker.
Poco::Dynamic::Var jsonDouble(double value);
// 8-bit text as UTF-8: well-formed UTF-8 unchanged, other bytes as Latin-1.
std::string jsonText(const std::string& bytes);
std::string jsonText(const std::u16string& text);

// The one UTF-16 to UTF-8 converter of the writers and its reverse, made at
// library load.
const intl::codecvt_ustring_to_string& jsonTextWriter();
const intl::codecvt_string_to_ustring& jsonTextReader();

}  // namespace kiv
