#include <gtest/gtest.h>

#include "HostArrayTestUtil.hpp"

using kivtest::raisedId;

TEST(HostArrayObject, PayloadsPerElementAreShared) {
    const hxSize dims[] = {1, 2};
    harray::array o(hxCreateObjectArray(2, dims, "string"));
    EXPECT_EQ(hxGetObjectPayload(o.get(), 0), nullptr);
    auto payload = std::make_shared<int>(42);
    hxSetObjectPayload(o.get(), 1, payload);
    EXPECT_EQ(hxGetObjectPayload(o.get(), 1).get(), payload.get());
    harray::array copy(hxDuplicateArray(o.get()));
    EXPECT_EQ(hxGetObjectPayload(copy.get(), 1).get(), payload.get());
    EXPECT_STREQ(hxGetClassName(copy.get()), "string");
    EXPECT_EQ(payload.use_count(), 3);
    o.reset();
    copy.reset();
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_EQ(raisedId([&] { hxGetObjectPayload(harray::create("x").get(), 0); }), "hostarray:NotObject");
}

TEST(HostArrayObject, PropertiesAreOwnedAndReadShared) {
    harray::array o(hxCreateObjectArray(0, nullptr, "embedded.sval"));
    EXPECT_EQ(hxGetPropertyShared(o.get(), 0, "WordLength"), nullptr);
    hxSetProperty(o.get(), 0, "WordLength", hxCreateDoubleScalar(16));
    hxSetProperty(o.get(), 0, "Signed", hxCreateLogicalScalar(true));
    hxSetProperty(o.get(), 0, "WordLength", hxCreateDoubleScalar(32));  // replaces, destroying 16
    EXPECT_EQ(hxGetScalar(hxGetPropertyShared(o.get(), 0, "WordLength")), 32.0);
    EXPECT_TRUE(hxIsLogicalScalarTrue(hxGetPropertyShared(o.get(), 0, "Signed")));
    harray::array copy(hxDuplicateArray(o.get()));
    EXPECT_NE(hxGetPropertyShared(copy.get(), 0, "WordLength"), hxGetPropertyShared(o.get(), 0, "WordLength"));
    EXPECT_EQ(hxGetScalar(hxGetPropertyShared(copy.get(), 0, "WordLength")), 32.0);
    EXPECT_EQ(raisedId([&] { hxGetPropertyShared(o.get(), 1, "Signed"); }), "hostarray:IndexOutOfRange");
    EXPECT_EQ(raisedId([&] { hxSetProperty(o.get(), 0, "", nullptr); }), "hostarray:InvalidPropertyName");
    harray::array d(hxCreateDoubleScalar(1));
    EXPECT_EQ(hxGetPropertyShared(d.get(), 0, "x"), nullptr);
}

TEST(HostArrayObject, FieldObjectsAnswerFieldsAsProperties) {
    auto s = harray::detail::do_create_struct({1, 1}, {"Data", "Time"});
    hxSetField(s.get(), 0, "Data", hxCreateDoubleScalar(5));
    hxSetClassName(s.get(), "pkg.Series");
    EXPECT_EQ(hxGetArrayType(s.get()), 18);
    EXPECT_STREQ(hxGetClassName(s.get()), "pkg.Series");
    EXPECT_EQ(hxGetFieldNumber(s.get(), "Time"), 1);
    EXPECT_EQ(hxGetScalar(hxGetPropertyShared(s.get(), 0, "Data")), 5.0);
    EXPECT_EQ(hxGetElementSize(s.get()), sizeof(void*));
    EXPECT_NE(hxGetFields(s.get()), nullptr);
}

TEST(HostArrayWrappers, CreateAndHandToHost) {
    EXPECT_EQ(harray::to_string(harray::create(u"f\u00E9.vex").get()), "f\xC3\xA9.vex");
    EXPECT_EQ(harray::to_u16string(harray::create(std::string("header*")).get()), u"header*");
    EXPECT_EQ(hxGetScalar(harray::create(2.5).get()), 2.5);

    auto s = harray::detail::do_create_struct({2, 1}, {"Name", "Domain"});
    hxSetField(s.get(), 1, "Name", hxCreateString_UTF16(u"sig"));
    hxArray* out = harray::to_tessaron(std::move(s));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(hxGetArrayScope(out), HX_SCOPE_RETURN);
    EXPECT_EQ(hxGetM(out), 2u);
    EXPECT_EQ(harray::to_tessaron(harray::array()), nullptr);
    THxArrayDeleter::destroy(out);
}
