#pragma once

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>
#include <kivexport/Export.hpp>

namespace kiv {

// Random identifiers: version-4 UUIDs from the system's random source, and
// 64-bit ids cut from one (bytes 0 to 7, least significant first).
class KIV_EXPORT IdGenerator {
public:
    // The one generator of the process: a spin lock, the random UUID
    // generator and the UUID text parser.
    class GeneratorUtil;

    static GeneratorUtil& generatorUtil();
    static boost::uuids::uuid generateUUID();
    static std::int64_t generateIntegerUUID();
    // The standard 36-character text of a UUID whose bytes 0 to 7 are the
    // id's, least significant first; bytes 8 to 15 are zero.
    static std::string getStringFromUUID(const long& id);
    // Bytes 0 to 7 of the parsed UUID as a little-endian number; throws
    // std::runtime_error("invalid uuid string") on malformed text.
    static std::int64_t getUUIdFromString(const std::string& text);
};

}  // namespace kiv
