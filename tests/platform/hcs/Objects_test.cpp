/*
 * Checks how class-system objects live inside host arrays: when their instance data is made and
 * destroyed, how array positions map back to object handles, which inputs are refused, and how
 * typed values turn into arrays. The fixture registers demo.Box anew for each test, and its two
 * callbacks append to a log that the lifetime tests compare entry by entry. The conversion tests
 * fetch a function from the type repository by target and source type, apply it to a COSValue and
 * inspect the array that comes back.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <bedrock/core/except.hpp>
#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hostarray/harray.hpp>
#include <pnsv/strings.hpp>

#include "support/HostDescriptions.hpp"
#include "support/RaisedId.hpp"

using namespace kivtest;

namespace {

// A class "demo.Box" whose instance data is an int, with a log of what the
// host did with it.
class Objects : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        auto* info = new TestClass("Box");
        // Both callbacks capture the fixture, so the log and the counter they use must outlive the
        // last object of the class.
        info->makeData = [this] {
            log.push_back("create");
            // The counter is raised before it is stored, so the first object holds 1 and the
            // second 2, and a log entry tells which object was destroyed.
            return static_cast<void*>(new int(++made));
        };
        info->dropData = [this](void* d) {
            log.push_back("destroy " + std::to_string(*static_cast<int*>(d)));
            delete static_cast<int*>(d);
        };
        box = hcs::COSPackage::addPackage(new TestPackage("demo"))->addClass(info, 0);
    }

    hcs::COSClass* box = nullptr;
    int made = 0;
    std::vector<std::string> log;
};

}  // namespace

// One object gets three holders: the handle, the first array and its duplicate. Duplicating the
// array shares the object and runs no second makeData, so the data lasts until the final holder
// goes.
TEST_F(Objects, InstanceDataIsMadeWithTheObjectAndDestroyedWithItsLastHolder) {
    hcs::COSInterfacePtr obj = box->newInstance();
    ASSERT_EQ(log, std::vector<std::string>{"create"});
    EXPECT_EQ(*static_cast<int*>(obj->getInstanceData()), 1);
    EXPECT_EQ(hcs::cosiToObject(obj)->getClass(), box);

    harray::array a(hcs::createObjectArray(obj));
    harray::array copy(hxDuplicateArray(a.get()));
    obj.reset();
    a.reset();
    EXPECT_EQ(log.size(), 1u);  // the copy still holds the object
    EXPECT_EQ(*static_cast<int*>(omGetArrayElement(copy.get(), 0)->getInstanceData()), 1);
    copy.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"create", "destroy 1"}));
}

// A null data pointer alone does not mark an object as deleted, because a class without makeData
// gives null for a live object too. Callers have to ask isDeleted.
TEST_F(Objects, ClassWithoutInstanceDataGivesNone) {
    hcs::COSClass* plain = hcs::COSClass::addClass(new TestClass("Plain"));
    hcs::COSInterfacePtr obj = plain->newInstance();
    EXPECT_EQ(obj->getInstanceData(), nullptr);
    EXPECT_FALSE(obj->isDeleted());
}

TEST_F(Objects, ArrayElementsGiveTheirObjectsInElementOrder) {
    hcs::COSInterfacePtr a = box->newInstance(), b = box->newInstance();
    harray::array arr(hcs::createObjectArray(*box, {a, b, a}, 1, 3));
    EXPECT_TRUE(omIsHCS(arr.get()));
    EXPECT_STREQ(hxGetClassName(arr.get()), "demo.Box");
    EXPECT_EQ(hxGetN(arr.get()), 3u);
    EXPECT_EQ(omGetNumberOfElementsInUnderlyingArray(arr.get()), 3u);
    EXPECT_EQ(omGetArrayElement(arr.get(), 0), a);
    EXPECT_EQ(omGetArrayElement(arr.get(), 1), b);
    EXPECT_EQ(omGetArrayElement(arr.get(), 2), a);
    // Indexes start at zero, so 3 is one past the end and gives an empty handle.
    EXPECT_FALSE(omGetArrayElement(arr.get(), 3));
}

// omIsHCS is true for bare and str although neither yields an element, so a true answer is no
// promise of a handle, and the result of omGetArrayElement still needs a test.
TEST_F(Objects, ValuesThatHoldNoClassSystemObjectsGiveNoElements) {
    harray::array dbl(hxCreateDoubleScalar(1));
    harray::array bare(hxCreateObjectArray(0, nullptr, "demo.Box"));  // no payload
    harray::array str(pnsvCreateStringScalar(u"text"));                // another layer's payload
    EXPECT_FALSE(omIsHCS(dbl.get()));
    EXPECT_FALSE(omIsHCS(nullptr));
    EXPECT_EQ(omGetNumberOfElementsInUnderlyingArray(dbl.get()), 0u);
    EXPECT_FALSE(omGetArrayElement(dbl.get(), 0));
    EXPECT_TRUE(omIsHCS(bare.get()));
    EXPECT_FALSE(omGetArrayElement(bare.get(), 0));
    EXPECT_TRUE(omIsHCS(str.get()));
    EXPECT_FALSE(omGetArrayElement(str.get(), 0));
    EXPECT_EQ(omGetUnderlyingArray(str.get()), nullptr);
}

TEST_F(Objects, ObjectArrayOfMixedOrMissingObjectsIsRefused) {
    hcs::COSClass* other = hcs::COSClass::addClass(new TestClass("Other"));
    hcs::COSInterfacePtr a = box->newInstance(), b = other->newInstance();
    EXPECT_EQ(raisedId([&] { hcs::createObjectArray(*box, {a, b}, 1, 2); }), "hcs:cos:InvalidObjectArray");
    EXPECT_EQ(raisedId([&] { hcs::createObjectArray(*box, {a, nullptr}, 1, 2); }), "hcs:cos:InvalidObjectArray");
    // One handle cannot fill 1 by 2 places: the number of handles has to equal rows times columns.
    EXPECT_EQ(raisedId([&] { hcs::createObjectArray(*box, {a}, 1, 2); }), "hcs:cos:InvalidObjectArray");
    EXPECT_EQ(raisedId([&] { hcs::createObjectArray(hcs::COSInterfacePtr()); }), "hcs:cos:InvalidObjectArray");
    // Zero handles for 0 by 0 places do agree, so this gives an empty array and no error.
    harray::array empty(hcs::createObjectArray(*box, {}, 0, 0));
    EXPECT_TRUE(hxIsEmpty(empty.get()));
}

TEST_F(Objects, DeletedHandleLosesItsDataAndPropertiesAtOnce) {
    hcs::COSInterfacePtr obj = box->newInstance();
    hcs::COSObject* o = hcs::cosiToObject(obj);
    o->addDynamicProperty("Note", hxCreateString("kept until deleted"));
    EXPECT_EQ(obj->getPropertyIterator().size(), 1u);
    // Deletion does not wait for the last holder: obj is still set, yet dropData has run by the
    // time the call returns.
    o->deleteObject();
    EXPECT_TRUE(obj->isDeleted());
    EXPECT_EQ(obj->getInstanceData(), nullptr);
    EXPECT_EQ(obj->getPropertyIterator().size(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"create", "destroy 1"}));
    EXPECT_EQ(raisedId([&] { o->addDynamicProperty("Late", nullptr); }), "hcs:cos:DeletedObject");
    // Deleting again and then dropping the handle must not destroy the data twice, so the log
    // stays at its two entries.
    o->deleteObject();
    obj.reset();
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(Objects, SubclassObjectsAreInstancesOfTheirAncestors) {
    auto* derived = new TestClass("Derived");
    derived->superclass = "demo.Box";
    hcs::COSClass* d = hcs::COSPackage::getPackage(I("demo"))->addClass(derived, 0);
    EXPECT_TRUE(d->isA("demo.Derived"));
    EXPECT_TRUE(d->isA("demo.Box"));
    EXPECT_FALSE(box->isA("demo.Derived"));
    harray::array arr(hcs::createObjectArray(d->newInstance()));
    EXPECT_TRUE(hxIsA(arr.get(), "demo.Box"));
    EXPECT_FALSE(hxIsA(arr.get(), "double"));
}

TEST_F(Objects, EnumerationsAndAbstractClassesMakeNoObjects) {
    auto* e = new TestClass("Color");
    e->enumeration = true;
    hcs::COSClass* c = hcs::COSClass::addClass(e);
    EXPECT_EQ(raisedId([&] { c->newInstance(); }), "hcs:cos:NotInstantiable");
}

// ---- conversions to "any" --------------------------------------------------

namespace {
struct ConversionCase {
    const char* from;
    // The member filled in has to match the type named in from, as the conversion is picked by
    // that name alone and sees nothing but the value.
    hcs::COSValue value;
    hxClassID cls;
    double scalar;  // checked when the result is a numeric or logical scalar
};
}  // namespace

TEST(TypeRepository, EverySignatureTypeConvertsToAHostArray) {
    // The cases hold plain pointers to this text and to the vector below, so both must outlive the
    // table.
    std::u16string u = u"\u00e9t\u00e9";
    harray::array vec(hxCreateNumericMatrix(1, 3, HX_UINT8_CLASS, HX_REAL));
    auto v = [](auto set) {
        hcs::COSValue x;
        set(x);
        return x;
    };
    // 4000000000 lies above the int32 maximum of 2147483647, and minus 2 to the power 40 is
    // -1099511627776, so a conversion that narrowed either would be caught. The last row shows
    // that an unset value of type any still gives a double array.
    const std::vector<ConversionCase> cases = {
        {"double scalar", v([](hcs::COSValue& x) { x.d = 2.5; }), HX_DOUBLE_CLASS, 2.5},
        {"int32 scalar", v([](hcs::COSValue& x) { x.i32 = -7; }), HX_INT32_CLASS, -7},
        {"uint32 scalar", v([](hcs::COSValue& x) { x.u32 = 4000000000u; }), HX_UINT32_CLASS, 4000000000.0},
        {"int64 scalar", v([](hcs::COSValue& x) { x.i64 = -(std::int64_t(1) << 40); }), HX_INT64_CLASS,
         -1099511627776.0},
        {"logical scalar", v([](hcs::COSValue& x) { x.b = true; }), HX_LOGICAL_CLASS, 1},
        {"asciiString", v([](hcs::COSValue& x) { x.ascii = "abc"; }), HX_CHAR_CLASS, 0},
        {"unicodeString", v([&](hcs::COSValue& x) { x.ustr = &u; }), HX_CHAR_CLASS, 0},
        {"uint8 vector", v([&](hcs::COSValue& x) { x.array = vec.get(); }), HX_UINT8_CLASS, 0},
        {"any", v([&](hcs::COSValue& x) { x.array = vec.get(); }), HX_UINT8_CLASS, 0},
        {"any", hcs::COSValue(), HX_DOUBLE_CLASS, 0},
    };
    for (const auto& c : cases) {
        hcs::COSConversion conv = hcs::COSTypeRepository::getConversion(I("any"), c.from);
        ASSERT_TRUE(conv) << c.from;
        harray::array out(conv(c.value).array);
        ASSERT_NE(out, nullptr) << c.from;
        EXPECT_EQ(hxGetClassID(out.get()), c.cls) << c.from;
        EXPECT_NE(out.get(), c.value.array) << c.from << ": a copy, not the source";
        // Zero marks the rows with no scalar to compare.
        if (c.scalar != 0) {
            EXPECT_EQ(hxGetScalar(out.get()), c.scalar) << c.from;
        }
    }
    hcs::COSValue text;
    text.ustr = &u;
    harray::array ut(hcs::COSTypeRepository::getConversion(I("any"), "unicodeString")(text).array);
    EXPECT_EQ(hxArrayToStdU16String(ut.get()), u);
}

TEST(TypeRepository, UnknownTypesHaveNoConversionUntilOneIsAdded) {
    EXPECT_FALSE(hcs::COSTypeRepository::getConversion(I("any"), "no such type"));
    // A conversion has a direction, target first: the reverse of a known pair is not known.
    EXPECT_FALSE(hcs::COSTypeRepository::getConversion(I("double scalar"), "any"));
    EXPECT_FALSE(hcs::COSTypeRepository::getConversion(I("any"), static_cast<const char*>(nullptr)));
    hcs::COSTypeRepository::addConversion(I("any"), I("half scalar"), [](hcs::COSValue) {
        hcs::COSValue r;
        r.array = hxCreateDoubleScalar(0.5);
        return r;
    });
    auto conv = hcs::COSTypeRepository::getConversion(I("any"), hcs::COSTypeRepository::getDataType(I("half scalar")));
    ASSERT_TRUE(conv);
    harray::array out(conv(hcs::COSValue()).array);
    EXPECT_EQ(hxGetScalar(out.get()), 0.5);
}

// A registered class name serves as a source type with no addConversion call. The array is copied
// but the object in it is shared, so both arrays give the same handle.
TEST_F(Objects, ValuesOfAHostClassConvertToACopyOfTheirArray) {
    harray::array arr(hcs::createObjectArray(box->newInstance()));
    hcs::COSValue v;
    v.array = arr.get();
    auto conv = hcs::COSTypeRepository::getConversion(I("any"), "demo.Box");
    ASSERT_TRUE(conv);
    harray::array out(conv(v).array);
    EXPECT_EQ(omGetArrayElement(out.get(), 0), omGetArrayElement(arr.get(), 0));
}
