#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

namespace kiv {

// Statistics of one kind of find-objects query.
struct FindObjectsRecord {
    std::string table;
    std::vector<std::string> queriedAgainst;
    std::uint64_t hits = 0;
    double totalTime = 0.0;
};

// The find-objects statistics of one repository manager, by a key of the
// recorder's choosing.
using FindObjectsTracer = boost::unordered_map<std::string, FindObjectsRecord>;

}  // namespace kiv
