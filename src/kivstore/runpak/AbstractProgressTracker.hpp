#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

// Progress of a long operation, shown by the host side as value against
// total in the current step. Implementations keep the value they are given.
class KIV_EXPORT AbstractProgressTracker {
public:
    using Steps = std::vector<std::pair<std::u16string, bool>>;

    AbstractProgressTracker(Steps steps, std::uint64_t total, bool firstFlag, bool secondFlag);
    virtual ~AbstractProgressTracker();
    AbstractProgressTracker(const AbstractProgressTracker&) = delete;
    AbstractProgressTracker& operator=(const AbstractProgressTracker&) = delete;

    virtual void setValue(const std::uint64_t* newValue) = 0;
    // One step further: by total / divisor when a divisor is set, else by one.
    void incrementValue();

    Steps steps;
    std::uint64_t currentStep = 0;
    std::uint64_t total = 0;
    std::uint64_t value = 0;
    std::int32_t mode = 0;
    std::uint64_t bytesDone = 0;
    bool firstFlag = false;
    bool secondFlag = false;
    bool determinate = true;
    std::uint64_t divisor = 0;
};

}  // namespace kiv
