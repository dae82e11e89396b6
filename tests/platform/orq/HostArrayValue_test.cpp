/*
 * Tests host arrays as property values and the conversions between them and orq::Value. The first
 * two tests send an array through the store and read it back, or read a property never set. The
 * others call hostArrayToValue and valueToHostArray directly, without a repository. Arrays the
 * tests must free sit in an Owned pointer, so a failed assertion does not leak them.
 */
#include <hostarray/hx.hpp>
#include <orq/HostArrayValue.hpp>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using HostArrayValueTest = StoreTest;

struct Destroy {
    void operator()(hxArray_tag* a) const { hxDestroyArray(a); }
};
using Owned = std::unique_ptr<hxArray_tag, Destroy>;

TEST_F(HostArrayValueTest, AHostArrayPropertyGivesBackAnEqualNewArray) {
    Owned cell(hxCreateCellMatrix(1, 2));
    hxSetCell(cell.get(), 0, hxCreateString_UTF16(u"name"));
    // Neither the string nor this matrix gets an Owned: once set, they belong to the cell and go
    // with it.
    hxArray_tag* m = hxCreateDoubleMatrix(2, 2, HX_REAL);
    double* d = static_cast<double*>(hxGetData(m));
    for (int i = 0; i < 4; ++i) d[i] = i + 0.5;
    hxSetCell(cell.get(), 1, m);

    auto h = repo.createObject(signal);
    const hxArray_tag* in = cell.get();
    h.setPropertyValue(prop(signal, "Extra"), in);
    orq::Value v;
    h.getPropertyValue(prop(signal, "Extra"), v);
    ASSERT_EQ(v.which(), static_cast<int>(orq::ValueKind::HostArray));
    // The value holds a bare pointer to an array the reader must free, so Owned takes it over at
    // once. The source cell is still alive, hence a different address proves a separate array.
    Owned out(boost::get<hxArray_tag*>(v));
    ASSERT_NE(out.get(), cell.get());
    ASSERT_TRUE(hxIsCell(out.get()));
    EXPECT_EQ(hxArrayToStdU16String(hxGetCell(out.get(), 0)), u"name");
    const hxArray_tag* back = hxGetCell(out.get(), 1);
    EXPECT_EQ(hxGetM(back), 2u);
    EXPECT_EQ(static_cast<double*>(hxGetData(back))[3], 3.5);
}

TEST_F(HostArrayValueTest, AHostArrayPropertyNeverSetReadsAsNoValue) {
    auto h = repo.createObject(signal);
    // Starts as a number so that None can only come from the read.
    orq::Value v = 1.0;
    h.getPropertyValue(prop(signal, "Extra"), v);
    EXPECT_EQ(v.which(), static_cast<int>(orq::ValueKind::None));
}

TEST(HostArrayConversionTest, ScalarsAndTextsBecomeTheirValues) {
    Owned d(hxCreateDoubleScalar(2.5));
    EXPECT_EQ(boost::get<double>(orq::hostArrayToValue(d.get())), 2.5);
    Owned i(hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL));
    *static_cast<std::int32_t*>(hxGetData(i.get())) = -4;
    EXPECT_EQ(boost::get<std::int32_t>(orq::hostArrayToValue(i.get())), -4);
    Owned b(hxCreateLogicalScalar(true));
    EXPECT_TRUE(boost::get<bool>(orq::hostArrayToValue(b.get())));
    Owned s(hxCreateString_UTF16(u"abc"));
    EXPECT_EQ(boost::get<std::u16string>(orq::hostArrayToValue(s.get())), u"abc");
    Owned m(hxCreateDoubleMatrix(1, 3, HX_REAL));
    // Three elements are no scalar, so the value merely points to the caller's array, as const,
    // and m still frees it.
    EXPECT_EQ(boost::get<const hxArray_tag*>(orq::hostArrayToValue(m.get())), m.get());
    EXPECT_EQ(orq::hostArrayToValue(nullptr).kind(), orq::ValueKind::None);
}

TEST(HostArrayConversionTest, ValuesBecomeHostArraysOfTheirClass) {
    Owned a(orq::valueToHostArray(orq::Value(std::uint16_t(7))));
    EXPECT_EQ(hxGetClassID(a.get()), HX_UINT16_CLASS);
    EXPECT_EQ(*static_cast<std::uint16_t*>(hxGetData(a.get())), 7);
    // The two bytes after x are é in UTF-8, which becomes one UTF-16 unit.
    Owned t(orq::valueToHostArray(orq::Value(std::string("x\xc3\xa9"))));
    EXPECT_EQ(hxArrayToStdU16String(t.get()), u"x\u00e9");
    // A blob size has no array form and gives an empty double array.
    Owned e(orq::valueToHostArray(orq::Value(orq::BlobSize{4, 0, 0})));
    EXPECT_TRUE(hxIsEmpty(e.get()));
    EXPECT_TRUE(hxIsDouble(e.get()));
}

}  // namespace
}  // namespace orqtest
