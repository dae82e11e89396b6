#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <condition_variable>
#include <exception>
#include <kivexport/Export.hpp>
#include <memory>
#include <mutex>

namespace boost {
class thread;
}

namespace kiv {

// Runs one long session job at a time on a worker thread of its own, inside
// one repository transaction of the worker's manager; any thread may cancel
// it. After the job the worker runs the cancellation or completion callback
// the caller installed.
class KIV_EXPORT WorkCanceller {
public:
    using Function = boost::function<void()>;

    static WorkCanceller* getInstance();
    ~WorkCanceller();
    WorkCanceller(const WorkCanceller&) = delete;
    WorkCanceller& operator=(const WorkCanceller&) = delete;

    void setCancellationCallback(std::unique_ptr<Function> callback);
    void setCompletionCallback(std::unique_ptr<Function> callback);
    // Asks the running job to stop at its next interruption point; returns at once.
    void cancel();
    // Returns once the worker holds its repository manager, or once the job
    // and its callback are done when wait is true. On the host's main thread
    // both waits keep serving the host's request queue, since the job may
    // call the host and wait for it.
    void doWork(std::unique_ptr<Function> job, bool wait);
    // The worker's body: gets its manager, signals the start and runs the job
    // as one repository transaction, dropping whatever the job throws.
    // False when the manager could not be had (the job did not run).
    bool getObjectManagerAndDoWork(Function& job);

private:
    // What one worker runs, owned by it: a later doWork cannot swap or free
    // the job or callbacks while they run.
    struct Run {
        std::unique_ptr<Function> job;
        std::unique_ptr<Function> cancellationCallback;
        std::unique_ptr<Function> completionCallback;
    };

    WorkCanceller();
    void runWorker(const std::shared_ptr<Run>& run);

    static std::unique_ptr<WorkCanceller> s_pInstance;

    std::unique_ptr<boost::thread> m_worker;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_started = false;
    bool m_finished = false;
    std::exception_ptr m_startFailure;
    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<Function> m_cancellationCallback;
    std::unique_ptr<Function> m_completionCallback;
    std::shared_ptr<Run> m_run;
};

}  // namespace kiv
