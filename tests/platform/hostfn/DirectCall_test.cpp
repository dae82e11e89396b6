#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <hostarray/harray.hpp>
#include <hostfn/Builtins.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <hostfn/Registry.hpp>
#include <hvm/Factory.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnsv/feval.hpp>
#include <pnsv/strings.hpp>

namespace {

using hostfn::Inputs;
using hostfn::Outputs;
using hostfn::RecordingInterpreter;

Outputs one(hxArray* a) {
    Outputs out;
    out.emplace_back(a);
    return out;
}

TEST(HostFunctionDirect, FevalGivesTheResultsToTheCaller) {
    RecordingInterpreter host(false);
    host.on("twice", [](int, const Inputs& args) { return one(hxCreateDoubleScalar(2 * hxGetScalar(args[0]))); });

    harray::array in = harray::create(3.0);
    const hxArray* prhs[] = {in.get()};
    hxArray* plhs[1] = {};
    pnsv::Diagnostic d = pnsvFEVAL_NoThrow(1, plhs, 1, prhs, "twice");

    ASSERT_FALSE(d.hasError()) << d.GetID();
    harray::array out(plhs[0]);
    ASSERT_TRUE(out);
    EXPECT_EQ(hxGetScalar(out.get()), 6.0);
}

TEST(HostFunctionDirect, FailuresComeBackAsDiagnosticsWithNoResults) {
    struct Case {
        const char* name;
        int nargout;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"fails", 1, "test:host:Boom"},
        {"noSuchFunction", 1, "hostfn:hostfn:UndefinedFunction"},
        {"givesNothing", 2, "hostfn:hostfn:TooManyOutputs"},
        {"givesNull", 1, "hostfn:hostfn:OutputNotAssigned"},
        {"throwsStd", 0, "pnsv:sv:UnexpectedStdException"},
    };
    RecordingInterpreter host(false);
    host.fails("fails", textcatalog::BaseMsgID("test:host", "Boom"));
    host.returnsNothing("givesNothing");
    host.on("givesNull", [](int, const Inputs&) {
        Outputs out;
        out.emplace_back(nullptr);
        return out;
    });
    host.on("throwsStd", [](int, const Inputs&) -> Outputs { throw std::runtime_error("bad"); });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hxArray* plhs[2] = {reinterpret_cast<hxArray*>(0x1), reinterpret_cast<hxArray*>(0x1)};
        pnsv::Diagnostic d = pnsvFEVAL_NoThrow(c.nargout, plhs, 0, nullptr, c.name);
        EXPECT_TRUE(d.hasError());
        EXPECT_EQ(d.GetID(), c.id);
        for (int i = 0; i < c.nargout; ++i) EXPECT_EQ(plhs[i], nullptr);
    }
}

TEST(HostFunctionDirect, ResultsBeyondThoseAskedForAreDropped) {
    RecordingInterpreter host(false);
    host.on("three", [](int, const Inputs&) {
        Outputs out;
        for (int i = 0; i < 3; ++i) out.emplace_back(hxCreateDoubleScalar(i));
        return out;
    });
    hxArray* plhs[1] = {};
    ASSERT_FALSE(pnsvFEVAL_NoThrow(1, plhs, 0, nullptr, "three").hasError());
    harray::array first(plhs[0]);
    EXPECT_EQ(hxGetScalar(first.get()), 0.0);
    // Asking for none still runs the function and keeps nothing.
    EXPECT_FALSE(pnsvFEVAL_NoThrow(0, nullptr, 0, nullptr, "three").hasError());
    EXPECT_EQ(host.callCount("three"), 2u);
}

TEST(HostFunctionDirect, RunsWithoutInterpreterOnTheCallingThread) {
    RecordingInterpreter host(false);
    host.returns("version", harray::create("1.0"));
    EXPECT_FALSE(pnsvIsTessaronAvailable());
    EXPECT_EQ(hvm::Factory::getCurrentLocalHVM(), nullptr);

    hxArray* plhs[1] = {};
    ASSERT_FALSE(pnsvFEVAL_NoThrow(1, plhs, 0, nullptr, "version").hasError());
    harray::array out(plhs[0]);
    EXPECT_EQ(hxArrayToStdString(out.get()), "1.0");

    const auto calls = host.callsTo("version");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].via, hostfn::Via::Direct);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].nargout, 1);
}

TEST(HostFunctionDirect, RecorderKeepsCopiesOfArgumentsAndCallsToUnknownNames) {
    RecordingInterpreter host(false);
    {
        harray::array a = harray::create(u"header*");
        harray::array b = harray::create(7.0);
        const hxArray* prhs[] = {a.get(), b.get()};
        hxArray* plhs[1] = {};
        EXPECT_EQ(pnsvFEVAL_NoThrow(1, plhs, 2, prhs, "load").GetID(), "hostfn:hostfn:UndefinedFunction");
    }
    const auto calls = host.callsTo("load");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 2u);
    EXPECT_EQ(harray::to_u16string(calls[0].arg(0)), u"header*");
    EXPECT_EQ(hxGetScalar(calls[0].arg(1)), 7.0);
}

TEST(HostFunctionDirect, RecorderRemovesOnlyTheFunctionsItRegistered) {
    hostfn::Registry::instance().add("hostOwn", [](int, const Inputs&) { return Outputs(); });
    {
        RecordingInterpreter host(false);
        host.returnsNothing("recorderOwn");
        EXPECT_TRUE(hostfn::Registry::instance().contains("recorderOwn"));
    }
    EXPECT_FALSE(hostfn::Registry::instance().contains("recorderOwn"));
    EXPECT_TRUE(hostfn::Registry::instance().remove("hostOwn"));
}

TEST(HostFunctionDirect, CannedResultsAreFreshCopiesForEveryCall) {
    RecordingInterpreter host(false);
    host.returns("seven", harray::create(7.0));
    for (int i = 0; i < 2; ++i) {
        hxArray* plhs[1] = {};
        ASSERT_FALSE(pnsvFEVAL_NoThrow(1, plhs, 0, nullptr, "seven").hasError());
        harray::array out(plhs[0]);
        EXPECT_EQ(hxGetScalar(out.get()), 7.0);
        *static_cast<double*>(hxGetData(out.get())) = 0;  // must not reach the next call's result
    }
}

TEST(HostBuiltins, FevalCallsTheNamedFunctionWithTheRest) {
    RecordingInterpreter host(false);
    host.on("feval", hostfn::builtins::feval());
    host.on("add", [](int, const Inputs& args) {
        return one(hxCreateDoubleScalar(hxGetScalar(args[0]) + hxGetScalar(args[1])));
    });
    harray::array byChar = harray::create("add");
    harray::array byString(pnsvCreateStringScalar(u"add"));
    harray::array x = harray::create(2.0), y = harray::create(5.0);
    for (const hxArray* name : {static_cast<const hxArray*>(byChar.get()), static_cast<const hxArray*>(byString.get())}) {
        const hxArray* prhs[] = {name, x.get(), y.get()};
        hxArray* plhs[1] = {};
        ASSERT_FALSE(pnsvFEVAL_NoThrow(1, plhs, 3, prhs, "feval").hasError());
        harray::array out(plhs[0]);
        EXPECT_EQ(hxGetScalar(out.get()), 7.0);
    }
    harray::array notAName = harray::create(1.0);
    const hxArray* prhs[] = {notAName.get()};
    EXPECT_EQ(pnsvFEVAL_NoThrow(0, nullptr, 1, prhs, "feval").GetID(), "hostfn:hostfn:InvalidFunctionName");
}

TEST(HostBuiltins, SizeGivesTheDimensions) {
    RecordingInterpreter host(false);
    host.on("size", hostfn::builtins::size());
    const hxSize dims[] = {2, 3, 4};
    harray::array v(hxCreateNumericArray(3, dims, HX_DOUBLE_CLASS, HX_REAL));
    const hxArray* prhs[] = {v.get()};

    hxArray* row[1] = {};
    ASSERT_FALSE(pnsvFEVAL_NoThrow(1, row, 1, prhs, "size").hasError());
    harray::array r(row[0]);
    ASSERT_EQ(hxGetNumberOfElements(r.get()), 3u);
    const double* p = static_cast<const double*>(hxGetData(r.get()));
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{2, 3, 4}));

    hxArray* two[2] = {};
    ASSERT_FALSE(pnsvFEVAL_NoThrow(2, two, 1, prhs, "size").hasError());
    harray::array m(two[0]), n(two[1]);
    EXPECT_EQ(hxGetScalar(m.get()), 2.0);
    EXPECT_EQ(hxGetScalar(n.get()), 12.0);
}

}  // namespace
