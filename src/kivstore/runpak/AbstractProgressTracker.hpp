#pragma once

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <functional>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace kiv {

class ProgressTrackerFactory;

// Progress of a long operation, shown by the host side as value against
// total in the current step. Implementations keep the value they are given.
// Trackers are made by name from factories the host tool registers; with no
// factory of that name the work simply runs unreported.
class KIV_EXPORT AbstractProgressTracker {
public:
    using Steps = std::vector<std::pair<std::u16string, bool>>;
    using DecorateJSON = std::function<void(Poco::JSON::Object&)>;

    AbstractProgressTracker(Steps steps, std::uint64_t total, bool firstFlag, bool secondFlag);
    virtual ~AbstractProgressTracker();
    AbstractProgressTracker(const AbstractProgressTracker&) = delete;
    AbstractProgressTracker& operator=(const AbstractProgressTracker&) = delete;

    virtual void setValue(const std::uint64_t* newValue) = 0;
    // Lets a tracker add members to the JSON that describes its progress.
    virtual void registerDecorateJSON(DecorateJSON decorate);

    // One step further: by total / divisor when a divisor is set, else by one.
    void incrementValue();

    // The registry takes ownership of the factory, replacing one of that name.
    static void setFactory(const std::string& name, ProgressTrackerFactory* factory);
    static void removeFactory(const std::string& name);
    // A new tracker owned by the caller, or null when no factory has the name.
    static AbstractProgressTracker* createTracker(const std::string& name, const Steps& steps, std::uint64_t total,
                                                  bool firstFlag, bool secondFlag);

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

private:
    static boost::unordered_map<std::string, std::shared_ptr<ProgressTrackerFactory>> s_factories;
};

// Makes trackers of one kind; registered by the host tool's user interface.
class KIV_EXPORT ProgressTrackerFactory {
public:
    virtual ~ProgressTrackerFactory();
    virtual AbstractProgressTracker* create(const AbstractProgressTracker::Steps& steps, std::uint64_t total,
                                            bool firstFlag, bool secondFlag) = 0;
};

}  // namespace kiv
