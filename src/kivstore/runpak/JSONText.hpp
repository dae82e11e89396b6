#pragma once

// Compact JSON text of the writers' trees, appended to one string: the bytes
// the JSON library's own stringify(out, 0) gives, without its stream calls and
// string temporaries per token.
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <kivexport/Export.hpp>
#include <string>

namespace kiv {

// The objects must keep their keys sorted, as every tree of the writers and
// readers does (Object(0), ParseHandler(false)); that order is the text's.
KIV_EXPORT void appendJSONText(const Poco::JSON::Array& array, std::string& out);
KIV_EXPORT void appendJSONText(const Poco::JSON::Object& object, std::string& out);
// One value as an element of an array or object writes it.
KIV_EXPORT void appendJSONText(const Poco::Dynamic::Var& value, std::string& out);

}  // namespace kiv
