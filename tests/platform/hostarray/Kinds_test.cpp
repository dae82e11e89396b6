#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "HostArrayTestUtil.hpp"

using hxtest::dimsOf;
using kivtest::raisedId;

namespace {

struct KindCase {
    const char* label;
    std::function<hxArray*()> make;
    hxClassID classId;
    const char* className;
    std::vector<hxSize> dims;
    hxSize elementSize;
};

std::vector<hxSize> d(std::initializer_list<hxSize> l) { return l; }

}  // namespace

TEST(HostArrayKinds, CreateGivesClassDimensionsAndElementSize) {
    const hxSize nd3[] = {2, 3, 4};
    const hxSize trailing[] = {2, 3, 1, 1};
    const hxSize inner1[] = {2, 1, 3};
    const hxSize one[] = {5};
    const hxSize empty[] = {0, 3};
    const char* fields[] = {"a", "b"};
    const std::vector<KindCase> cases = {
        {"double matrix", [] { return hxCreateDoubleMatrix(2, 3, HX_REAL); }, HX_DOUBLE_CLASS, "double", d({2, 3}), 8},
        {"double scalar", [] { return hxCreateDoubleScalar(1.5); }, HX_DOUBLE_CLASS, "double", d({1, 1}), 8},
        {"3-d int16", [&] { return hxCreateNumericArray(3, nd3, HX_INT16_CLASS, HX_REAL); }, HX_INT16_CLASS, "int16", d({2, 3, 4}), 2},
        {"trailing ones dropped", [&] { return hxCreateNumericArray(4, trailing, HX_UINT8_CLASS, HX_REAL); }, HX_UINT8_CLASS, "uint8", d({2, 3}), 1},
        {"inner one kept", [&] { return hxCreateNumericArray(3, inner1, HX_SINGLE_CLASS, HX_REAL); }, HX_SINGLE_CLASS, "single", d({2, 1, 3}), 4},
        {"one dimension is a column", [&] { return hxCreateNumericArray(1, one, HX_INT32_CLASS, HX_REAL); }, HX_INT32_CLASS, "int32", d({5, 1}), 4},
        {"no dimension is a scalar", [] { return hxCreateNumericArray(0, nullptr, HX_UINT64_CLASS, HX_REAL); }, HX_UINT64_CLASS, "uint64", d({1, 1}), 8},
        {"empty", [&] { return hxCreateNumericArray(2, empty, HX_INT64_CLASS, HX_REAL); }, HX_INT64_CLASS, "int64", d({0, 3}), 8},
        {"complex double", [] { return hxCreateDoubleMatrix(1, 2, HX_COMPLEX); }, HX_DOUBLE_CLASS, "double", d({1, 2}), 16},
        {"complex int8", [] { return hxCreateNumericMatrix(2, 2, HX_INT8_CLASS, HX_COMPLEX); }, HX_INT8_CLASS, "int8", d({2, 2}), 2},
        {"logical by numeric call", [] { return hxCreateNumericMatrix(1, 3, HX_LOGICAL_CLASS, HX_REAL); }, HX_LOGICAL_CLASS, "logical", d({1, 3}), 1},
        {"logical scalar", [] { return hxCreateLogicalScalar(true); }, HX_LOGICAL_CLASS, "logical", d({1, 1}), 1},
        {"char", [] { return hxCreateString("abc"); }, HX_CHAR_CLASS, "char", d({1, 3}), 2},
        {"empty text", [] { return hxCreateString(""); }, HX_CHAR_CLASS, "char", d({0, 0}), 2},
        {"cell", [] { return hxCreateCellMatrix(3, 2); }, HX_CELL_CLASS, "cell", d({3, 2}), sizeof(void*)},
        {"struct one dimension", [&] { const hxSize o[] = {1}; return hxCreateStructArray(1, o, 2, fields); }, HX_STRUCT_CLASS, "struct", d({1, 1}), sizeof(void*)},
        {"sparse", [] { return hxCreateSparse(4, 5, 3, HX_REAL); }, HX_DOUBLE_CLASS, "double", d({4, 5}), 8},
        {"object", [&] { return hxCreateObjectArray(2, nd3, "pkg.Thing"); }, HX_OPAQUE_CLASS, "pkg.Thing", d({2, 3}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        harray::array a(c.make());
        EXPECT_EQ(hxGetClassID(a.get()), c.classId);
        EXPECT_EQ(hxGetArrayType(a.get()), static_cast<std::int32_t>(c.classId));
        EXPECT_STREQ(hxGetClassName(a.get()), c.className);
        EXPECT_EQ(dimsOf(a.get()), c.dims);
        hxSize n = 1;
        for (hxSize x : c.dims) n *= x;
        EXPECT_EQ(hxGetNumberOfElements(a.get()), n);
        EXPECT_EQ(hxGetM(a.get()), c.dims[0]);
        hxSize beyondFirst = 1;
        for (std::size_t i = 1; i < c.dims.size(); ++i) beyondFirst *= c.dims[i];
        EXPECT_EQ(hxGetN(a.get()), beyondFirst);
        EXPECT_EQ(hxGetElementSize(a.get()), c.elementSize);
        EXPECT_EQ(hxIsEmpty(a.get()), n == 0);
        EXPECT_EQ(hxIsScalar(a.get()), n == 1);
    }
}

TEST(HostArrayKinds, NIsProductOfDimensionsAfterTheFirst) {
    const hxSize dims[] = {0, 3, 4};
    harray::array a(hxCreateNumericArray(3, dims, HX_DOUBLE_CLASS, HX_REAL));
    EXPECT_EQ(hxGetM(a.get()), 0u);
    EXPECT_EQ(hxGetN(a.get()), 12u);
    EXPECT_TRUE(hxIsEmpty(a.get()));
}

TEST(HostArrayKinds, NumericDataIsZeroFilledAndNeverNull) {
    const hxSize empty[] = {0, 0};
    harray::array e(hxCreateNumericArray(2, empty, HX_DOUBLE_CLASS, HX_REAL));
    EXPECT_NE(hxGetData(e.get()), nullptr);
    harray::array z(hxCreateNumericMatrix(3, 3, HX_INT32_CLASS, HX_COMPLEX));
    const auto* bytes = static_cast<const unsigned char*>(hxGetData(z.get()));
    for (int i = 0; i < 3 * 3 * 4 * 2; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(HostArrayKinds, CreateRefusesClassesThatAreNotNumeric) {
    for (hxClassID c : {HX_CELL_CLASS, HX_STRUCT_CLASS, HX_CHAR_CLASS, HX_UNKNOWN_CLASS, HX_OPAQUE_CLASS})
        EXPECT_EQ(raisedId([&] { harray::array a(hxCreateNumericMatrix(1, 1, c, HX_REAL)); }), "hostarray:InvalidClass") << c;
    EXPECT_EQ(raisedId([] { harray::array a(hxCreateNumericMatrix(1, 1, HX_LOGICAL_CLASS, HX_COMPLEX)); }),
              "hostarray:InvalidComplexity");
    EXPECT_EQ(raisedId([] { harray::array a(hxCreateNumericArray(2, nullptr, HX_DOUBLE_CLASS, HX_REAL)); }),
              "hostarray:InvalidDimensions");
    EXPECT_EQ(raisedId([] { harray::array a(hxCreateObjectArray(0, nullptr, "")); }), "hostarray:InvalidClassName");
}

TEST(HostArrayKinds, KindPredicates) {
    harray::array dbl(hxCreateDoubleScalar(1)), lg(hxCreateLogicalScalar(false)), ch(hxCreateString("x")),
        cell(hxCreateCellMatrix(1, 1)), st(hxCreateStructMatrix(1, 1, 0, nullptr)),
        obj(hxCreateObjectArray(0, nullptr, "C")), sp(hxCreateSparse(2, 2, 1, HX_REAL));
    EXPECT_TRUE(hxIsNumeric(dbl.get()));
    EXPECT_TRUE(hxIsNumeric(sp.get()));
    EXPECT_FALSE(hxIsNumeric(lg.get()));
    EXPECT_FALSE(hxIsNumeric(ch.get()));
    EXPECT_TRUE(hxIsLogical(lg.get()));
    EXPECT_TRUE(hxIsChar(ch.get()));
    EXPECT_TRUE(hxIsCell(cell.get()));
    EXPECT_TRUE(hxIsStruct(st.get()));
    EXPECT_FALSE(hxIsStruct(obj.get()));
    EXPECT_TRUE(hxIsObject(obj.get()));
    EXPECT_TRUE(hxIsSparse(sp.get()));
    EXPECT_FALSE(hxIsSparse(dbl.get()));
    EXPECT_TRUE(hxIsDouble(sp.get()));
}

TEST(HostArrayKinds, NullArrayRaises) {
    EXPECT_EQ(raisedId([] { hxGetNumberOfElements(nullptr); }), "hostarray:NullArray");
    EXPECT_EQ(raisedId([] { hxGetClassID(nullptr); }), "hostarray:NullArray");
    hxDestroyArray(nullptr);
}

TEST(HostArrayKinds, ScopeIsRecorded) {
    harray::array a(hxCreateDoubleScalar(0));
    EXPECT_EQ(hxGetArrayScope(a.get()), HX_SCOPE_NONE);
    hxSetArrayScope(a.get(), HX_SCOPE_RETURN);
    EXPECT_EQ(hxGetArrayScope(a.get()), 4);
    harray::array copy(hxDuplicateArray(a.get()));
    EXPECT_EQ(hxGetArrayScope(copy.get()), HX_SCOPE_NONE);
}
