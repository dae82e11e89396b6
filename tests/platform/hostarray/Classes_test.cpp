/*
 * Checks how arrays report their class: the mapping between class ids and names, membership
 * through hxIsA, and renaming. hxIsA accepts an array's own class name, built-in groups such as
 * numeric, and parents recorded in the ClassRegistry. That registry is shared by the tests here,
 * so the fixture empties it after each one.
 */
#include <gtest/gtest.h>

#include "HostArrayTestUtil.hpp"

using hostarray::ClassRegistry;

namespace {

class HostArrayClasses : public ::testing::Test {
protected:
    // Without this, links such as A to B would outlive their test and change what hxIsA answers in
    // the next one.
    void TearDown() override { ClassRegistry::instance().clear(); }
};

}  // namespace

TEST_F(HostArrayClasses, ClassNamesAndIdsRoundTrip) {
    const std::vector<std::pair<hxClassID, const char*>> table = {
        {HX_CELL_CLASS, "cell"},     {HX_STRUCT_CLASS, "struct"}, {HX_LOGICAL_CLASS, "logical"},
        {HX_CHAR_CLASS, "char"},     {HX_VOID_CLASS, "void"},     {HX_DOUBLE_CLASS, "double"},
        {HX_SINGLE_CLASS, "single"}, {HX_INT8_CLASS, "int8"},     {HX_UINT8_CLASS, "uint8"},
        {HX_INT16_CLASS, "int16"},   {HX_UINT16_CLASS, "uint16"}, {HX_INT32_CLASS, "int32"},
        {HX_UINT32_CLASS, "uint32"}, {HX_INT64_CLASS, "int64"},   {HX_UINT64_CLASS, "uint64"},
        {HX_FUNCTION_CLASS, "function_handle"}, {HX_OPAQUE_CLASS, "opaque"}, {HX_OBJECT_CLASS, "object"},
    };
    int expectedCode = 1;
    for (const auto& [id, name] : table) {
        // The order of the table is part of the check: ids must run from 1 for cell to 18 for
        // object without a gap, so a new row has to go in at its numeric place.
        EXPECT_EQ(static_cast<int>(id), expectedCode++) << name;
        EXPECT_STREQ(hxArrayClassIDName(id), name);
        EXPECT_EQ(hxClassIDFromClassName(name), id) << name;
    }
    EXPECT_STREQ(hxArrayClassIDName(HX_UNKNOWN_CLASS), "unknown");
    // An id outside the table gets the same name as the unknown class instead of an error or a
    // null pointer.
    EXPECT_STREQ(hxArrayClassIDName(static_cast<hxClassID>(99)), "unknown");
    // Lookup is case-sensitive: Double fails where double succeeds. The name unknown also gives
    // the unknown id, so the result does not tell it apart from a name that was not found.
    for (const char* other : {"Double", "Boolean", "string", "", "unknown"})
        EXPECT_EQ(hxClassIDFromClassName(other), HX_UNKNOWN_CLASS) << other;
    EXPECT_EQ(hxClassIDFromClassName(nullptr), HX_UNKNOWN_CLASS);
}

TEST_F(HostArrayClasses, BooleanTypeNameGivesLogicalArrays) {
    // Stored logical series are handed back by looking their type name up.
    const hxClassID id = hxClassIDFromClassName("boolean");
    // The rest of the test builds an array from this id, so a wrong one has to stop it here. The
    // name boolean is accepted for lookup, but the array reports its class as logical.
    ASSERT_EQ(id, HX_LOGICAL_CLASS);
    harray::array a(hxCreateNumericMatrix(2, 1, id, HX_REAL));
    EXPECT_TRUE(hxIsLogical(a.get()));
    EXPECT_EQ(hxGetElementSize(a.get()), 1u);
    EXPECT_STREQ(hxGetClassName(a.get()), "logical");
}

TEST_F(HostArrayClasses, IsAMatchesOwnClassAndGroups) {
    harray::array i8(hxCreateNumericMatrix(1, 1, HX_INT8_CLASS, HX_REAL));
    harray::array sg(hxCreateNumericMatrix(1, 1, HX_SINGLE_CLASS, HX_REAL));
    harray::array lg(hxCreateLogicalScalar(true));
    harray::array ch(hxCreateString("x"));
    EXPECT_TRUE(hxIsA(i8.get(), "int8"));
    EXPECT_FALSE(hxIsA(i8.get(), "uint8"));
    EXPECT_TRUE(hxIsA(i8.get(), "numeric"));
    EXPECT_TRUE(hxIsA(i8.get(), "integer"));
    // The groups split the number classes: int8 is numeric and integer but not float, while single
    // is float but not integer. Logical stays outside numeric.
    EXPECT_FALSE(hxIsA(i8.get(), "float"));
    EXPECT_TRUE(hxIsA(sg.get(), "float"));
    EXPECT_FALSE(hxIsA(sg.get(), "integer"));
    EXPECT_TRUE(hxIsA(lg.get(), "logical"));
    EXPECT_FALSE(hxIsA(lg.get(), "numeric"));
    EXPECT_TRUE(hxIsA(ch.get(), "char"));
    EXPECT_FALSE(hxIsA(ch.get(), "string"));
    // A null class name matches nothing and raises no error.
    EXPECT_FALSE(hxIsA(ch.get(), nullptr));
}

TEST_F(HostArrayClasses, IsAFollowsRegisteredParents) {
    auto& reg = ClassRegistry::instance();
    reg.addParent("pkg.Color", "int32");
    // The link to pkg.Mid is recorded before pkg.Mid has parents of its own. The lookup must still
    // go from pkg.Leaf over pkg.Mid to pkg.Base and handle.
    reg.addParent("pkg.Leaf", "pkg.Mid");
    reg.addParent("pkg.Mid", "pkg.Base");
    reg.addParent("pkg.Mid", "handle");
    reg.addParent("pkg.Mid", "handle");  // recorded once
    harray::array color(hxCreateObjectArray(0, nullptr, "pkg.Color"));
    harray::array leaf(hxCreateObjectArray(0, nullptr, "pkg.Leaf"));
    EXPECT_TRUE(hxIsA(color.get(), "pkg.Color"));
    EXPECT_TRUE(hxIsA(color.get(), "int32"));
    EXPECT_FALSE(hxIsA(color.get(), "uint32"));
    EXPECT_TRUE(hxIsA(leaf.get(), "pkg.Base"));
    EXPECT_TRUE(hxIsA(leaf.get(), "handle"));
    EXPECT_FALSE(hxIsA(leaf.get(), "pkg.Color"));
    // Direct parents come back in the order they were added, and the repeated handle appears once.
    EXPECT_EQ(reg.parentsOf("pkg.Mid"), (std::vector<std::string>{"pkg.Base", "handle"}));

    // A field-holding object is matched by its class name too.
    harray::array st(hxCreateStructMatrix(1, 1, 0, nullptr));
    // Renaming a struct array turns its class id into HX_OBJECT_CLASS. From then on it matches by
    // the new name and its parents, and no longer as a struct.
    hxSetClassName(st.get(), "pkg.Leaf");
    EXPECT_EQ(hxGetClassID(st.get()), HX_OBJECT_CLASS);
    EXPECT_TRUE(hxIsA(st.get(), "pkg.Mid"));
    EXPECT_FALSE(hxIsA(st.get(), "struct"));

    reg.clear();
    // The array still exists and has its class name, but the parent links are looked up at the
    // time of the call, so clearing the registry takes effect at once.
    EXPECT_FALSE(hxIsA(leaf.get(), "pkg.Base"));
}

TEST_F(HostArrayClasses, CyclicParentsTerminate) {
    auto& reg = ClassRegistry::instance();
    reg.addParent("A", "B");
    reg.addParent("B", "A");
    harray::array a(hxCreateObjectArray(0, nullptr, "A"));
    EXPECT_TRUE(hxIsA(a.get(), "B"));
    // The search for B can succeed on its first step. C is not on the loop, so this call has to
    // exhaust A and B and notice that it has come back to A.
    EXPECT_FALSE(hxIsA(a.get(), "C"));
}

TEST_F(HostArrayClasses, SetClassNameOnlyForStructsAndObjects) {
    harray::array d(hxCreateDoubleScalar(1));
    EXPECT_EQ(kivtest::raisedId([&] { hxSetClassName(d.get(), "X"); }), "hostarray:NotStruct");
    harray::array o(hxCreateObjectArray(0, nullptr, "A"));
    hxSetClassName(o.get(), "B");
    EXPECT_STREQ(hxGetClassName(o.get()), "B");
    // Renaming an opaque object keeps its class id, unlike a struct, which becomes an object.
    EXPECT_EQ(hxGetClassID(o.get()), HX_OPAQUE_CLASS);
}
