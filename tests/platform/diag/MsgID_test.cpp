/*
 * Follows a message id and its arguments until they become text. BaseMsgID holds a component, an
 * id and MsgArg values, which are narrow strings, UTF-16 strings or numbers; the catalogue finds a
 * pattern by component and id and puts the arguments into its numbered slots. The tests cover both
 * encodings, extreme numbers, missing or surplus arguments, unknown ids and malformed text. Where
 * the catalogue's wording doesn't matter, they search for fragments instead of comparing whole
 * sentences.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/Catalogue.hpp>

namespace {

using textcatalog::BaseMsgID;
using textcatalog::MsgArg;

TEST(BaseMsgID, FullIdJoinsComponentAndIdWithColon) {
    const BaseMsgID m("kivstore:kvr", "InvalidProperty", {std::string("Name")});
    EXPECT_EQ(m.component(), "kivstore:kvr");
    EXPECT_EQ(m.id(), "InvalidProperty");
    // The component already contains a colon, so the full id has two. Splitting it at the first
    // one would not give the component back.
    EXPECT_EQ(m.fullID(), "kivstore:kvr:InvalidProperty");
    ASSERT_EQ(m.argCount(), 1u);
    EXPECT_EQ(m.args()[0], MsgArg("Name"));
}

TEST(BaseMsgID, KeyGivesComponentAndIdOfACatalogueMessage) {
    const BaseMsgID m(msgid::kvr::InvalidProperty, {std::string("Name")});
    EXPECT_EQ(m, BaseMsgID("kivstore:kvr", "InvalidProperty", {std::string("Name")}));
    EXPECT_EQ(msgid::rvfile::Corrupt.fullID(), "rowvault:rvfile:Corrupt");
    // One key of every component: its component text is the catalogue's.
    for (const textcatalog::MessageKey& key :
         {msgid::core::OutOfMemory, msgid::sv::Interrupted, msgid::relay::NotMainThread, msgid::cos::InvalidName,
          msgid::session::NoSuchClass, msgid::hostfn::NoInterpreter, msgid::orqschema::SchemaNotFound,
          msgid::orqstore::EmptyHandle, msgid::rvfile::Locked, msgid::pndd::DictFuncThrewException,
          msgid::kvr::InternalError, msgid::cloud_wick::NoDataPointsForStream, msgid::kiv::InvalidRunID}) {
        // The full id is streamed so that a failure inside the loop tells which key was not found.
        EXPECT_TRUE(textcatalog::hasMessage(key.component, key.id)) << key.fullID();
    }
}

TEST(BaseMsgID, EmptyIdHasEmptyFullId) {
    const BaseMsgID m;
    EXPECT_TRUE(m.empty());
    // The joining colon must go as well: the result is an empty string, not ":".
    EXPECT_EQ(m.fullID(), "");
}

TEST(BaseMsgID, SetArgGrowsSlotsAndAddArgAppends) {
    BaseMsgID m("rowvault:rvfile", "Locked");
    // The message has no arguments yet, so setting slot 1 must also create slot 0, which is filled
    // with an empty string.
    m.setArg(1, u"second");
    ASSERT_EQ(m.argCount(), 2u);
    EXPECT_EQ(m.args()[0], MsgArg(std::string()));
    // setArg() returns the message, so calls can be chained. addArg() then takes the next free
    // index, which is 2.
    m.setArg(0, "first").addArg(7);
    ASSERT_EQ(m.argCount(), 3u);
    EXPECT_EQ(m.args()[0], MsgArg("first"));
    EXPECT_EQ(m.args()[1], MsgArg(u"second"));
    // The value went in as an int and compares equal to an int64_t of 7, so the width of a signed
    // integer plays no part in equality.
    EXPECT_EQ(m.args()[2], MsgArg(std::int64_t(7)));
}

// Message-id classes of the library derive from BaseMsgID and only fill it in.
struct PropertyNotSetMsg : BaseMsgID {
    explicit PropertyNotSetMsg(const std::string& p) : BaseMsgID("kivstore:kvr", "PropertyNotSet", {p}) {}
};

TEST(BaseMsgID, DerivedMessageClassCopiesIntoBaseWithoutLoss) {
    // The derived part is sliced off here. That loses nothing because PropertyNotSetMsg adds no
    // data members; a derived message class with its own fields would lose them.
    const BaseMsgID copy = PropertyNotSetMsg("Units");
    EXPECT_EQ(copy, BaseMsgID("kivstore:kvr", "PropertyNotSet", {std::string("Units")}));
    // Arguments take part in equality: the two messages differ only in "Units" and "Other".
    EXPECT_NE(copy, BaseMsgID("kivstore:kvr", "PropertyNotSet", {std::string("Other")}));
}

TEST(MsgArg, KeepsKindOfValue) {
    EXPECT_TRUE(MsgArg("a").isString());
    EXPECT_TRUE(MsgArg(std::string("a")).isString());
    // UTF-16 text keeps its own kind and is not turned into a narrow string when stored, while
    // int, unsigned and double all count as numbers.
    EXPECT_TRUE(MsgArg(u"a").isUString());
    EXPECT_TRUE(MsgArg(std::u16string(u"a")).isUString());
    EXPECT_TRUE(MsgArg(3).isNumber());
    EXPECT_TRUE(MsgArg(3u).isNumber());
    EXPECT_TRUE(MsgArg(2.5).isNumber());
}

struct SubstCase {
    const char* name;
    MsgArg arg;
    std::u16string expected;  // the argument as it appears in the text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SubstCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SubstCase& c, std::ostream* os) { *os << c.name; }

class ArgumentSubstitution : public ::testing::TestWithParam<SubstCase> {};

TEST_P(ArgumentSubstitution, ArgumentAppearsInTextInBothEncodings) {
    const auto& c = GetParam();
    const BaseMsgID m("kivstore:kvr", "NoSuchObjectType", {c.arg});
    const std::u16string u = textcatalog::messageUText(m);
    EXPECT_NE(u.find(c.expected), std::u16string::npos) << c.name;
    // The marker must be gone. Text with the argument merely added at the end would pass the
    // search above but not this one.
    EXPECT_EQ(u.find(u"{0}"), std::u16string::npos) << c.name;
    // The UTF-8 form is the same text.
    EXPECT_EQ(textcatalog::messageText(m), MsgArg(u).toString()) << c.name;
    EXPECT_EQ(m.utext(), u);
}

// In the utf8NonAscii case the literal is split before the letter e because a hex escape swallows
// all hex digits that follow, so \x9Fe would be read as one character. The number cases sit at the
// limits: 18446744073709551615 is 2^64 - 1 and would print as -1 if held in a signed 64-bit value,
// and -9223372036854775808 has no positive counterpart in that type, so it cannot be formatted by
// negating it first. A bool becomes a number, so true prints as 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentSubstitution,
    ::testing::Values(
        SubstCase{"ascii8", MsgArg("Signal"), u"Signal"},
        SubstCase{"utf8NonAscii", MsgArg("Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"), u"Gr\u00F6\u00DFe \u20AC"},
        SubstCase{"utf16NonAscii", MsgArg(u"\u00C5ngstr\u00F6m \u6E29\u5EA6"), u"\u00C5ngstr\u00F6m \u6E29\u5EA6"},
        SubstCase{"utf16SurrogatePair", MsgArg(u"x\U0001F600y"), u"x\U0001F600y"},
        SubstCase{"negativeInteger", MsgArg(-42), u"-42"},
        SubstCase{"largeUnsigned", MsgArg(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615"},
        SubstCase{"int64Min", MsgArg(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808"},
        SubstCase{"double", MsgArg(0.1), u"0.1"},
        SubstCase{"boolAsNumber", MsgArg(true), u"1"}));

TEST(Catalogue, SlotsAreFilledByPosition) {
    const BaseMsgID m("kivstore:kvr", "ConvertSignalSourceUnitInvalid", {u"m/s", u"km/h"});
    const std::string t = textcatalog::messageText(m);
    const auto a = t.find("m/s");
    const auto b = t.find("km/h");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // The arguments are unlike each other, so their order in the text shows which slot each one
    // went to.
    EXPECT_LT(a, b);
}

TEST(Catalogue, MissingArgumentLeavesSlotVisibleAndExtraArgumentsAreIgnored) {
    EXPECT_NE(textcatalog::messageText(BaseMsgID("kivstore:kvr", "NoSuchObjectType")).find("{0}"), std::string::npos);
    const std::string t = textcatalog::messageText(BaseMsgID("kivstore:kvr", "NoSuchSignal", {"extra"}));
    EXPECT_FALSE(t.empty());
    // The surplus argument is dropped without a trace, unlike with an unknown id, whose text does
    // list the arguments.
    EXPECT_EQ(t.find("extra"), std::string::npos);
}

TEST(Catalogue, ArgumentTextIsNotScannedForSlots) {
    // The first argument looks like a slot itself. Replacing slots one after another over the
    // whole text would turn this {1} into "run"; filling them in one pass over the pattern leaves
    // it as it is.
    const BaseMsgID m("kivstore:kvr", "ComparisonSourceSignalName", {"{1}", "run"});
    const std::string t = textcatalog::messageText(m);
    EXPECT_NE(t.find("{1}"), std::string::npos);
    EXPECT_NE(t.find("run"), std::string::npos);
}

TEST(Catalogue, UnknownIdYieldsTextNamingTheIdAndArguments) {
    const BaseMsgID m("nowhere:none", "NotAMessage", {"a1", 5});
    EXPECT_FALSE(textcatalog::hasMessage("nowhere:none", "NotAMessage"));
    // The value -1 sets an unknown message apart from a known one that takes no arguments, for
    // which 0 is free.
    EXPECT_EQ(textcatalog::messageArgCount("nowhere:none", "NotAMessage"), -1);
    const std::string t = textcatalog::messageText(m);
    EXPECT_NE(t.find("nowhere:none:NotAMessage"), std::string::npos);
    EXPECT_NE(t.find("a1"), std::string::npos);
    EXPECT_NE(t.find("5"), std::string::npos);
    // Even the empty id yields some text, so there is something to show.
    EXPECT_FALSE(textcatalog::messageText(BaseMsgID()).empty());
}

TEST(Catalogue, MalformedUtf8ArgumentBecomesReplacementCharacter) {
    // A lone lead byte and a stray continuation byte; the text after them survives.
    const BaseMsgID m("kivstore:kvr", "NoSuchObjectType", {std::string("a\xC3" "b\x80" "c")});
    // The bytes are a, C3, b, 80, c. C3 needs a continuation byte but meets b, and 80 has no lead
    // byte before it, so each is replaced by one U+FFFD and the letters stay. The literal is split
    // because b and c are hex digits that would join the escapes.
    const std::u16string u = textcatalog::messageUText(m);
    EXPECT_NE(u.find(u"a\uFFFDb\uFFFDc"), std::u16string::npos);
}

TEST(Catalogue, LoneSurrogateArgumentStillGivesValidUtf8) {
    // 0xD800 is the first half of a surrogate pair without its second half, and UTF-8 has no valid
    // form for it. It becomes U+FFFD, the bytes EF BF BD, and the z after it survives.
    const std::u16string lone(1, char16_t(0xD800));
    const BaseMsgID m("kivstore:kvr", "NoSuchObjectType", {lone + u"z"});
    EXPECT_NE(textcatalog::messageText(m).find("\xEF\xBF\xBDz"), std::string::npos);
}

}  // namespace
