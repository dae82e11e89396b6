#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <hostarray/harray.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnsv/strings.hpp>

#include "support/RaisedId.hpp"

namespace {

using kivtest::raisedId;

TEST(HostStrings, StringScalarKeepsItsUtf16Text) {
    const std::u16string text = u"Gr\u00fc\u00dfe \U0001F600";  // non-ASCII and a surrogate pair
    harray::array s(pnsvCreateStringScalar(text));
    EXPECT_TRUE(pnsvIsStringScalar(s.get()));
    EXPECT_TRUE(hxIsA(s.get(), "string"));
    EXPECT_EQ(hxGetClassID(s.get()), HX_OPAQUE_CLASS);
    EXPECT_EQ(pnsvGetUstringFromStringScalar(s.get()), text);
    EXPECT_EQ(pnsvGetStringsVectorFromStringObject(s.get(), CHAR_INTERFACE_STRINGS_ONLY),
              std::vector<std::u16string>{text});
}

TEST(HostStrings, StringArrayGivesItsTextsInElementOrder) {
    const std::vector<std::u16string> texts = {u"a", u"", u"c", u"dd"};
    harray::array s(pnsvCreateStringArray({2, 2}, texts));
    EXPECT_FALSE(pnsvIsStringScalar(s.get()));
    EXPECT_EQ(hxGetM(s.get()), 2u);
    EXPECT_EQ(pnsvGetStringsVectorFromStringObject(s.get(), CHAR_INTERFACE_STRINGS_ONLY), texts);

    harray::array empty(pnsvCreateStringArray({0, 0}, {}));
    EXPECT_FALSE(pnsvIsStringScalar(empty.get()));
    EXPECT_TRUE(pnsvGetStringsVectorFromStringObject(empty.get(), CHAR_INTERFACE_STRINGS_ONLY).empty());
}

TEST(HostStrings, OtherValuesAreNotStringScalars) {
    const hxSize one[] = {1, 1};
    struct Case {
        const char* what;
        harray::array value;
    };
    std::vector<Case> cases;
    cases.push_back({"char row", harray::create(u"text")});
    cases.push_back({"double", harray::create(1.0)});
    cases.push_back({"two strings", harray::adopt(pnsvCreateStringArray({1, 2}, {u"a", u"b"}))});
    // An object of the class whose element carries no text of ours.
    cases.push_back({"string object without text", harray::adopt(hxCreateObjectArray(2, one, "string"))});
    cases.push_back({"other class", harray::adopt(hxCreateObjectArray(2, one, "embedded.sval"))});
    cases.push_back({"null", nullptr});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(pnsvIsStringScalar(c.value.get()));
        EXPECT_EQ(raisedId([&] { pnsvGetUstringFromStringScalar(c.value.get()); }), "hostfn:hostfn:NotStringScalar");
    }
    EXPECT_EQ(raisedId([&] { pnsvGetStringsVectorFromStringObject(cases[3].value.get(), CHAR_INTERFACE_STRINGS_ONLY); }),
              "hostfn:hostfn:NotStringObject");
}

TEST(HostStrings, CharArraysCountAsTextsOnlyWhenTheModeAcceptsThem) {
    const hxSize dims[] = {2, 3};
    harray::array chars(hxCreateCharArray(2, dims));
    const std::u16string columnMajor = u"adbecf";  // rows "abc" and "def"
    std::copy(columnMajor.begin(), columnMajor.end(), hxGetChars(chars.get()));

    EXPECT_EQ(pnsvGetStringsVectorFromStringObject(chars.get(), CHAR_INTERFACE_ACCEPT_CHAR),
              (std::vector<std::u16string>{u"abc", u"def"}));
    EXPECT_EQ(raisedId([&] { pnsvGetStringsVectorFromStringObject(chars.get(), CHAR_INTERFACE_STRINGS_ONLY); }),
              "hostfn:hostfn:NotStringObject");
    harray::array empty = harray::create(u"");
    EXPECT_EQ(pnsvGetStringsVectorFromStringObject(empty.get(), CHAR_INTERFACE_ACCEPT_CHAR),
              std::vector<std::u16string>{u""});
    harray::array number = harray::create(2.0);
    EXPECT_EQ(raisedId([&] { pnsvGetStringsVectorFromStringObject(number.get(), CHAR_INTERFACE_ACCEPT_CHAR); }),
              "hostfn:hostfn:NotStringObject");
}

TEST(HostStrings, CopiesKeepTheTextAfterTheOriginalIsGone) {
    harray::array copy;
    {
        harray::array s(pnsvCreateStringScalar(u"kept"));
        copy.reset(hxDuplicateArray(s.get()));
    }
    EXPECT_EQ(pnsvGetUstringFromStringScalar(copy.get()), u"kept");
}

TEST(HostStrings, TextCountMustMatchTheDimensions) {
    EXPECT_EQ(raisedId([] { harray::adopt(pnsvCreateStringArray({2, 2}, {u"a"})); }), "hostfn:hostfn:NotStringObject");
}

TEST(HostStrings, LocalScopeIsATagOnly) {
    harray::array s(pnsvCreateStringScalar(u"x"));
    pnsvSetLocalScope(s.get());
    pnsvSetLocalScope(nullptr);
    EXPECT_EQ(hxGetArrayScope(s.get()), HX_SCOPE_LOCAL);
    EXPECT_EQ(pnsvGetUstringFromStringScalar(s.get()), u"x");
}

}  // namespace
