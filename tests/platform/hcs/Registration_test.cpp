/*
 * Checks the registry that holds packages, classes, functions and their descriptions, along with
 * the interned names and method signatures it relies on. Most tests take one path: a description
 * made with new is handed to a package, the result is looked up by name, and where lifetime
 * matters removeAllPackages is called to see what is freed and what stays. From the hand-over on
 * the registry owns the description, even when it refuses it, so a test never deletes one itself.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <bedrock/core/except.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hk/hkString.hpp>

#include "support/HostDescriptions.hpp"
#include "support/RaisedId.hpp"

using namespace kivtest;
using hcs::COSPackage;
using ::testing::ElementsAre;

namespace {

// Turns the entries into words in stored order, so that one comparison checks kind, name and order
// together.
std::vector<std::string> entryNames(const COSPackage& p) {
    std::vector<std::string> out;
    for (const auto& e : p.getEntries()) {
        const char* kind = e.kind == COSPackage::EntryKind::Class     ? "class "
                           : e.kind == COSPackage::EntryKind::Package ? "package "
                                                                      : "function ";
        out.push_back(kind + e.name);
    }
    return out;
}

TestMethod* noop(const char* name) { return new TestMethod(name, makeSignature({"any"}, {}), {}); }

using Registration = RegistryTest;

}  // namespace

TEST(Interning, EqualTextsShareOneHandleAndEmptyTextInternsToNone) {
    std::string a = "kiv";
    EXPECT_EQ(I("kiv"), hcs::internal::makeInterned(a));
    // The view covers three of the four characters, so this passes only if interning goes by
    // length. Equal pointers show that the text is stored once.
    EXPECT_EQ(I("kiv").c_str(), hcs::internal::makeInterned(std::string_view("kivx", 3)).c_str());
    EXPECT_NE(I("kiv"), I("Kiv"));
    EXPECT_TRUE(I("").empty());
    EXPECT_TRUE(hcs::internal::makeInterned(static_cast<const char*>(nullptr)).empty());
    // The text of an empty handle is null, not an empty string, so it must be tested before use as
    // a C string.
    EXPECT_EQ(I("").c_str(), nullptr);
}

TEST(MethodSignature, KeepsTypesInOrderWithUntypedPositions) {
    std::unique_ptr<hcs::COSMethodSignature> sig(hcs::COSMethodSignature::createMethodSignature());
    sig->addInputType(I("kiv.Repository"));
    sig->addInputType(hcs::COSInternedBase());
    sig->addOutputType(I("int32 vector"));
    sig->setVarargin();
    EXPECT_EQ(sig->getNumberOfInputs(), 2);
    EXPECT_STREQ(sig->getInputType(0).c_str(), "kiv.Repository");
    EXPECT_TRUE(sig->getInputType(1).empty());
    // Index 2 lies past the two inputs and also reads as empty, so an empty type does not tell an
    // untyped input from a missing one.
    EXPECT_TRUE(sig->getInputType(2).empty());
    EXPECT_STREQ(sig->getOutputType(0).c_str(), "int32 vector");
    EXPECT_TRUE(sig->hasVarargin());
    EXPECT_FALSE(sig->hasVarargout());
}

TEST(MethodSignature, OptionalInputCountIsReportedOnlyOnceSet) {
    std::unique_ptr<hcs::COSMethodSignature> plain(makeSignature({"any", "any"}, {}));
    EXPECT_FALSE(plain->isNumberOfOptionalInputsSet());
    // The minimum is the inputs less the optional ones: 2 - 0 = 2 here, and 2 - 2 = 0 once both
    // are optional.
    EXPECT_EQ(plain->getMinimumNumberOfInputs(), 2);

    std::unique_ptr<hcs::COSMethodSignature> opt(makeSignature({"any", "any"}, {}, 2));
    EXPECT_TRUE(opt->isNumberOfOptionalInputsSet());
    EXPECT_EQ(opt->getNumberOfOptionalInputs(), 2);
    EXPECT_EQ(opt->getMinimumNumberOfInputs(), 0);

    // The count must lie between 0 and the number of inputs, so 3 is one too many for two inputs.
    EXPECT_EQ(raisedId([&] { opt->setNumberOfOptionalInputs(3); }), "hcs:cos:InvalidSignature");
    EXPECT_EQ(raisedId([&] { opt->setNumberOfOptionalInputs(-1); }), "hcs:cos:InvalidSignature");
}

TEST_F(Registration, UnknownPackageIsNullUntilAddedThenPopulatedInOrder) {
    EXPECT_EQ(COSPackage::getPackage(I("demo")), nullptr);
    COSPackage* seenDuringFill = nullptr;
    COSPackage* pkg = COSPackage::addPackage(new TestPackage("demo", [&](COSPackage* p) {
        // The fill callback runs inside addPackage, when the package is already registered, so
        // code in it can look its own package up.
        seenDuringFill = COSPackage::getPackage(I("demo"));
        p->addClass(new TestClass("Box"), 2);
        p->addSubPackage(new TestPackage("Tools", [](COSPackage* t) { t->addFunction(noop("sum")); }));
        p->addSubPackage(new TestPackage("Utils"));
        p->addFunction(noop("top"));
    }));
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(seenDuringFill, pkg);
    EXPECT_EQ(COSPackage::getPackage(I("demo")), pkg);
    EXPECT_THAT(entryNames(*pkg), ElementsAre("class Box", "package Tools", "package Utils", "function top"));

    COSPackage* tools = COSPackage::getPackage(I("demo.Tools"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->getParent(), pkg);
    EXPECT_EQ(pkg->findSubPackage("Tools"), tools);
    EXPECT_STREQ(tools->getFullName(), "demo.Tools");
    ASSERT_NE(tools->findFunction("sum"), nullptr);
    // The search stays within one package: sum belongs to Tools and is not found from its parent.
    EXPECT_EQ(pkg->findFunction("sum"), nullptr);

    hcs::COSClass* box = hcs::COSClass::getClass(I("demo.Box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(pkg->findClass("Box"), box);
    EXPECT_EQ(box->getPackage(), pkg);
    EXPECT_STREQ(box->getName(), "Box");
    EXPECT_STREQ(box->getFullName(), "demo.Box");
    EXPECT_EQ(hcs::COSClass::getClass(I("Box")), nullptr);
    // Only the top level is listed, so Tools and Utils do not appear.
    EXPECT_THAT(COSPackage::getPackages(), ElementsAre(pkg));
}

TEST_F(Registration, DuplicateNamesAreRefusedAndTheRefusedDescriptionIsDestroyed) {
    const int before = liveDescriptions();
    COSPackage* pkg = COSPackage::addPackage(new TestPackage("demo"));
    pkg->addClass(new TestClass("Box"), 0);
    pkg->addFunction(noop("f"));

    struct Case {
        const char* what;
        std::function<void()> add;
        const char* id;
    };
    const std::vector<Case> cases = {
        {"package", [] { COSPackage::addPackage(new TestPackage("demo")); }, "hcs:cos:DuplicatePackage"},
        {"class", [&] { pkg->addClass(new TestClass("Box"), 0); }, "hcs:cos:DuplicateClass"},
        {"function", [&] { pkg->addFunction(noop("f")); }, "hcs:cos:DuplicateFunction"},
        {"null class", [&] { pkg->addClass(nullptr, 0); }, "hcs:cos:NullDescription"},
        {"unnamed class", [&] { pkg->addClass(new TestClass(""), 0); }, "hcs:cos:InvalidName"},
        {"unnamed package", [] { COSPackage::addPackage(new TestPackage("")); }, "hcs:cos:InvalidName"},
    };
    for (const auto& c : cases) {
        // Read again for each case: a refused description has to be gone by the time the error
        // arrives, while the null class has none to destroy and just leaves the count as it was.
        const int live = liveDescriptions();
        EXPECT_EQ(raisedId(c.add), c.id) << c.what;
        EXPECT_EQ(liveDescriptions(), live) << c.what;
    }
    COSPackage::removeAllPackages();
    EXPECT_EQ(liveDescriptions(), before);
    EXPECT_EQ(COSPackage::getPackage(I("demo")), nullptr);
    EXPECT_EQ(hcs::COSClass::getClass(I("demo.Box")), nullptr);
}

TEST_F(Registration, MethodsAreAskedForOnDemandWithFlagTwoAndAtOnceOtherwise) {
    int lazyAsked = 0, eagerAsked = 0;
    auto* lazy = new TestClass("Lazy");
    lazy->methods = [&](hcs::COSClassBuilder& b) {
        ++lazyAsked;
        b.addMethod(noop("Lazy"));
        b.addMethod(noop("second"));
    };
    auto* eager = new TestClass("Eager");
    eager->methods = [&](hcs::COSClassBuilder& b) {
        ++eagerAsked;
        b.addMethod(noop("one"));
    };
    COSPackage* pkg = COSPackage::addPackage(new TestPackage("demo"));
    hcs::COSClass* l = pkg->addClass(lazy, hcs::COSAddClassMethodsOnDemand);
    pkg->addClass(eager, 0);
    EXPECT_EQ(lazyAsked, 0);
    EXPECT_EQ(eagerAsked, 1);

    std::vector<std::string> names;
    // This first request runs the lazy table; the later calls reuse its result, which keeps the
    // count at 1.
    for (const auto* m : l->getMethods()) names.push_back(m->getName());
    EXPECT_THAT(names, ElementsAre("Lazy", "second"));
    // A method with the same name as its class is the constructor.
    EXPECT_EQ(l->getConstructor(), l->findMethod("Lazy"));
    EXPECT_EQ(l->findMethod("missing"), nullptr);
    l->getNumberOfMethods();
    EXPECT_EQ(lazyAsked, 1);
}

TEST_F(Registration, FailingMethodTableKeepsMethodsAddedBeforeTheFailure) {
    auto* cls = new TestClass("Broken");
    cls->methods = [](hcs::COSClassBuilder& b) {
        b.addMethod(noop("first"));
        throw std::runtime_error("constructor of the second method failed");
    };
    hcs::COSClass* c = COSPackage::addPackage(new TestPackage("demo"))->addClass(cls, hcs::COSAddClassMethodsOnDemand);
    // With the on-demand flag the error comes out of the first request for methods and not out of
    // addClass. The method added before the throw stays in place.
    EXPECT_THROW(c->getMethods(), std::runtime_error);
    // Asked once only: the table is not run again.
    ASSERT_EQ(c->getNumberOfMethods(), 1u);
    EXPECT_NE(c->findMethod("first"), nullptr);
}

TEST_F(Registration, ClassOutsidePackagesIsFoundByItsBareName) {
    hcs::COSClass* c = hcs::COSClass::addClass(new TestClass("Loose"));
    EXPECT_EQ(hcs::COSClass::getClass(I("Loose")), c);
    EXPECT_EQ(c->getPackage(), nullptr);
    EXPECT_EQ(hcs::cosiToClass(hcs::COSClass::getClassInterface(I("Loose"))), c);
    EXPECT_FALSE(hcs::COSClass::getClassInterface(I("Nothing")));
    EXPECT_FALSE(hcs::COSClass::getClassInterface(hcs::COSInternedBase()));
}

TEST_F(Registration, ClassesUsedByObjectsOutliveTheirRemoval) {
    int dropped = 0;
    auto* cls = new TestClass("Box");
    cls->makeData = [] { return static_cast<void*>(new int(7)); };
    cls->dropData = [&](void* d) {
        delete static_cast<int*>(d);
        ++dropped;
    };
    hcs::COSClass* c = COSPackage::addPackage(new TestPackage("demo"))->addClass(cls, 0);
    // The object keeps its class alive: after removal the name is no longer found, but the class
    // pointer, and dropData with it, still works until obj is reset.
    hcs::COSInterfacePtr obj = c->newInstance();
    COSPackage::removeAllPackages();
    EXPECT_EQ(hcs::COSClass::getClass(I("demo.Box")), nullptr);
    ASSERT_EQ(obj->getClass(), c);
    // The package is gone, so the class must not point at it any more; even a class once added to
    // a package can have none.
    EXPECT_EQ(c->getPackage(), nullptr);
    EXPECT_EQ(*static_cast<int*>(obj->getInstanceData()), 7);
    obj.reset();
    EXPECT_EQ(dropped, 1);
}

namespace {
// A description kept in zero-filled host-owned memory, as modules allocate
// theirs: it frees itself through its own operator delete.
class HostMemoryMethod : public hcs::COSMethodInfo {
public:
    // An operator new declared in a class hides the global forms, so a plain new of this type does
    // not compile and the caller has to supply the memory.
    static void* operator new(std::size_t, void* where) { return where; }
    // Pairs with the hkCalloc in the test below. A delete through a base pointer finds this
    // function by way of a virtual destructor.
    static void operator delete(void* p) { hkFree(p); }

    HostMemoryMethod() : name_(I("inHostMemory")) {}
    const char* getName() const override { return name_.c_str(); }
    hcs::COSMethodSignature* getSignature() const override { return nullptr; }
    void invoke(hcs::COSClient*, int&, hcs::COSValue*, int, const hcs::COSValue*) const override {}

private:
    hcs::COSInternedBase name_;
};
}  // namespace

TEST_F(Registration, DescriptionsInHostOwnedMemoryAreFreedThroughTheirOwnDelete) {
    auto* cls = new TestClass("Box");
    cls->methods = [](hcs::COSClassBuilder& b) {
        void* mem = hkCalloc(1, sizeof(HostMemoryMethod));
        // The memory passes to the registry with this call, so nothing here frees it; removing the
        // packages does.
        b.addMethod(new (mem) HostMemoryMethod);
    };
    hcs::COSClass* c = COSPackage::addPackage(new TestPackage("demo"))->addClass(cls, 0);
    ASSERT_NE(c->findMethod("inHostMemory"), nullptr);
    EXPECT_EQ(c->findMethod("inHostMemory")->getSignature(), nullptr);
    // Under the address sanitizer a mismatched release would fail here.
    COSPackage::removeAllPackages();
}
