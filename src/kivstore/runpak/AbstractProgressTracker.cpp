/*
 * Makes progress trackers through a process-wide table of factories keyed by name, and works out
 * the next value of a tracker that advances step by step. A factory has to be set before
 * createTracker can find it.
 */
#include "kivstore/runpak/AbstractProgressTracker.hpp"

namespace kiv {

boost::unordered_map<std::string, std::shared_ptr<ProgressTrackerFactory>> AbstractProgressTracker::s_factories;

AbstractProgressTracker::AbstractProgressTracker(Steps steps_, std::uint64_t total_, bool firstFlag_, bool secondFlag_)
    : steps(std::move(steps_)), total(total_), firstFlag(firstFlag_), secondFlag(secondFlag_) {}

AbstractProgressTracker::~AbstractProgressTracker() = default;

void AbstractProgressTracker::registerDecorateJSON(DecorateJSON) {}

void AbstractProgressTracker::incrementValue() {
    // Whole-number division: total 100, divisor 4 and value 50 give 75, while total 10 and divisor
    // 4 advance by 2. The result goes through setValue, which has to store it for the next step to
    // build on.
    const std::uint64_t next = divisor != 0 ? total / divisor + value : value + 1;
    setValue(&next);
}

void AbstractProgressTracker::setFactory(const std::string& name, ProgressTrackerFactory* factory) {
    // Owned before anything can throw, so a failed insert cannot leak it.
    std::shared_ptr<ProgressTrackerFactory> owned(factory);
    s_factories[name] = std::move(owned);
}

void AbstractProgressTracker::removeFactory(const std::string& name) { s_factories.erase(name); }

AbstractProgressTracker* AbstractProgressTracker::createTracker(const std::string& name, const Steps& steps,
                                                                std::uint64_t total, bool firstFlag, bool secondFlag) {
    // Looked up with find, since operator[] would add an empty entry for an unknown name.
    const auto found = s_factories.find(name);
    if (found == s_factories.end() || !found->second) return nullptr;
    return found->second->create(steps, total, firstFlag, secondFlag);
}

ProgressTrackerFactory::~ProgressTrackerFactory() = default;

}  // namespace kiv
