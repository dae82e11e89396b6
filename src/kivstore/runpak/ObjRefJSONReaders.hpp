#pragma once

// What the JSON readers share with the loaders of the session file: the
// values a new object holds before loading, the id map, and the bounded text
// input of the parser.
#include <boost/unordered_map.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <kivexport/Export.hpp>
#include <string>

namespace Poco {
namespace Dynamic {
class Var;
}
}  // namespace Poco

namespace kiv {

// Old id (as the file has it) to the id of the object made from it here.
using ObjectIDMap = boost::unordered_map<std::int32_t, std::int32_t>;

// The values a newly created object holds already, by property name: a loaded
// value equal to one of them needs no write. Names not listed give 0.
KIV_EXPORT std::int32_t defaultInt32PropertyValue(const std::string& name);
KIV_EXPORT double defaultReal64PropertyValue(const std::string& name);
KIV_EXPORT std::int64_t defaultInt64PropertyValue(const std::string& name);

// A JSON part larger than this is refused before it is parsed.
constexpr std::size_t kMaxJSONTextBytes = std::size_t(512) << 20;
// Arrays and objects nested deeper than this are refused by the parser.
constexpr std::size_t kMaxJSONDepth = 64;

// The whole stream as text the parser accepts: bytes that do not form UTF-8
// are Latin-1 characters (older files wrote 8-bit text unconverted). More
// than limit bytes fail with Poco::DataFormatException.
KIV_EXPORT std::string readJSONText(std::istream& in, std::size_t limit = kMaxJSONTextBytes);

// A strict 32-bit read: an integer that fits, fallback for an empty value;
// a real or text fails with Poco::BadCastException.
KIV_EXPORT std::int32_t strictInt32Or(const Poco::Dynamic::Var& value, std::int32_t fallback);

// A double as the writers store it: a number, or one of the markers of
// infinity and NaN. Other text is converted (and may fail).
KIV_EXPORT double jsonToDouble(const Poco::Dynamic::Var& value);
// The same for a property value: a value that does not convert is +infinity,
// as the marker of infinity was all older writers had.
KIV_EXPORT double jsonToReal64Property(const Poco::Dynamic::Var& value);

}  // namespace kiv
