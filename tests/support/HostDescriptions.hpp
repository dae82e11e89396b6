/*
 * Stands in for the class descriptions a program would give the host class system: the virtual
 * methods answer from stored fields or forward to stored lambdas. A test builds a description,
 * registers it, and the host then calls back, for example through addMethods and addProperties
 * with a builder to which the class's lambda adds TestMethod and TestProp objects. Methods,
 * classes and packages share one live count through Counted, while properties stay outside it. The
 * fixture at the end empties the host's registry around each test.
 */
#pragma once
// Host class-system descriptions (classes, packages, methods, properties)
// that tests fill in with lambdas, and a count of live descriptions to check
// who destroys them.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <hcs/hcs.hpp>

namespace kivtest {

// An inline function has one static counter for the whole program, even when several source files
// include this header. The reference lets a test reset it as well as read it.
inline int& liveDescriptions() {
    static int n = 0;
    return n;
}

// Counts itself in and out of liveDescriptions().
struct Counted {
    Counted() { ++liveDescriptions(); }
    // A copy is destroyed on its own, so it must count itself in too; the implicit copy
    // constructor would leave the total one too low.
    Counted(const Counted&) { ++liveDescriptions(); }
    ~Counted() { --liveDescriptions(); }
};

// With in {"double scalar", "double scalar"} and optional 1, the signature gets two input types
// and is then told that one input is optional. The result is a raw pointer that TestMethod takes
// over.
inline hcs::COSMethodSignature* makeSignature(const std::vector<std::string>& in,
                                              const std::vector<std::string>& out, int optional = 0,
                                              bool varargin = false) {
    hcs::COSMethodSignature* sig = hcs::COSMethodSignature::createMethodSignature();
    for (const auto& t : in) sig->addInputType(hcs::internal::makeInterned(t));
    if (varargin) sig->setVarargin();
    for (const auto& t : out) sig->addOutputType(hcs::internal::makeInterned(t));
    if (optional) sig->setNumberOfOptionalInputs(optional);
    return sig;
}

using Body = std::function<void(int& nlhs, hcs::COSValue* plhs, int nrhs, const hcs::COSValue* prhs)>;

class TestMethod : public hcs::COSMethodInfo, Counted {
public:
    TestMethod(std::string name, hcs::COSMethodSignature* sig, Body body, bool isStatic = false)
        : name_(hcs::internal::makeInterned(name)), sig_(sig), body_(std::move(body)), static_(isStatic) {}
    // The method owns its signature and getSignature() only lends it, so every TestMethod needs a
    // signature of its own.
    ~TestMethod() override { delete sig_; }

    const char* getName() const override { return name_.c_str(); }
    hcs::COSMethodSignature* getSignature() const override { return sig_; }
    void invoke(hcs::COSClient*, int& nlhs, hcs::COSValue* plhs, int nrhs, const hcs::COSValue* prhs) const override {
        // Without a body the call does nothing: nlhs and plhs stay as the host passed them.
        if (body_) body_(nlhs, plhs, nrhs, prhs);
    }
    bool isStatic() const override { return static_; }

private:
    hcs::COSInternedBase name_;
    hcs::COSMethodSignature* sig_;
    Body body_;
    bool static_;
};

// A class description whose parts are set by the test before it is added.
class TestClass : public hcs::COSClassInfo, Counted {
public:
    explicit TestClass(std::string name) : name_(std::move(name)) {}

    std::function<void(hcs::COSClassBuilder&)> methods;
    std::function<void(hcs::COSClassBuilder&)> properties;
    std::function<void(hcs::COSClassBuilder&)> members;
    // Setting makeData is also what makes hasInstanceData() true. Pair it with a dropData that
    // frees what it returns, since destroyInstanceData() does nothing without one.
    std::function<void*()> makeData;
    std::function<void(void*)> dropData;
    bool enumeration = false;
    bool handle = false;
    std::string superclass;

    const char* getName() const override { return name_.c_str(); }
    void addMethods(hcs::COSClassBuilder& b) override {
        if (methods) methods(b);
    }
    void addProperties(hcs::COSClassBuilder& b) override {
        if (properties) properties(b);
    }
    void addEnumerationMembers(hcs::COSClassBuilder& b) override {
        if (members) members(b);
    }
    bool hasInstanceData() const override { return static_cast<bool>(makeData); }
    void* createInstanceData() override { return makeData ? makeData() : nullptr; }
    void destroyInstanceData(void* d) override {
        if (dropData) dropData(d);
    }
    bool isEnumeration() const override { return enumeration; }
    bool isHandle() const override { return handle; }
    // An empty name is reported as null, not as an empty string.
    const char* getSuperclassName() const override { return superclass.empty() ? nullptr : superclass.c_str(); }

private:
    std::string name_;
};

class TestPackage : public hcs::COSPackageInfo, Counted {
public:
    TestPackage(std::string name, std::function<void(hcs::COSPackage*)> fill = {})
        : name_(std::move(name)), fill_(std::move(fill)) {}
    const char* getName() const override { return name_.c_str(); }
    void populate(hcs::COSPackage* p) override {
        if (fill_) fill_(p);
    }

private:
    std::string name_;
    std::function<void(hcs::COSPackage*)> fill_;
};

// A property whose value is computed from the object by the test.
class TestProp : public hcs::COSPropT {
public:
    TestProp(std::string name, std::string type, std::function<hcs::COSValue(hcs::COSInterface*)> get)
        : name_(std::move(name)), type_(hcs::internal::makeInterned(type)), get_(std::move(get)) {}

    bool abstract = false, isStatic_ = false, dependent = false, grandfathered = false;
    int getAccess = hcs::COSAccessPublic;
    // Set this when the getter returns something the receiver must give back, such as a newly
    // created array; leave it empty for values that point into the object.
    std::function<void(hcs::COSValue)> release;

    const char* getName() const override { return name_.c_str(); }
    hcs::COSDataTypePtr getDataType() const override { return hcs::COSDataTypePtr(type_); }
    bool isAbstract() const override { return abstract; }
    bool isStatic() const override { return isStatic_; }
    bool isDependent() const override { return dependent; }
    bool isGrandfathered() const override { return grandfathered; }
    int getMemberGetAccess() const override { return getAccess; }
    // Unlike release, the getter is called unchecked, so it must be set: an empty std::function
    // throws std::bad_function_call.
    hcs::COSValue getValue(hcs::COSInterface* o) const override { return get_(o); }
    void releaseValue(hcs::COSValue v) const override {
        if (release) release(v);
    }

private:
    std::string name_;
    hcs::COSInternedBase type_;
    std::function<hcs::COSValue(hcs::COSInterface*)> get_;
};

inline hcs::COSInternedBase I(const char* s) { return hcs::internal::makeInterned(s); }

// Removes every package and class a test registered.
class RegistryTest : public ::testing::Test {
protected:
    // Clearing beforehand as well drops what a test outside this fixture may have left registered.
    void SetUp() override { hcs::COSPackage::removeAllPackages(); }
    void TearDown() override { hcs::COSPackage::removeAllPackages(); }
};

}  // namespace kivtest
