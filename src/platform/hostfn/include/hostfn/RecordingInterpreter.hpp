#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cmdrelay/CmdRelay.hpp>
#include <cmdrelay/Sink.hpp>
#include <hostfn/HostFunction.hpp>
#include <hostfn/Registry.hpp>
#include <hvm/HVM.hpp>
#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace hostfn {

// A host for tests and the example program. Made on the thread that is to be
// the host's main thread, it installs an interpreter there (unless asked not
// to) and records every host-function call of the process: name, arguments
// (copies), results asked for, how it came and on which thread. Functions
// given to it are registered by name and removed again when it goes; a name
// it was given nothing for fails as undefined, and is still recorded.
// Destroying it uninstalls the interpreter (queued requests then fail).
// Thread-safe.
class KIV_EXPORT RecordingInterpreter {
public:
    struct Call {
        std::string name;
        int nargout = 0;
        std::vector<std::shared_ptr<const hxArray>> args;  // copies
        Via via = Via::Direct;
        std::thread::id thread;
        bool onMainThread = false;
        cmdrelay::SinkPtr outputSink;
        cmdrelay::SinkPtr errorSink;

        const hxArray* arg(std::size_t i) const { return args.at(i).get(); }
    };

    explicit RecordingInterpreter(bool installInterpreter = true);
    ~RecordingInterpreter();
    RecordingInterpreter(const RecordingInterpreter&) = delete;
    RecordingInterpreter& operator=(const RecordingInterpreter&) = delete;

    // What a function does when called.
    void on(const std::string& name, HostFunction fn);
    // Gives copies of these results on every call.
    void returns(const std::string& name, std::vector<harray::array> results);
    void returns(const std::string& name, harray::array result);
    // Succeeds with no results.
    void returnsNothing(const std::string& name);
    // Throws pndiag::except::ExceptionWithCauses(msg).
    void fails(const std::string& name, const textcatalog::BaseMsgID& msg);

    std::vector<Call> calls() const;
    std::vector<Call> callsTo(const std::string& name) const;
    std::size_t callCount(const std::string& name) const;
    void clearCalls();

    // Ids ("component:id") of request failures nobody collected, reported by
    // the interpreter on its main thread, oldest first.
    std::vector<std::string> unobservedErrorIds() const;

    // Null when made without interpreter.
    const hvm::HVMPtr& interpreter() const { return hvm_; }
    cmdrelay::CmdRelay& relay() const;
    const std::shared_ptr<cmdrelay::BufferSink>& output() const { return output_; }
    const std::shared_ptr<cmdrelay::BufferSink>& error() const { return error_; }

    // Main-thread pumping, forwarded to the relay.
    std::size_t pump();
    void pumpUntil(const std::function<bool()>& done);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<cmdrelay::BufferSink> output_;
    std::shared_ptr<cmdrelay::BufferSink> error_;
    hvm::HVMPtr hvm_;
    Registry::ObserverID observer_ = 0;
};

}  // namespace hostfn
