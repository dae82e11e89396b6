/*
 * Runs a HostSession against the small "kiv" package that registerStore sets up, from start-up and
 * lookup through construction, calls and marshalling to the ids of failures. An argument travels
 * from an Arg into a typed slot of the method, and the result comes back as a Value that knows its
 * declared type. Many tests call methods that echo an input or report what they were given, so the
 * result shows what reached the method body. Object lifetime is checked through the live Store
 * count, which the whole process shares.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hostsession/HostSession.hpp>

#include "StoreClass.hpp"
#include "support/RaisedId.hpp"

using hostsession::Arg;
using hostsession::HostCallError;
using hostsession::HostObject;
using hostsession::HostSession;
using hostsession::Value;
using sessiontest::Store;

namespace {

using kivtest::raisedId;

class Session : public kivtest::RegistryTest {
protected:
    // Holding the start-up does not run it: the session stays unloaded until load() or the first
    // lookup.
    HostSession session{sessiontest::registerStore};
};

// Makes a 1-by-n host array. The byte copy is right only because the array class and the vector
// element are both 32-bit signed integers.
harray::array int32Row(std::vector<std::int32_t> v) {
    harray::array a(hxCreateNumericMatrix(1, v.size(), HX_INT32_CLASS, HX_REAL));
    std::memcpy(hxGetData(a.get()), v.data(), v.size() * sizeof(std::int32_t));
    return a;
}

}  // namespace

// Four lookups and an explicit load() must together cost one start-up run. The counter sits in a
// wrapper because registerStore does nothing once "kiv" is registered, so a repeated run would not
// show by itself.
TEST_F(Session, StartUpRunsOnceAndEveryLookupLoadsFirst) {
    int runs = 0;
    HostSession s([&] {
        ++runs;
        sessiontest::registerStore();
    });
    EXPECT_FALSE(s.isLoaded());
    // No load() comes before this, so the lookup itself has to trigger the start-up.
    EXPECT_STREQ(s.findPackage("kiv").getName(), "kiv");
    EXPECT_STREQ(s.findPackage("kiv.DataUtils").getFullName(), "kiv.DataUtils");
    EXPECT_STREQ(s.findClass("kiv.Repository").getName(), "Repository");
    s.load();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(s.isLoaded());
    // Each kind of lookup has its own id, so a caller can tell a missing package from a missing
    // class, method or function.
    EXPECT_EQ(raisedId([&] { s.findPackage("nothere"); }), "hcs:session:NoSuchPackage");
    EXPECT_EQ(raisedId([&] { s.findClass("kiv.Nothing"); }), "hcs:session:NoSuchClass");
    EXPECT_EQ(raisedId([&] { s.findMethod("kiv.Repository", "nothing"); }), "hcs:session:NoSuchMethod");
    EXPECT_EQ(raisedId([&] { s.findFunction("kiv.DataUtils", "nothing"); }), "hcs:session:NoSuchFunction");
}

TEST(SessionStartUp, FailingStartUpIsReportedAndTriedAgain) {
    int runs = 0;
    HostSession s([&] {
        // Throws on the first run only; the second returns normally and lets the retry succeed.
        if (++runs == 1) throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    });
    EXPECT_EQ(raisedId([&] { s.load(); }), "kivstore:kvr:InternalError");
    // A start-up that threw must not count as done, or the next load() would skip it and runs
    // would stay at 1.
    EXPECT_FALSE(s.isLoaded());
    s.load();
    EXPECT_TRUE(s.isLoaded());
    EXPECT_EQ(runs, 2);
}

TEST(SessionStartUp, ExportedStartUpThatTheProcessLacksFailsToLoad) {
    // Naming a symbol that does not exist is not yet an error. The construction stands outside
    // raisedId, so an exception here would fail the test; the lookup failure belongs to load().
    HostSession s(HostSession::exportedStartup("TQInitialize_no_such_module"));
    EXPECT_EQ(raisedId([&] { s.load(); }), "hcs:session:NoStartup");
}

TEST_F(Session, ConstructorRunsOnTheObjectWhoseInstanceDataIsAlreadyMade) {
    // Store::live() counts for the whole process, so the test compares with the count at its start
    // and not with zero.
    const int before = Store::live();
    {
        // The inner block ends the lives of both objects before the final count is taken.
        HostObject repo = session.construct("kiv.Repository", {42.0});
        ASSERT_TRUE(repo);
        EXPECT_EQ(Store::live(), before + 1);
        auto* store = static_cast<Store*>(repo.instanceData());
        // Stops the test here on null, since the next line dereferences the pointer.
        ASSERT_NE(store, nullptr);
        // Only the constructor body sets this flag, so it proves that the body ran on this very
        // Store and not just that a Store was made.
        EXPECT_TRUE(store->constructed);
        EXPECT_EQ(session.call(repo, "getId")[0].real(), 42.0);
        EXPECT_STREQ(repo.getClass()->getFullName(), "kiv.Repository");

        // The constructor's one input is optional. Without it the body leaves id at its initial 0
        // but still marks the Store as constructed.
        HostObject plain = session.construct("kiv.Repository");
        EXPECT_EQ(session.call(plain, "getId")[0].real(), 0.0);
        // The static method returns Store::live() from inside the host call: repo and plain make
        // before + 2.
        EXPECT_EQ(session.callStatic("kiv.Repository", "liveStores")[0].int32(), before + 2);
    }
    EXPECT_EQ(Store::live(), before);
}

TEST_F(Session, FailingConstructorReportsItsIdAndDropsTheNewObject) {
    const int before = Store::live();
    // The text reaches the "any" input as a char array, which the constructor body refuses before
    // it sets id or constructed.
    EXPECT_EQ(raisedId([&] { session.construct("kiv.Repository", {"text"}); }), "kivstore:kvr:PropNameString");
    // The Store existed before the constructor body raised, so the session has to release the
    // half-made object for the count to return.
    EXPECT_EQ(Store::live(), before);
}

namespace {
// One row of the marshalling table. The type name both selects the echo method and is the type the
// returned Value must report.
struct RoundTrip {
    const char* type;
    // Takes the repository because the object row passes it as its own argument; the other rows
    // ignore it.
    std::function<Arg(const HostObject&)> in;
    std::function<void(const Value&, const HostObject&)> check;
};
}  // namespace

TEST_F(Session, EveryDeclaredTypeNameIsMarshalledBothWays) {
    HostObject repo = session.construct("kiv.Repository", {7.0});
    const std::vector<RoundTrip> table = {
        {"kiv.Repository", [](const HostObject& o) { return Arg(o); },
         [](const Value& v, const HostObject& o) {
             // The echo duplicates the host array, so the arrays differ, yet both must lead to the
             // same object because the class is a handle class.
             EXPECT_EQ(v.object().interface(), o.interface());
             EXPECT_NE(v.object().array(), o.array());
         }},
        {"any", [](const HostObject&) { return Arg(harray::create(u"h\u00e9llo")); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(harray::to_u16string(v.array()), u"h\u00e9llo"); }},
        {"unicodeString", [](const HostObject&) { return Arg(std::u16string(u"\u00e9t\u00e9 \U0001F600")); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.ustring(), u"\u00e9t\u00e9 \U0001F600"); }},
        {"asciiString", [](const HostObject&) { return Arg("plain text"); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.string(), "plain text"); }},
        {"int32 scalar", [](const HostObject&) { return Arg(std::int32_t(-2147483647 - 1)); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.int32(), -2147483647 - 1); }},
        {"uint32 scalar", [](const HostObject&) { return Arg(std::uint32_t(4294967295u)); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.uint32(), 4294967295u); }},
        {"int64 scalar", [](const HostObject&) { return Arg(std::int64_t(1) << 62); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.int64(), std::int64_t(1) << 62); }},
        {"double scalar", [](const HostObject&) { return Arg(-0.125); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.real(), -0.125); }},
        {"logical scalar", [](const HostObject&) { return Arg(true); },
         [](const Value& v, const HostObject&) { EXPECT_TRUE(v.logical()); }},
        {"int32 vector", [](const HostObject&) { return Arg(std::vector<std::int32_t>{5, -6, 7}); },
         [](const Value& v, const HostObject&) {
             EXPECT_EQ(v.int32Vector(), (std::vector<std::int32_t>{5, -6, 7}));
             EXPECT_EQ(hxGetM(v.array()), 1u);  // made as a row
         }},
        {"uint64 vector", [](const HostObject&) { return Arg(std::vector<std::uint64_t>{~0ull, 0}); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.uint64Vector(), (std::vector<std::uint64_t>{~0ull, 0})); }},
        {"uint8 vector", [](const HostObject&) { return Arg(std::vector<std::uint8_t>{}); },
         [](const Value& v, const HostObject&) { EXPECT_TRUE(v.uint8Vector().empty()); }},
        {"double vector", [](const HostObject&) { return Arg(std::vector<double>{1.5, 2.5}); },
         [](const Value& v, const HostObject&) { EXPECT_EQ(v.doubleVector(), (std::vector<double>{1.5, 2.5})); }},
    };
    // Guards against a type added to kTypeNames without a row here. Only the counts are compared,
    // 13 on each side at present.
    ASSERT_EQ(table.size(), sessiontest::kTypeNames.size());
    for (const auto& row : table) {
        SCOPED_TRACE(row.type);
        // For "int32 scalar" this calls the method "echo int32 scalar", whose signature declares
        // that type for both input and output.
        std::vector<Value> out = session.call(repo, std::string("echo ") + row.type, {row.in(repo)});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type(), row.type);
        row.check(out[0], repo);
    }
}

// Unlike the round trips above, the arguments here differ in form from the declared type but carry
// a value it can hold, such as the double 3.0 for an int32.
TEST_F(Session, NumbersAndTextsAreConvertedToTheDeclaredForm) {
    HostObject repo = session.construct("kiv.Repository");
    harray::array scalar16(hxCreateNumericMatrix(1, 1, HX_INT16_CLASS, HX_REAL));
    static_cast<std::int16_t*>(hxGetData(scalar16.get()))[0] = -9;
    harray::array chars(hxCreateString("from array"));

    EXPECT_EQ(session.call(repo, "echo int32 scalar", {3.0})[0].int32(), 3);
    EXPECT_EQ(session.call(repo, "echo int32 scalar", {scalar16.get()})[0].int32(), -9);
    EXPECT_EQ(session.call(repo, "echo int64 scalar", {std::uint64_t(5)})[0].int64(), 5);
    EXPECT_EQ(session.call(repo, "echo double scalar", {std::int32_t(4)})[0].real(), 4.0);
    EXPECT_FALSE(session.call(repo, "echo logical scalar", {0.0})[0].logical());
    EXPECT_EQ(session.call(repo, "echo asciiString", {chars.get()})[0].string(), "from array");
    EXPECT_EQ(session.call(repo, "echo unicodeString", {"caf\xc3\xa9"})[0].ustring(), u"caf\u00e9");
    // The type name does not limit the text to ASCII: one UTF-16 unit, U+00E9, arrives as the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(session.call(repo, "echo asciiString", {u"\u00e9"})[0].string(), "\xc3\xa9");

    // "any" makes arrays of the value's own class.
    EXPECT_EQ(hxGetClassID(session.call(repo, "echo any", {std::int32_t(1)})[0].array()), HX_INT32_CLASS);
    EXPECT_EQ(hxGetClassID(session.call(repo, "echo any", {true})[0].array()), HX_LOGICAL_CLASS);
    EXPECT_EQ(hxGetClassID(session.call(repo, "echo any", {2.0})[0].array()), HX_DOUBLE_CLASS);
    // A vector type lends a host array as it is, whatever its class.
    harray::array row = int32Row({1, 2});
    // The echo returns a duplicate of what it received, so an int32 result under a "double vector"
    // signature shows that no conversion took place.
    EXPECT_EQ(hxGetClassID(session.call(repo, "echo double vector", {row.get()})[0].array()), HX_INT32_CLASS);
}

TEST_F(Session, ValuesThatDoNotFitTheDeclaredTypeAreRefused) {
    HostObject repo = session.construct("kiv.Repository");
    harray::array twoElements = int32Row({1, 2});
    struct Case {
        const char* method;
        Arg arg;
    };
    // A number must fit exactly: 3.5 has a fraction, 3e10 exceeds 2147483647, -1 has no unsigned
    // form and NaN is neither true nor false. Text is not parsed as a number, and two elements are
    // not a scalar. A C++ vector of doubles is refused for "int32 vector", although a host array
    // of another class is lent as it is.
    const std::vector<Case> cases = {
        {"echo int32 scalar", 3.5},
        {"echo int32 scalar", 3e10},
        {"echo uint32 scalar", std::int32_t(-1)},
        {"echo int32 scalar", "3"},
        {"echo int32 scalar", twoElements.get()},
        {"echo logical scalar", std::nan("")},
        {"echo asciiString", 1.0},
        {"echo unicodeString", nullptr},
        {"echo int32 vector", std::vector<double>{1.0}},
        {"echo kiv.Repository", 1.0},
        {"echo kiv.Repository", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raisedId([&] { session.call(repo, c.method, {c.arg}); }), "hcs:session:ArgumentType") << c.method;
    }
}

TEST_F(Session, FailingMethodReportsTheMessageIdItRaised) {
    HostObject repo = session.construct("kiv.Repository");
    EXPECT_EQ(raisedId([&] { session.call(repo, "failWithId", {"message"}); }), "kivstore:kvr:NoSuchSignal");
    // This failure carries two ids, InvalidRunID and then InternalError; the first one is
    // reported.
    EXPECT_EQ(raisedId([&] { session.call(repo, "failWithId", {"list"}); }), "KIV:kiv:InvalidRunID");
    // A plain std::runtime_error has no message id, which shows as an empty text.
    EXPECT_EQ(raisedId([&] { session.call(repo, "failWithId", {"other"}); }), "");
    try {
        session.call(repo, "failWithId", {"message"});
        FAIL() << "no failure";
    } catch (const HostCallError& e) {
        EXPECT_EQ(hostsession::messageIdOf(e.cause()), "kivstore:kvr:NoSuchSignal");
        // The cause comes back with its original type, so a caller can catch it as if no host call
        // lay between.
        EXPECT_THROW(e.rethrowCause(), pndiag::except::ExceptionWithCauses);
    }
}

TEST_F(Session, InputCountsFollowTheSignature) {
    HostObject repo = session.construct("kiv.Repository");
    // The method returns the number of inputs it saw, and the object counts as one: one argument
    // gives 2.
    EXPECT_EQ(session.call(repo, "optional", {1.0})[0].int32(), 2);
    EXPECT_EQ(session.call(repo, "optional", {1.0, 2.0})[0].int32(), 3);
    // The object alone is one input, below the two that are required.
    EXPECT_EQ(raisedId([&] { session.call(repo, "optional"); }), "hcs:session:NotEnoughInputs");
    // The object and three arguments make four inputs, one more than the signature declares.
    EXPECT_EQ(raisedId([&] { session.call(repo, "optional", {1.0, 2.0, 3.0}); }), "hcs:session:TooManyInputs");
    // The signature declares two inputs, but varargin accepts the rest: the object plus three
    // arguments gives 4.
    EXPECT_EQ(session.call(repo, "varargs", {1.0, "two", std::vector<double>{3}})[0].int32(), 4);
    // For a constructor the new object is not counted as an input, so the signature's single "any"
    // is the limit.
    EXPECT_EQ(raisedId([&] { session.construct("kiv.Repository", {1.0, 2.0}); }), "hcs:session:TooManyInputs");
}

TEST_F(Session, OnlyTheOutputsTheMethodReportsAreHandedOut) {
    HostObject repo = session.construct("kiv.Repository");
    // The method fills all three output slots but reports one, and just that one may come back.
    std::vector<Value> one = session.call(repo, "pair", {}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].int32Vector(), (std::vector<std::int32_t>{3, 1, 2}));
    EXPECT_EQ(hxGetM(one[0].array()), 3u);  // the method's own orientation survives

    std::vector<Value> three = session.call(repo, "pair", {}, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].string(), "second");
    EXPECT_EQ(three[2].ustring(), u"third");

    // More than declared, without varargout: only the declared ones.
    EXPECT_EQ(session.call(repo, "pair", {}, 5).size(), 3u);

    // The method reports one output and never writes its slot, so a Value is returned but holds
    // nothing, and reading it raises.
    std::vector<Value> none = session.call(repo, "leaveEmpty");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].empty());
    EXPECT_EQ(raisedId([&] { none[0].array(); }), "hcs:session:ValueType");
    EXPECT_EQ(raisedId([&] { three[1].real(); }), "hcs:session:ValueType");
}

TEST_F(Session, StaticMethodsAndPackageFunctionsTakeNoObject) {
    HostObject repo = session.construct("kiv.Repository");
    EXPECT_EQ(session.callFunction("kiv.DataUtils", "sum", {std::vector<double>{1, 2, 3.5}})[0].real(), 6.5);
    // Each call form refuses the other kind of method: liveStores is registered as static, getId
    // is not.
    EXPECT_EQ(raisedId([&] { session.call(repo, "liveStores"); }), "hcs:session:NotInstanceMethod");
    EXPECT_EQ(raisedId([&] { session.callStatic("kiv.Repository", "getId"); }), "hcs:session:NotStatic");
    EXPECT_EQ(raisedId([&] { session.call(HostObject(), "getId"); }), "hcs:session:ArgumentType");
}
