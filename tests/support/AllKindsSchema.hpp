#pragma once

#include <string>

namespace kivtest {

// The package of the all-kinds schema: its class "Record" has one property
// of every kind (I32, I64, R64, Text, UText, U8, U32, U64, Bytes) and a
// reference to another Record (Other).
inline const std::string kAllKindsPackage = "objtest";

inline std::string allKindsSchemaPath() {
    return std::string(KIV_SOURCE_ROOT) + "/tests/support/schema/all_kinds_schema.xml";
}

}  // namespace kivtest
