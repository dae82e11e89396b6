#pragma once

#include <string>
#include <utility>
#include <vector>

#include <bedrock/core/except.hpp>
#include <fsys/FsysExceptionBase.hpp>
#include <hostarray/Error.hpp>
#include <hostsession/HostCallError.hpp>
#include <intl/IntlException.hpp>
#include <textcatalog/MsgArg.hpp>

namespace kivtest {

// What raisedId gives for a call that returns: no message id has this form,
// so "raised without an id" ("") and "not raised" stay apart.
inline const std::string kNothingRaised = "(nothing raised)";

// The message id ("component:id") and arguments (UTF-8) of what a call raised.
struct Raised {
    std::string id = kNothingRaised;
    std::vector<std::string> args;
};

// Runs the call and gives what it raised: any of the library's exceptions
// that carry a message id (the layers below the message catalogue carry only
// the id). Anything else propagates, so the test fails on it.
template <class Call>
Raised raised(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const bedrock::core::except::IMsgIDException& e) {
        Raised r{e.GetID(), {}};
        for (const textcatalog::MsgArg& arg : e.GetMsgID().args()) r.args.push_back(arg.toString());
        return r;
    } catch (const hostsession::HostCallError& e) {
        return Raised{e.id(), {}};
    } catch (const hostarray::Error& e) {
        return Raised{e.id(), {}};
    } catch (const intl::IntlException& e) {
        return Raised{e.id(), {}};
    } catch (const fsys::FsysExceptionBase& e) {
        return Raised{e.id(), {}};
    }
    return Raised{};
}

// The message id a call raises; kNothingRaised when it returns.
template <class Call>
std::string raisedId(Call&& call) {
    return raised(std::forward<Call>(call)).id;
}

}  // namespace kivtest
