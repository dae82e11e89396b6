/*
 * Provides three host functions: one that calls another function by name, one that waits and one
 * that reports array dimensions. Each factory returns a stateless callable that takes the number
 * of results wanted and borrowed arguments; feval and size raise an ExceptionWithCauses for input
 * they cannot use. registerAll puts the three in a Registry, and feval goes back through the
 * Registry to reach its target.
 */
#include <hostfn/Builtins.hpp>

#include <chrono>
#include <cmath>
#include <thread>

#include <hvm/Factory.hpp>
#include <intl/convert.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnsv/strings.hpp>

namespace hostfn::builtins {

namespace {

[[noreturn]] void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args = {}) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id, std::move(args)));
}

}  // namespace

HostFunction feval() {
    return [](int nargout, const Inputs& args) -> Outputs {
        if (args.empty() || !args[0]) raise(msgid::hostfn::InvalidFunctionName);
        std::string name;
        if (hxIsChar(args[0])) {
            name = hxArrayToStdString(args[0]);
        } else if (pnsvIsStringScalar(args[0])) {
            name = intl::to_string(pnsvGetUstringFromStringScalar(args[0]));
        } else {
            raise(msgid::hostfn::InvalidFunctionName);
        }
        if (name.empty()) raise(msgid::hostfn::InvalidFunctionName);
        Inputs rest(args.begin() + 1, args.end());
        // Hands on the running call's context; the default argument of call would give the inner
        // function a fresh one instead.
        return Registry::instance().call(name, nargout, rest, currentCallContext());
    };
}

HostFunction pause() {
    return [](int, const Inputs& args) -> Outputs {
        if (args.empty() || !args[0] || hxIsEmpty(args[0])) return {};
        const double seconds = hxGetScalar(args[0]);
        // The negated comparison makes NaN return at once, like zero and negative values; infinity
        // does too.
        if (!(seconds > 0) || std::isinf(seconds)) return {};
        const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM();
        // The main thread runs queued requests while it waits; sleeping there would hold them up
        // for the whole pause.
        if (h && h->isMainThread()) {
            h->getCmdRelay()->pumpFor(d);
        } else {
            std::this_thread::sleep_for(d);
        }
        return {};
    };
}

HostFunction size() {
    return [](int nargout, const Inputs& args) -> Outputs {
        if (args.empty() || !args[0]) raise(msgid::hostfn::NotEnoughInputs, {"size"});
        const hxSize nd = hxGetNumberOfDimensions(args[0]);
        const hxSize* dims = hxGetDimensions(args[0]);
        Outputs out;
        if (nargout <= 1) {
            harray::array row(hxCreateDoubleMatrix(1, nd, HX_REAL));
            double* p = static_cast<double*>(hxGetData(row.get()));
            for (hxSize i = 0; i < nd; ++i) p[i] = static_cast<double>(dims[i]);
            out.push_back(std::move(row));
            return out;
        }
        // Each result takes one dimension and the last takes the product of those left. For a
        // 2-by-3-by-4 array, two results are 2 and 12; with four, the last loop has nothing to
        // multiply and gives 1.
        for (int k = 0; k < nargout; ++k) {
            double v = 1;
            if (k < nargout - 1) {
                if (static_cast<hxSize>(k) < nd) v = static_cast<double>(dims[k]);
            } else {
                for (hxSize i = static_cast<hxSize>(k); i < nd; ++i) v *= static_cast<double>(dims[i]);
            }
            out.emplace_back(hxCreateDoubleScalar(v));
        }
        return out;
    };
}

void registerAll(Registry& registry) {
    registry.add("feval", feval());
    registry.add("pause", pause());
    registry.add("size", size());
}

}  // namespace hostfn::builtins
