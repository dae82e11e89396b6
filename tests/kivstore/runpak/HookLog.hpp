#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

// What a recording serializer and its job copy share: the hooks called, in
// order, and a gate the job can wait at until the test releases it.
struct HookLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> log;
    bool released = false;

    void record(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
    }
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void waitForRelease() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return released; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};

}  // namespace kivtest
