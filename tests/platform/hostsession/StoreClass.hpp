#pragma once
// A small host class of the tests' own, registered by a session's start-up:
// package "kiv" with class "Repository" (a stand-in that uses the name so
// that the object type name itself is exercised) and sub-package
// "kiv.DataUtils", made of the shared test descriptions. The instance data
// is a Store.

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hcs/hcs.hpp>
#include <hk/hkString.hpp>
#include <hostarray/harray.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "support/HostDescriptions.hpp"

namespace sessiontest {

struct Store {
    static int& live() {
        static int n = 0;
        return n;
    }
    Store() { ++live(); }
    ~Store() { --live(); }
    double id = 0;
    bool constructed = false;
};

using kivtest::makeSignature;
using kivtest::TestClass;
using kivtest::TestMethod;
using kivtest::TestPackage;

inline Store& storeOf(const hcs::COSValue& objectSlot) {
    return *static_cast<Store*>(omGetArrayElement(objectSlot.array, 0)->getInstanceData());
}

[[noreturn]] inline void raise(const char* component, const char* id) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(component, id));
}

// An output slot holding a copy of an input slot of the same type, made the
// way the host expects a method to make results.
inline hcs::COSValue copyOut(const std::string& type, const hcs::COSValue& in) {
    hcs::COSValue out;
    if (type == "asciiString") {
        out.ascii = hkStrdup(in.ascii);
    } else if (type == "unicodeString") {
        out.ustr = new std::u16string(*in.ustr);
    } else if (type.find("scalar") != std::string::npos) {
        out = in;
    } else {
        out.array = hxDuplicateArray(in.array);
    }
    return out;
}

const std::vector<std::string> kTypeNames = {
    "kiv.Repository", "any",          "unicodeString", "asciiString",  "int32 scalar",  "uint32 scalar", "int64 scalar",
    "double scalar",  "logical scalar", "int32 vector", "uint64 vector", "uint8 vector", "double vector"};

// A method of the store class: name, input and output type names, body.
inline TestMethod* method(const std::string& name, const std::vector<std::string>& in,
                          const std::vector<std::string>& out, kivtest::Body body, int optional = 0,
                          bool varargin = false, bool isStatic = false) {
    return new TestMethod(name, makeSignature(in, out, optional, varargin), std::move(body), isStatic);
}

inline void addRepositoryMethods(hcs::COSClassBuilder& b) {
    b.addMethod(method(
        "Repository", {"any"}, {"kiv.Repository"},
        [](int&, hcs::COSValue* plhs, int nrhs, const hcs::COSValue* prhs) {
            Store& s = storeOf(plhs[0]);
            if (nrhs > 0 && prhs[0].array && hxIsChar(prhs[0].array)) raise("kivstore:kvr", "PropNameString");
            if (nrhs > 0 && prhs[0].array) s.id = hxGetScalar(prhs[0].array);
            s.constructed = true;
        },
        1));
    // One echo method per declared type name: the value comes back as it went.
    for (const std::string& type : kTypeNames) {
        b.addMethod(method("echo " + type, {"kiv.Repository", type}, {type},
                           [type](int& nlhs, hcs::COSValue* plhs, int, const hcs::COSValue* prhs) {
                               nlhs = 1;
                               plhs[0] = copyOut(type, prhs[1]);
                           }));
    }
    b.addMethod(method("getId", {"kiv.Repository"}, {"double scalar"},
                       [](int& nlhs, hcs::COSValue* plhs, int, const hcs::COSValue* prhs) {
                           nlhs = 1;
                           plhs[0].d = storeOf(prhs[0]).id;
                       }));
    b.addMethod(method("failWithId", {"kiv.Repository", "any"}, {"any"},
                       [](int&, hcs::COSValue* plhs, int, const hcs::COSValue* prhs) {
                           // An output made before the failure is the host's to free.
                           plhs[0].array = hxCreateDoubleScalar(1);
                           const std::string how = harray::to_string(prhs[1].array);
                           if (how == "message") raise("kivstore:kvr", "NoSuchSignal");
                           if (how == "list") {
                               pndiag::util::diagnostics d;
                               d.append(textcatalog::BaseMsgID("KIV:kiv", "InvalidRunID"));
                               d.append(textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
                               throw d;
                           }
                           throw std::runtime_error("no message id");
                       }));
    b.addMethod(method("pair", {"kiv.Repository"}, {"int32 vector", "asciiString", "unicodeString"},
                       [](int& nlhs, hcs::COSValue* plhs, int, const hcs::COSValue*) {
                           // Fills every slot but reports only what was asked for (at least one).
                           const std::int32_t ids[] = {3, 1, 2};
                           const hxSize dims[] = {3};
                           plhs[0].array = hxCreateNumericArray(1, dims, HX_INT32_CLASS, HX_REAL);
                           std::memcpy(hxGetData(plhs[0].array), ids, sizeof ids);
                           plhs[1].ascii = hkStrdup("second");
                           plhs[2].ustr = new std::u16string(u"third");
                           if (nlhs < 1) nlhs = 1;
                       }));
    const kivtest::Body countInputs = [](int& nlhs, hcs::COSValue* plhs, int nrhs, const hcs::COSValue*) {
        nlhs = 1;
        plhs[0].i32 = nrhs;
    };
    b.addMethod(method("optional", {"kiv.Repository", "any", "any"}, {"int32 scalar"}, countInputs, 1));
    b.addMethod(method("varargs", {"kiv.Repository", "any"}, {"int32 scalar"}, countInputs, 0, true));
    b.addMethod(method("liveStores", {}, {"int32 scalar"},
                       [](int& nlhs, hcs::COSValue* plhs, int, const hcs::COSValue*) {
                           nlhs = 1;
                           plhs[0].i32 = Store::live();
                       },
                       0, false, true));
    b.addMethod(method("leaveEmpty", {"kiv.Repository"}, {"any"},
                       [](int& nlhs, hcs::COSValue*, int, const hcs::COSValue*) { nlhs = 1; }));
}

// Class "Repository": a handle class whose instance data is a Store.
inline TestClass* repositoryClass() {
    auto* cls = new TestClass("Repository");
    cls->handle = true;
    cls->makeData = [] { return static_cast<void*>(new Store); };
    cls->dropData = [](void* d) { delete static_cast<Store*>(d); };
    cls->methods = addRepositoryMethods;
    return cls;
}

// Package "kiv.DataUtils" with one function.
inline TestPackage* dataUtilsPackage() {
    return new TestPackage("DataUtils", [](hcs::COSPackage* p) {
        p->addFunction(method("sum", {"double vector"}, {"double scalar"},
                              [](int& nlhs, hcs::COSValue* plhs, int, const hcs::COSValue* prhs) {
                                  double total = 0;
                                  const double* d = static_cast<const double*>(hxGetData(prhs[0].array));
                                  for (hxSize i = 0; i < hxGetNumberOfElements(prhs[0].array); ++i) total += d[i];
                                  nlhs = 1;
                                  plhs[0].d = total;
                              }));
    });
}

// The start-up a test session runs: registers the package once per process.
inline void registerStore() {
    if (!hcs::COSPackage::getPackage(hcs::internal::makeInterned("kiv"))) {
        hcs::COSPackage::addPackage(new TestPackage("kiv", [](hcs::COSPackage* p) {
            p->addClass(repositoryClass(), hcs::COSAddClassMethodsOnDemand);
            p->addSubPackage(dataUtilsPackage());
        }));
    }
}

}  // namespace sessiontest
