/*
 * Registers enumeration classes in a package, creates arrays of their members, and checks that
 * names, indexes and underlying values can be reached from those arrays. A class must be
 * registered before an array can be made from it; after that, a value leads back to its class
 * either by class name or through its member objects. Further tests cover which enumerations count
 * as integer valued, which error identifiers bad input raises, and how a value behaves once its
 * class is no longer registered. The class registry is state shared by the steps within a test.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <bedrock/core/except.hpp>
#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hostarray/harray.hpp>

#include "support/HostDescriptions.hpp"
#include "support/RaisedId.hpp"

using namespace kivtest;

namespace {

// Returns a raw pointer, which the tests here pass on as a member value and do not free
// themselves.
hxArray_tag* int32Scalar(std::int32_t v) {
    hxArray_tag* a = hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL);
    std::memcpy(hxGetData(a), &v, sizeof v);
    return a;
}

// An enumeration class of the given members; values null for members without one.
hcs::COSClass* addEnum(const char* name, std::vector<std::pair<const char*, hxArray_tag*>> members,
                       const char* superclass = nullptr) {
    auto* info = new TestClass(name);
    info->enumeration = true;
    if (superclass) info->superclass = superclass;
    // The list is captured by value, so the callback does not depend on how long the parameter
    // lives. Copying the list copies the array pointers, not the arrays.
    info->members = [members](hcs::COSClassBuilder& b) {
        for (const auto& [n, v] : members) b.addEnumerationMember(n, v);
    };
    // The package is looked up before it is added, because some tests register several
    // enumerations and all of them go into the same "demo" package.
    hcs::COSPackage* pkg = hcs::COSPackage::getPackage(I("demo"));
    if (!pkg) pkg = hcs::COSPackage::addPackage(new TestPackage("demo"));
    return pkg->addClass(info, 0);
}

using Enumerations = RegistryTest;

}  // namespace

TEST_F(Enumerations, MembersAreWalkedInOrderWithTheirNamesAndValues) {
    // The values 1, 2 and 4 differ from the indexes 0, 1 and 2, so a mix-up of value and index
    // would show.
    addEnum("Color", {{"Red", int32Scalar(1)}, {"Green", int32Scalar(2)}, {"Blue", int32Scalar(4)}}, "int32");
    hcs::COSClass* color = hcs::COSClass::getClass(I("demo.Color"));
    harray::array value(hcs::createEnumerationArray(*color, {"Green"}, 1, 1));

    // The way a caller reaches the class from a value: its class name.
    hcs::COSInterfacePtr ci = hcs::COSClass::getClassInterface(I(hxGetClassName(value.get())));
    hcs::COSClass* cls = hcs::cosiToClass(ci);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->isEnumeration());
    // The second argument also demands integer values; with false, being a non-empty enumeration
    // value is enough.
    EXPECT_TRUE(pnIsValidEnumObject(value.get(), true));

    std::vector<std::pair<std::int32_t, std::string>> walked;
    for (hcs::COSIterator it = cls->getEnumerationMembers(); it.hasMoreElements();) {
        hcs::COSInterface* element = it.nextElement();
        hcs::COSEnum* member = hcs::cosiToEnum(element);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->getClass(), cls);
        // The iterator yields the member object itself, and its underlying array is the number
        // given at registration.
        const hxArray_tag* u = omGetUnderlyingArray(element);
        ASSERT_NE(u, nullptr);
        walked.emplace_back(static_cast<std::int32_t>(hxGetScalar(u)), member->getName());
    }
    const std::vector<std::pair<std::int32_t, std::string>> expected = {{1, "Red"}, {2, "Green"}, {4, "Blue"}};
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(cls->getNumberOfEnumerationMembers(), 3u);
    // Indexes start at 0, so the third member has index 2, and index 3 is past the end and gives
    // null.
    EXPECT_EQ(cls->getEnumerationMember(2)->getIndex(), 2u);
    EXPECT_EQ(cls->getEnumerationMember(3), nullptr);
}

TEST_F(Enumerations, EnumerationArrayGivesTheMemberOfEveryElement) {
    hcs::COSClass* color = addEnum("Color", {{"Red", int32Scalar(1)}, {"Green", int32Scalar(2)}}, "int32");
    harray::array value(hcs::createEnumerationArray(*color, {"Green", "Red", "Green"}, 1, 3));
    EXPECT_TRUE(omIsHCS(value.get()));
    // The superclass named at registration decides this: the value counts as an int32 but not as a
    // double.
    EXPECT_TRUE(hxIsA(value.get(), "int32"));
    EXPECT_FALSE(hxIsA(value.get(), "double"));
    // Fatal, because the loop below asks for the names of three elements.
    ASSERT_EQ(omGetNumberOfElementsInUnderlyingArray(value.get()), 3u);
    std::vector<std::string> names;
    for (std::size_t k = 0; k < 3; ++k) names.push_back(color->getEnumerationMemberName(value.get(), k));
    EXPECT_EQ(names, (std::vector<std::string>{"Green", "Red", "Green"}));
    // An element index equal to the count gives null rather than an error.
    EXPECT_EQ(color->getEnumerationMemberName(value.get(), 3), nullptr);
    // Elements 0 and 2 are both Green and give the same object, so members can be compared by
    // pointer.
    EXPECT_EQ(omGetArrayElement(value.get(), 0), omGetArrayElement(value.get(), 2));
    EXPECT_EQ(hcs::cosiToEnum(omGetArrayElement(value.get(), 1)), color->findEnumerationMember("Red"));

    // A single member's underlying value; none for a longer array.
    harray::array one(hcs::createEnumerationArray(*color, {"Green"}, 1, 1));
    ASSERT_NE(omGetUnderlyingArray(one.get()), nullptr);
    EXPECT_EQ(hxGetScalar(omGetUnderlyingArray(one.get())), 2);
    // Three elements have no single underlying value, so the result is null.
    EXPECT_EQ(omGetUnderlyingArray(value.get()), nullptr);
}

TEST_F(Enumerations, IntegerValuedTestDependsOnEveryMember) {
    addEnum("Plain", {{"A", nullptr}, {"B", nullptr}});
    // A is 1, yet the value is still not integer valued, since the other member B has no number.
    addEnum("Mixed", {{"A", int32Scalar(1)}, {"B", nullptr}});
    addEnum("Fraction", {{"Half", hxCreateDoubleScalar(0.5)}});
    // The number 2 is stored as a double, so what counts is that the value is whole, not that its
    // class is an integer class.
    addEnum("Whole", {{"Two", hxCreateDoubleScalar(2)}});
    struct Case {
        const char* cls;
        const char* member;
        bool valid;
        bool integerValued;
    };
    for (const Case& c : {Case{"demo.Plain", "A", true, false}, Case{"demo.Mixed", "A", true, false},
                          Case{"demo.Fraction", "Half", true, false}, Case{"demo.Whole", "Two", true, true}}) {
        harray::array v(hcs::createEnumerationArray(*hcs::COSClass::getClass(I(c.cls)), {c.member}, 1, 1));
        EXPECT_EQ(pnIsValidEnumObject(v.get(), false), c.valid) << c.cls;
        EXPECT_EQ(pnIsValidEnumObject(v.get(), true), c.integerValued) << c.cls;
    }
    harray::array notEnum(hxCreateDoubleScalar(1));
    EXPECT_FALSE(pnIsValidEnumObject(notEnum.get(), false));
    // The class is a proper enumeration, but an array without elements is not accepted as a value
    // of it.
    harray::array none(hcs::createEnumerationArray(*hcs::COSClass::getClass(I("demo.Plain")), {}, 0, 0));
    EXPECT_FALSE(pnIsValidEnumObject(none.get(), false));
    // A member registered without a value has a null underlying array.
    EXPECT_EQ(omGetUnderlyingArray(hcs::COSClass::getClass(I("demo.Plain"))->findEnumerationMember("B")), nullptr);
}

TEST_F(Enumerations, BadMembersAndValuesAreRefused) {
    hcs::COSClass* color = addEnum("Color", {{"Red", int32Scalar(1)}});
    hcs::COSClass* plain = hcs::COSClass::addClass(new TestClass("NotAnEnum"));
    // The lambda delays the call, so that the helper can run it and return the identifier of the
    // error it raises.
    EXPECT_EQ(raisedId([&] { hcs::createEnumerationArray(*color, {"Purple"}, 1, 1); }),
              "hcs:cos:NoSuchEnumerationMember");
    EXPECT_EQ(raisedId([&] { hcs::createEnumerationArray(*plain, {"Red"}, 1, 1); }), "hcs:cos:NotEnumeration");
    EXPECT_EQ(raisedId([&] { addEnum("Twice", {{"A", int32Scalar(1)}, {"A", int32Scalar(2)}}); }),
              "hcs:cos:DuplicateMember");
    // A failed registration must leave nothing behind, so the class with the duplicate member
    // cannot be found afterwards.
    EXPECT_EQ(hcs::COSClass::getClass(I("demo.Twice")), nullptr);

    // This class adds a member without being marked as an enumeration, so registering it is what
    // raises the error.
    auto* members = new TestClass("Members");
    members->members = [](hcs::COSClassBuilder& b) { b.addEnumerationMember("A", int32Scalar(1)); };
    EXPECT_EQ(raisedId([&] { hcs::COSClass::addClass(members); }), "hcs:cos:NotEnumeration");
}

TEST_F(Enumerations, EnumerationValueOutlivesTheRemovalOfItsClass) {
    hcs::COSClass* color = addEnum("Color", {{"Red", int32Scalar(1)}, {"Green", int32Scalar(2)}}, "int32");
    harray::array value(hcs::createEnumerationArray(*color, {"Green"}, 1, 1));
    hcs::COSPackage::removeAllPackages();
    // Removal ends the lookup by name, while the value created earlier keeps working.
    EXPECT_EQ(hcs::COSClass::getClass(I("demo.Color")), nullptr);
    // The value still reaches its member, the member's class and its number
    // (under the address sanitizer a freed class would fail here).
    hcs::COSEnum* member = hcs::cosiToEnum(omGetArrayElement(value.get(), 0));
    ASSERT_NE(member, nullptr);
    // The member must lead to the same class object as before the removal, not to a copy.
    EXPECT_EQ(member->getClass(), color);
    EXPECT_STREQ(member->getClass()->getEnumerationMemberName(value.get(), 0), "Green");
    EXPECT_EQ(hxGetScalar(omGetUnderlyingArray(value.get())), 2);
    // The integer test looks at the members of the class, so they too must still be reachable
    // after the removal.
    EXPECT_TRUE(pnIsValidEnumObject(value.get(), true));
}
