#include "kivstore/runpak/AbstractProgressTracker.hpp"

namespace kiv {

AbstractProgressTracker::AbstractProgressTracker(Steps steps_, std::uint64_t total_, bool firstFlag_, bool secondFlag_)
    : steps(std::move(steps_)), total(total_), firstFlag(firstFlag_), secondFlag(secondFlag_) {}

AbstractProgressTracker::~AbstractProgressTracker() = default;

void AbstractProgressTracker::incrementValue() {
    const std::uint64_t next = divisor != 0 ? total / divisor + value : value + 1;
    setValue(&next);
}

}  // namespace kiv
