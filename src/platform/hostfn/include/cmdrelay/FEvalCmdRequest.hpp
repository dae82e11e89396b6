#pragma once

#include <string>
#include <vector>

#include <hostarray/harray.hpp>
#include <kivexport/Export.hpp>

namespace cmdrelay {

// The results of a host-function request: exactly the number asked for,
// owned by whoever takes them from the future.
using FEvalResult = std::vector<harray::array>;

// A request to evaluate a host function by name on the main thread. The
// request owns its arguments, so the caller may let go of everything once it
// is queued (even drop the future).
class KIV_EXPORT FEvalCmdRequest {
public:
    FEvalCmdRequest(std::string functionName, std::vector<harray::array> args, int nargout);
    FEvalCmdRequest(const std::u16string& functionName, std::vector<harray::array> args, int nargout);

    FEvalCmdRequest(FEvalCmdRequest&&) = default;
    FEvalCmdRequest& operator=(FEvalCmdRequest&&) = default;

    const std::string& getFunctionName() const { return functionName_; }
    const std::vector<harray::array>& getArgs() const { return args_; }
    int getNargout() const { return nargout_; }

private:
    std::string functionName_;  // UTF-8
    std::vector<harray::array> args_;
    int nargout_;
};

}  // namespace cmdrelay
