#pragma once

#include <memory>

#include <cmdrelay/CmdRelay.hpp>
#include <cmdrelay/RunOptions.hpp>
#include <cmdrelay/TaskReference.hpp>
#include <hvm/HVM.hpp>
#include <kivexport/Export.hpp>

namespace hvm::detail {

// A new request id, unique in the process.
KIV_EXPORT cmdrelay::TaskID createID();

// The queue and sinks a request to hvm should use: the run options' sinks
// when set, else the interpreter's. All null when hvm is null.
struct CmdRelayAndSinks {
    std::shared_ptr<cmdrelay::CmdRelay> relay;
    cmdrelay::SinkPtr outputSink;
    cmdrelay::SinkPtr errorSink;
};
KIV_EXPORT CmdRelayAndSinks getCmdRelayAndSinks(const HVMPtr& hvm, const cmdrelay::RunOptions& options);

// The task reference of a future that was made finished, outside any queue.
class NullCmdRelayTaskReference : public cmdrelay::CmdRelayTaskReference {
public:
    explicit NullCmdRelayTaskReference(cmdrelay::TaskID id = 0) : id_(id) {}
    cmdrelay::TaskID id() const override { return id_; }
    bool belongsToQueue() const override { return false; }

private:
    cmdrelay::TaskID id_;
};

}  // namespace hvm::detail
