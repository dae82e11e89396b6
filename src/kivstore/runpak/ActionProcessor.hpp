#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <kivexport/Export.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {

// Holds back other components' actions while a session job owns the
// repository: outside an interruptible operation an action runs at once on
// the posting thread; during one only actions of an allowed name do, the rest
// wait and run in posting order on the thread that ends the operation.
class KIV_EXPORT ActionProcessor {
public:
    using Action = std::function<void()>;

    static ActionProcessor& getInstance();

    ActionProcessor(const ActionProcessor&) = delete;
    ActionProcessor& operator=(const ActionProcessor&) = delete;

    // An empty list starts no operation.
    void beginInterruptibleOperation(std::vector<std::string> names);
    // Runs the queued actions, also those posted meanwhile, then ends the
    // operation; an action that throws here is dropped as a diagnostic.
    void endInterruptibleOperation();
    void addAction(Action action, const std::string& name);
    void addAction(Action action);
    bool anyInterruptibleWorkGoingOn() const;
    void waitUntilAllStartedActionsDone();
    void throwAwayAllPendingActions();
    // For good: from now on actions are dropped and nothing is drained.
    void halt();

private:
    ActionProcessor();
    ~ActionProcessor();
    void run(const Action& action);

    // Guards the queue, the allowed names and halted, so a post is either
    // queued before the drain sees the queue empty or runs at once after it.
    mutable std::mutex m_mutex;
    std::deque<Action> m_queue;
    std::vector<std::string> m_allowedNames;
    bool m_halted = false;
    std::atomic<std::uint64_t> m_running{0};
};

}  // namespace kiv
