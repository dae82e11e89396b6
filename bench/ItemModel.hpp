#pragma once

#include <cstdint>
#include <string>

namespace kivbench {

// The objects both store benchmarks make: 10 properties of every scalar
// kind, grouped so that one group holds 1% of them.
constexpr int kObjects = 100000;
constexpr int kGroups = 100;
constexpr int kQueries = 10;

// The property values of object i, the same on every side of a comparison.
struct ItemValues {
    std::int32_t grp = 0, a = 0, b = 0, f = 0;
    std::int64_t c = 0;
    double d = 0, e = 0;
    std::string name;
    std::u16string label;
    std::uint8_t g = 0;
    void set(int i) {
        grp = i % kGroups;
        a = i;
        b = -i;
        c = std::int64_t(i) * 1000003;
        d = i * 0.5;
        e = i * 0.25;
        f = i % 7;
        g = static_cast<std::uint8_t>(i);
        name = "item" + std::to_string(i);
        label = u"label";
    }
};

}  // namespace kivbench
