#include "kivstore/runpak/ActionProcessor.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "kivstore/core/HostCalls.hpp"

namespace kiv {

namespace {

class RunningCount {
public:
    explicit RunningCount(std::atomic<std::uint64_t>& count) : m_count(count) { ++m_count; }
    ~RunningCount() { --m_count; }
    RunningCount(const RunningCount&) = delete;
    RunningCount& operator=(const RunningCount&) = delete;

private:
    std::atomic<std::uint64_t>& m_count;
};

}  // namespace

ActionProcessor& ActionProcessor::getInstance() {
    static ActionProcessor instance;
    return instance;
}

ActionProcessor::ActionProcessor() = default;
ActionProcessor::~ActionProcessor() = default;

void ActionProcessor::beginInterruptibleOperation(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allowedNames = std::move(names);
}

void ActionProcessor::endInterruptibleOperation() {
    for (;;) {
        Action next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The operation ends only once the queue is seen empty under the
            // lock: a post racing with the drain is either taken here or runs
            // at once, never left behind.
            if (m_halted || m_queue.empty()) {
                m_allowedNames.clear();
                return;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            run(next);
        } catch (...) {
            // No caller to hand it to on the draining thread; the rest of the
            // queue still runs.
            hostcall::discardCurrentException();
        }
    }
}

void ActionProcessor::addAction(Action action, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_halted) return;
        const bool runNow =
            m_allowedNames.empty() ||
            (!name.empty() && std::find(m_allowedNames.begin(), m_allowedNames.end(), name) != m_allowedNames.end());
        if (!runNow) {
            m_queue.push_back(std::move(action));
            return;
        }
    }
    run(action);
}

void ActionProcessor::addAction(Action action) { addAction(std::move(action), std::string()); }

bool ActionProcessor::anyInterruptibleWorkGoingOn() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_allowedNames.empty();
}

void ActionProcessor::waitUntilAllStartedActionsDone() {
    while (m_running.load() != 0) std::this_thread::yield();
}

void ActionProcessor::throwAwayAllPendingActions() {
    std::deque<Action> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
    // Destroyed outside the lock: an action's captures may post again.
}

void ActionProcessor::halt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halted = true;
}

void ActionProcessor::run(const Action& action) {
    const RunningCount counting(m_running);
    if (!action) throw std::bad_function_call();
    action();
}

}  // namespace kiv
