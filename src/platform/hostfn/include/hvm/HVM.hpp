#pragma once

#include <exception>
#include <memory>
#include <thread>

#include <cmdrelay/CmdRelay.hpp>
#include <cmdrelay/Sink.hpp>
#include <kivexport/Export.hpp>

namespace hvm {

// A host interpreter: the thread it runs on (the host's main thread), its
// request queue and its output and error sinks. The host makes one on its
// main thread and installs it (hvm::Factory::install).
class KIV_EXPORT HVM {
public:
    // Bound to the calling thread. Null sinks become the standard output and
    // standard error of the process.
    explicit HVM(cmdrelay::SinkPtr outputSink = nullptr, cmdrelay::SinkPtr errorSink = nullptr);
    // Closes the queue: requests still queued fail (cmdrelay::CmdRelay::close).
    virtual ~HVM();
    HVM(const HVM&) = delete;
    HVM& operator=(const HVM&) = delete;

    const std::shared_ptr<cmdrelay::CmdRelay>& getCmdRelay() const { return relay_; }
    const cmdrelay::SinkPtr& getOutputSink() const { return output_; }
    const cmdrelay::SinkPtr& getErrorSink() const { return error_; }
    std::thread::id getMainThreadId() const { return relay_->getMainThreadId(); }
    bool isMainThread() const { return relay_->isMainThread(); }

    // Run options with the dequeue mode and this interpreter's sinks.
    cmdrelay::RunOptions makeRunOptions(int dequeueMode) const;

protected:
    // A request failure nobody collected, on the main thread. The default
    // writes the failure's id and message text as one line to the sink (the
    // request's error sink, else this interpreter's).
    virtual void reportUnobservedError(std::exception_ptr error, const cmdrelay::SinkPtr& sink);

private:
    cmdrelay::SinkPtr output_;
    cmdrelay::SinkPtr error_;
    std::shared_ptr<cmdrelay::CmdRelay> relay_;
};

using HVMPtr = std::shared_ptr<HVM>;

}  // namespace hvm
