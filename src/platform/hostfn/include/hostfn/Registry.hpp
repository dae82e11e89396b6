#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <hostfn/HostFunction.hpp>
#include <kivexport/Export.hpp>

namespace hostfn {

// The process's host functions by name. The host (a test, the example
// program) registers them; the library only calls them and never assumes one
// is there. Thread-safe; functions run outside the registry's lock, so a
// function may call others.
//
// Message ids raised by calls (component "hostfn:hostfn"):
//   "UndefinedFunction" {0}=name       no function has the name
//   "TooManyOutputs"    {0}=name       fewer results than asked for
//   "OutputNotAssigned" {0}=name {1}=1-based position   a null result
// Others of the layer: "NotStringScalar", "NotStringObject" (pnsv/strings.hpp),
// "InvalidFunctionName" {}, "NotEnoughInputs" {0}=name (hostfn/Builtins.hpp),
// "NoInterpreter" (RecordingInterpreter::relay without interpreter); and of
// component "cmdrelay:relay": "RuntimeError" {0}=text, "NotMainThread".
class KIV_EXPORT Registry {
public:
    struct CallInfo {
        const std::string& name;
        int nargout;
        const Inputs& args;
        const CallContext& context;
    };
    using CallObserver = std::function<void(const CallInfo&)>;
    using ObserverID = std::uint64_t;

    static Registry& instance();

    // Registers fn under name, replacing a function of that name.
    void add(const std::string& name, HostFunction fn);
    // Returns whether there was one.
    bool remove(const std::string& name);
    bool contains(const std::string& name) const;
    void clear();

    // Runs the function on the calling thread; gives exactly nargout results
    // (nargout below 0 counts as 0). Observers see every call first, whether
    // the name is known or not.
    Outputs call(const std::string& name, int nargout, const Inputs& args,
                 const CallContext& context = CallContext());

    ObserverID addObserver(CallObserver observer);
    void removeObserver(ObserverID id);

private:
    Registry() = default;

    mutable std::mutex mutex_;
    std::map<std::string, HostFunction> functions_;
    std::map<ObserverID, CallObserver> observers_;
    ObserverID nextObserver_ = 1;
};

}  // namespace hostfn
