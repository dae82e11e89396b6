/*
 * Runs a job on a dedicated boost thread and reports back through one mutex and one condition
 * variable. Callbacks are installed first, then doWork moves them with the job into a Run, starts
 * the worker and waits for its start signal and, if asked, its end. The worker gets its manager,
 * signals the start, runs the job in a transaction and then calls at most one callback.
 */
#include "kivstore/runpak/WorkCanceller.hpp"

#include <boost/thread/thread.hpp>
#include <cmdrelay/CmdRelay.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/runpak/ActionProcessor.hpp"

namespace kiv {

namespace {

std::once_flag g_instanceOnce;

// The actions that must reach a running session job.
std::vector<std::string> jobActionNames() { return {"cancelCurrentDatabaseWork", "runpakOverlayTestResults"}; }

}  // namespace

std::unique_ptr<WorkCanceller> WorkCanceller::s_pInstance;

WorkCanceller* WorkCanceller::getInstance() {
    // The constructor is private, so std::make_unique could not be used here.
    std::call_once(g_instanceOnce, [] { s_pInstance.reset(new WorkCanceller()); });
    return s_pInstance.get();
}

WorkCanceller::WorkCanceller() = default;

WorkCanceller::~WorkCanceller() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker && m_worker->joinable()) m_worker->detach();
}

void WorkCanceller::setCancellationCallback(std::unique_ptr<Function> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancellationCallback = std::move(callback);
}

void WorkCanceller::setCompletionCallback(std::unique_ptr<Function> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completionCallback = std::move(callback);
}

void WorkCanceller::cancel() {
    m_cancelled = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker) m_worker->interrupt();
}

void WorkCanceller::doWork(std::unique_ptr<Function> job, bool wait) {
    ActionProcessor::getInstance().beginInterruptibleOperation(jobActionNames());
    auto run = std::make_shared<Run>();
    std::unique_lock<std::mutex> lock(m_mutex);
    run->job = std::move(job);
    // Moving the callbacks out makes them good for one run: a later doWork has none unless they
    // are set again.
    run->cancellationCallback = std::move(m_cancellationCallback);
    run->completionCallback = std::move(m_completionCallback);
    m_run = run;
    m_started = false;
    m_finished = false;
    m_startFailure = nullptr;
    m_cancelled = false;
    try {
        // The new thread is built before the old handle is touched, so a failed start leaves
        // m_worker as it was. The mutex is still held, so the worker cannot signal its start
        // before the wait below releases it.
        auto worker = std::make_unique<boost::thread>([this, run] { runWorker(run); });
        // A previous worker still running goes on unobserved.
        if (m_worker && m_worker->joinable()) m_worker->detach();
        m_worker = std::move(worker);
    } catch (...) {
        lock.unlock();
        // No worker exists to end the operation begun above, so it is ended here.
        ActionProcessor::getInstance().endInterruptibleOperation();
        throw;
    }
    cmdrelay::CmdRelay::waitPumping(lock, m_condition, [this] { return m_started; });
    if (m_startFailure) std::rethrow_exception(m_startFailure);
    if (!wait) return;
    cmdrelay::CmdRelay::waitPumping(lock, m_condition, [this] { return m_finished; });
    std::unique_ptr<boost::thread> finished = std::move(m_worker);
    lock.unlock();
    // The worker has only its return left.
    finished->join();
}

bool WorkCanceller::getObjectManagerAndDoWork(Function& job) {
    ObjectManager* manager = nullptr;
    try {
        manager = KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startFailure = std::current_exception();
        // Set on failure too, or doWork would wait forever; it then finds m_startFailure and
        // rethrows it on the caller's thread.
        m_started = true;
        m_condition.notify_all();
        return false;
    }
    {
        // The lock ends with this block, before the job runs, so cancel() can take the mutex
        // meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
        m_condition.notify_all();
    }
    pndiag::util::diagnostics diagnostics;
    try {
        manager->safeTransaction(job, diagnostics);
    } catch (pndiag::util::diagnostics& thrown) {
        thrown.clear();
    } catch (...) {
        // The job reports its own failures; nothing reaches doWork's caller.
        hostcall::discardCurrentException();
    }
    // Also true after a job that threw or was interrupted, so a callback still follows.
    return true;
}

void WorkCanceller::runWorker(const std::shared_ptr<Run>& run) {
    const bool ran = getObjectManagerAndDoWork(*run->job);
    ActionProcessor::getInstance().endInterruptibleOperation();
    if (ran) {
        // A cancelled run without a cancellation callback falls back to the completion callback.
        Function* callback =
            m_cancelled && run->cancellationCallback ? run->cancellationCallback.get() : run->completionCallback.get();
        if (callback && *callback) (*callback)();
    }
    // Whatever the callbacks hold is released before m_finished is set, so a waiting doWork
    // returns only after that.
    run->cancellationCallback.reset();
    run->completionCallback.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the current run reports its end; a detached earlier one does not.
    if (m_run == run) {
        m_finished = true;
        m_condition.notify_all();
    }
}

}  // namespace kiv
