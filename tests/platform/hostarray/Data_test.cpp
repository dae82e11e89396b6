/*
 * Checks what arrays store and how it is read back: text, complex numbers, single values and
 * sparse matrices. Text is held as UTF-16 units and converted to and from UTF-8, with malformed
 * input replaced instead of refused. Numbers are written straight into the memory that hxGetData
 * returns, then read through hxGetScalar as double or hxGetScalarInt as 64-bit integer. Sparse
 * arrays add two index arrays beside the data, and the tests fill these by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "HostArrayTestUtil.hpp"

using hxtest::dimsOf;
using kivtest::raisedId;

namespace {

// Copies the bytes of value into a 1-by-1 array with no conversion. T must have exactly the
// element size of class c: a larger type would write past the data block, and a smaller one would
// leave part of the element unset.
template <class T>
harray::array scalarOf(hxClassID c, T value) {
    harray::array a(hxCreateNumericMatrix(1, 1, c, HX_REAL));
    std::memcpy(hxGetData(a.get()), &value, sizeof value);
    return a;
}

}  // namespace

TEST(HostArrayText, Utf8TextRoundTripsThroughUtf16) {
    // "Grüße €" then U+1D11E (a surrogate pair in UTF-16).
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E";
    harray::array a(hxCreateString(text.c_str()));
    // The count is in UTF-16 units: five letters, a space, the euro sign and two units for U+1D11E
    // make 9. The pair therefore sits at indexes 7 and 8.
    EXPECT_EQ(hxGetN(a.get()), 9u);
    EXPECT_EQ(harray::to_u16string(a.get()), u"Gr\u00FC\u00DFe \u20AC\U0001D11E");
    EXPECT_EQ(hxArrayToStdString(a.get()), text);
    EXPECT_EQ(hxGetChars(a.get())[7], 0xD834);
    EXPECT_EQ(hxGetChars(a.get())[8], 0xDD1E);
}

TEST(HostArrayText, Utf16TextRoundTrips) {
    const std::u16string text = u"\u65E5\u672C \U0001F600!";
    harray::array a(hxCreateString_UTF16(text.c_str()));
    // Text becomes a single row with one column per UTF-16 unit; this one has 6, since the emoji
    // takes two.
    EXPECT_EQ(dimsOf(a.get()), (std::vector<hxSize>{1, text.size()}));
    EXPECT_EQ(hxArrayToStdU16String(a.get()), text);
    EXPECT_EQ(hxArrayToStdString(a.get()), "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!");
    harray::array b(hxCreateString(hxArrayToStdString(a.get())));
    EXPECT_EQ(harray::to_u16string(b.get()), text);
}

TEST(HostArrayText, LengthFormsKeepEmbeddedNul) {
    // The explicit count is needed: without it the string would end at the NUL and hold just a.
    const std::u16string withNul(u"a\0b", 3);
    harray::array a(hxCreateString_UTF16(withNul));
    EXPECT_EQ(hxGetNumberOfElements(a.get()), 3u);
    EXPECT_EQ(hxArrayToStdU16String(a.get()), withNul);
    harray::array b(hxCreateString(std::string("x\0y", 3)));
    EXPECT_EQ(hxArrayToStdString(b.get()), std::string("x\0y", 3));
    // An explicit length shorter than the text takes that many units from its start.
    harray::array c(hxCreateString_UTF16(u"abcdef", 2));
    EXPECT_EQ(hxArrayToStdU16String(c.get()), u"ab");
}

TEST(HostArrayText, MalformedInputBecomesReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { const char* label; std::string in; std::u16string out; };
    // Each byte of a broken sequence gets its own U+FFFD, not one for the sequence as a whole: E2
    // 82 gives two and F4 90 80 80 gives four. Valid bytes around it are kept.
    const std::vector<Case> cases = {
        {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
        {"truncated sequence", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"latin-1 byte", "caf\xE9", u"caf\uFFFD"},
    };
    for (const auto& c : cases) {
        harray::array a(hxCreateString(c.in));
        EXPECT_EQ(harray::to_u16string(a.get()), c.out) << c.label;
    }
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
    // The array has no terminating zero, so the count of 4 must be passed. The final low surrogate
    // has no high one before it and is replaced as well.
    harray::array s(hxCreateString_UTF16(lone, 4));
    EXPECT_EQ(hxArrayToStdString(s.get()), "x" + fffd + "y" + fffd);
}

TEST(HostArrayText, EmptyTextAndCharMatrix) {
    harray::array e(hxCreateString_UTF16(u""));
    EXPECT_TRUE(hxIsEmpty(e.get()));
    EXPECT_EQ(hxArrayToStdString(e.get()), "");
    // 2-by-2 char matrix ["ab"; "cd"] reads column-major.
    const hxSize dims[] = {2, 2};
    harray::array m(hxCreateCharArray(2, dims));
    const char16_t colMajor[] = {u'a', u'c', u'b', u'd'};
    std::memcpy(hxGetChars(m.get()), colMajor, sizeof colMajor);
    EXPECT_EQ(hxArrayToStdString(m.get()), "acbd");
}

TEST(HostArrayText, TextOfOtherKindsRaises) {
    harray::array d(hxCreateDoubleScalar(1));
    EXPECT_EQ(raisedId([&] { hxArrayToStdString(d.get()); }), "hostarray:NotChar");
    EXPECT_EQ(raisedId([&] { harray::to_u16string(d.get()); }), "hostarray:NotChar");
    // The raw accessor answers null for an array that is not text, where the conversions above
    // raise.
    EXPECT_EQ(hxGetChars(d.get()), nullptr);
    // The cast selects the const char* form, since a bare nullptr could also convert to
    // std::string.
    EXPECT_EQ(raisedId([] { harray::array a(hxCreateString(static_cast<const char*>(nullptr))); }), "hostarray:NullText");
}

TEST(HostArrayComplex, InterleavedBytesRoundTrip) {
    harray::array a(hxCreateDoubleMatrix(3, 1, HX_COMPLEX));
    ASSERT_TRUE(hxIsComplex(a.get()));
    const double parts[] = {1.0, -1.0, 2.5, 0.5, -3.0, 7.0};  // re, im per element
    std::memcpy(hxGetData(a.get()), parts, sizeof parts);
    // The element size covers the real and imaginary part together: 16 bytes times 3 elements is
    // 48, the size of six doubles.
    EXPECT_EQ(hxGetElementSize(a.get()) * hxGetNumberOfElements(a.get()), sizeof parts);
    EXPECT_EQ(hxGetScalar(a.get()), 1.0);  // real part of the first element

    harray::array copy(hxDuplicateArray(a.get()));
    EXPECT_TRUE(hxIsComplex(copy.get()));
    EXPECT_EQ(std::memcmp(hxGetData(copy.get()), parts, sizeof parts), 0);

    harray::array s(hxCreateNumericMatrix(1, 2, HX_SINGLE_CLASS, HX_COMPLEX));
    const float fparts[] = {1.f, 2.f, 3.f, 4.f};
    std::memcpy(hxGetData(s.get()), fparts, sizeof fparts);
    EXPECT_EQ(hxGetElementSize(s.get()), 8u);
    // Index 3 counts floats, not elements: it is the imaginary part of the second element.
    EXPECT_EQ(static_cast<const float*>(hxGetData(s.get()))[3], 4.f);
}

TEST(HostArrayScalar, ScalarReadsEveryClass) {
    // The temporary array lives until the end of the full expression, so the pointer from get()
    // stays valid for the call.
    EXPECT_EQ(hxGetScalar(scalarOf<std::int8_t>(HX_INT8_CLASS, -5).get()), -5.0);
    EXPECT_EQ(hxGetScalar(scalarOf<std::uint16_t>(HX_UINT16_CLASS, 65535).get()), 65535.0);
    EXPECT_EQ(hxGetScalar(scalarOf<float>(HX_SINGLE_CLASS, 0.25f).get()), 0.25);
    // This value is above the signed 32-bit maximum of 2147483647 and would come out negative if
    // read as signed.
    EXPECT_EQ(hxGetScalar(scalarOf<std::uint32_t>(HX_UINT32_CLASS, 4000000000u).get()), 4e9);
    EXPECT_EQ(hxGetScalar(scalarOf<std::int64_t>(HX_INT64_CLASS, -7).get()), -7.0);
    // A character is read as its UTF-16 code, which is 65 for A.
    EXPECT_EQ(hxGetScalar(harray::create("A").get()), 65.0);
    harray::array lg(hxCreateLogicalScalar(true));
    EXPECT_EQ(hxGetScalar(lg.get()), 1.0);
}

TEST(HostArrayScalar, ScalarOfArraysWithoutNumbersRaises) {
    harray::array empty(hxCreateDoubleMatrix(0, 0, HX_REAL));
    harray::array cell(hxCreateCellMatrix(1, 1));
    EXPECT_EQ(raisedId([&] { hxGetScalar(empty.get()); }), "hostarray:EmptyArray");
    EXPECT_EQ(raisedId([&] { hxGetScalarInt(empty.get()); }), "hostarray:EmptyArray");
    // The cell array has one element, so it passes as not empty, but a cell holds no number of its
    // own.
    EXPECT_EQ(raisedId([&] { hxGetScalar(cell.get()); }), "hostarray:NotNumeric");
}

TEST(HostArrayScalar, ScalarIntReadsIntegersExactlyAndTruncatesFloats) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The largest int64 has no exact double. A detour through double would round it up to 2^63,
    // which no longer fits.
    EXPECT_EQ(hxGetScalarInt(scalarOf<std::int64_t>(HX_INT64_CLASS, big).get()), big);
    EXPECT_EQ(hxGetScalarInt(scalarOf<std::uint64_t>(HX_UINT64_CLASS, 1ull << 62).get()), std::int64_t(1) << 62);
    EXPECT_EQ(hxGetScalarInt(harray::create(3.7).get()), 3);
    // Fractions are cut toward zero, so -3.7 gives -3 and not -4.
    EXPECT_EQ(hxGetScalarInt(harray::create(-3.7).get()), -3);
    EXPECT_EQ(hxGetScalarInt(scalarOf<std::int16_t>(HX_INT16_CLASS, -300).get()), -300);
    // The int64 range ends near 9.22e18, so both large values lie just outside it, and NaN has no
    // integer value. Converting such doubles is undefined in C++, so the range must be tested
    // before the cast.
    for (double bad : {std::nan(""), 9.3e18, -9.3e18})
        EXPECT_EQ(raisedId([&] { hxGetScalarInt(harray::create(bad).get()); }), "hostarray:OutOfRange") << bad;
    // All 64 bits set is above the int64 maximum; a plain cast would turn it into -1.
    EXPECT_EQ(raisedId([&] { hxGetScalarInt(scalarOf<std::uint64_t>(HX_UINT64_CLASS, ~0ull).get()); }),
              "hostarray:OutOfRange");
}

TEST(HostArrayScalar, LogicalScalarTests) {
    harray::array t(hxCreateLogicalScalar(true)), f(hxCreateLogicalScalar(false)), row(hxCreateLogicalMatrix(1, 2)),
        one(hxCreateDoubleScalar(1));
    // The first element of the row is true, so a test that looked at the first value without
    // checking the element count would wrongly accept it. The double 1 fails for its class
    // instead.
    hxGetLogicals(row.get())[0] = true;
    EXPECT_TRUE(hxIsLogicalScalar(t.get()));
    EXPECT_TRUE(hxIsLogicalScalarTrue(t.get()));
    EXPECT_TRUE(hxIsLogicalScalar(f.get()));
    EXPECT_FALSE(hxIsLogicalScalarTrue(f.get()));
    EXPECT_FALSE(hxIsLogicalScalar(row.get()));
    EXPECT_FALSE(hxIsLogicalScalarTrue(row.get()));
    EXPECT_FALSE(hxIsLogicalScalar(one.get()));
    EXPECT_FALSE(hxIsLogicalScalarTrue(one.get()));
    EXPECT_EQ(hxGetLogicals(one.get()), nullptr);
}

TEST(HostArraySparse, AccessorsDescribeStoredElements) {
    // 3-by-2 with (0,0)=1 and (2,1)=5.
    harray::array sp(hxCreateSparse(3, 2, 4, HX_REAL));
    EXPECT_EQ(hxGetNzmax(sp.get()), 4u);
    EXPECT_EQ(hxGetNumNonZeroEl(sp.get()), 0u);
    EXPECT_EQ(hxGetScalar(sp.get()), 0.0);  // nothing stored at (0,0) yet
    hxIndex* ir = hxGetIr(sp.get());
    hxIndex* jc = hxGetJc(sp.get());
    auto* pr = static_cast<double*>(hxGetData(sp.get()));
    // ir holds the row of each stored element, in step with pr: the value 1 is in row 0 and the
    // value 5 in row 2.
    ir[0] = 0; ir[1] = 2;
    // Column c owns the entries from jc[c] up to but not including jc[c+1], so jc has one more
    // entry than there are columns. Column 0 owns entry 0 and column 1 owns entry 1.
    jc[0] = 0; jc[1] = 1; jc[2] = 2;
    pr[0] = 1.0; pr[1] = 5.0;
    // The count follows the last entry of jc, which is 2, not the reserved room of 4.
    EXPECT_EQ(hxGetNumNonZeroEl(sp.get()), 2u);
    EXPECT_EQ(hxGetN(sp.get()), 2u);
    // This is the full 3-by-2 size, not the number of stored elements.
    EXPECT_EQ(hxGetNumberOfElements(sp.get()), 6u);
    EXPECT_EQ(hxGetScalar(sp.get()), 1.0);
    EXPECT_EQ(sizeof(hxIndex), 8u);

    harray::array copy(hxDuplicateArray(sp.get()));
    EXPECT_TRUE(hxIsSparse(copy.get()));
    EXPECT_EQ(hxGetIr(copy.get())[1], 2u);
    EXPECT_EQ(hxGetJc(copy.get())[2], 2u);
    EXPECT_EQ(static_cast<double*>(hxGetData(copy.get()))[1], 5.0);
    // The copy has its own index array, so changing or freeing one matrix leaves the other intact.
    EXPECT_NE(hxGetIr(copy.get()), ir);
}

TEST(HostArraySparse, RoomForOneAtLeastAndFullArraysAnswerElementCounts) {
    harray::array sp(hxCreateSparse(0, 0, 0, HX_REAL));
    // A request for zero entries still reserves one, so the index pointers are not null even for a
    // 0-by-0 matrix.
    EXPECT_EQ(hxGetNzmax(sp.get()), 1u);
    EXPECT_NE(hxGetIr(sp.get()), nullptr);
    harray::array lg(hxCreateSparseLogicalMatrix(2, 2, 1));
    EXPECT_TRUE(hxIsLogical(lg.get()));
    EXPECT_TRUE(hxIsSparse(lg.get()));
    harray::array full(hxCreateDoubleMatrix(2, 3, HX_REAL));
    // A null index pointer is how a full array answers here, so code that walks ir and jc has to
    // check hxIsSparse or the pointer first.
    EXPECT_EQ(hxGetIr(full.get()), nullptr);
    EXPECT_EQ(hxGetJc(full.get()), nullptr);
    EXPECT_EQ(hxGetNzmax(full.get()), 6u);
    EXPECT_EQ(hxGetNumNonZeroEl(full.get()), 6u);  // counts zeros too: the whole data block
}
