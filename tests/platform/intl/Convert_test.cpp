/*
 * Checks the conversions between UTF-8, UTF-16, Latin-1, US-ASCII and code points, mostly with
 * tables of inputs and expected texts. The free functions replace what they cannot convert, while
 * a converter object built with false as its second argument raises an id instead. The tables of
 * broken input therefore go through both, so that each case pins the replacement text as well as
 * the failure.
 */
#include <intl/intl.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/RaisedId.hpp"

namespace {

using kivtest::raisedId;

struct RoundTrip {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

TEST(IntlConvert, Utf8AndUtf16RoundTrip) {
    // The explicit length 3 keeps the embedded NUL; without it both strings would end at "a" and
    // the case would prove nothing. The "last BMP" row contains a genuine U+FFFD, which must pass
    // as valid input although it is also the replacement character.
    const std::vector<RoundTrip> cases = {
        {"empty", "", u""},
        {"ascii", "schema.xml", u"schema.xml"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"last BMP", "\xEF\xBF\xBD\xEF\xBF\xBF", u"\uFFFD\uFFFF"},
        {"surrogate pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intl::to_ustring(c.utf8), c.utf16) << c.label;
        EXPECT_EQ(intl::to_string(c.utf16), c.utf8) << c.label;
        // Strict converters must accept all of these rows, since valid input gives them no reason
        // to raise.
        intl::codecvt_ustring_to_string out("UTF-8", false);
        intl::codecvt_string_to_ustring in("UTF-8", false);
        EXPECT_EQ(out(c.utf16.data(), c.utf16.size()), c.utf8) << c.label;
        EXPECT_EQ(in(c.utf8), c.utf16) << c.label;
    }
    EXPECT_EQ(std::u16string(u"a\U0001F600z").size(), 4u);  // the pair is two units
}

struct Invalid {
    const char* label;
    std::string utf8;
    std::u16string replaced;
};

TEST(IntlConvert, IllFormedUtf8BecomesOneReplacementPerBrokenSequence) {
    // A sequence that starts well and breaks off gives one replacement: E2 82 before "A" becomes a
    // single U+FFFD and the "A" is kept. Where the second byte can never follow the first, each
    // byte counts alone, so E0 80 AF gives three and F4 90 80 80 gives four.
    const std::vector<Invalid> cases = {
        {"truncated two-byte", "a\xC3", u"a\uFFFD"},
        {"truncated three-byte before ASCII", "\xE2\x82" "A", u"\uFFFDA"},
        {"lone continuation", "\x80x", u"\uFFFDx"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid byte", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"good after bad", "\xC3\x28\xC3\xA9", u"\uFFFD(\u00E9"},
    };
    // One converter serves the whole table, so it is called again after it has raised.
    intl::codecvt_string_to_ustring strict("UTF-8", false);
    for (const auto& c : cases) {
        EXPECT_EQ(intl::to_ustring(c.utf8), c.replaced) << c.label;
        EXPECT_EQ(raisedId([&] { strict(c.utf8); }), "intl:InvalidSequence") << c.label;
    }
}

TEST(IntlConvert, LoneSurrogatesBecomeReplacementOrRaise) {
    // Built from numeric units because a universal character name in a literal may not denote a
    // surrogate. In the last row the halves stand in the wrong order, so they form no pair and
    // give two replacements.
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},
        {std::u16string{char16_t(0xD83D), u'a'}, "\xEF\xBF\xBD" "a"},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    intl::codecvt_ustring_to_string strict("UTF-8", false);
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(intl::to_string(in), out);
        EXPECT_EQ(raisedId([&] { strict(in); }), "intl:InvalidSequence");
    }
}

TEST(IntlConvert, Latin1MapsEveryByteAndReplacesWhatItLacks) {
    std::string all;
    // Includes byte 0, so the conversions below must go by length and not stop at a NUL.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    intl::codecvt_string_to_ustring in("Latin-1", true);
    intl::codecvt_ustring_to_string out("Latin-1", true);
    std::u16string wide = intl::to_ustring(all, in);
    ASSERT_EQ(wide.size(), 256u);
    // Latin-1 byte values equal their code points: byte E9 becomes U+00E9.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(wide[b], char16_t(b));
    EXPECT_EQ(intl::to_string(wide, out), all);
    EXPECT_EQ(intl::from_latin1(all), wide);
    EXPECT_EQ(intl::to_latin1(wide), all);

    // A character outside Latin-1 and a whole surrogate pair each become one '?'.
    EXPECT_EQ(out(u"\u00E9\u20AC\U0001F600!"), "\xE9?" "?!");
    intl::codecvt_ustring_to_string strict("ISO-8859-1", false);
    // The euro sign is well-formed UTF-16 that Latin-1 lacks, hence a different id from the one
    // for broken sequences.
    EXPECT_EQ(raisedId([&] { strict(u"\u20AC"); }), "intl:UnmappableCharacter");
}

TEST(IntlConvert, EncodingNamesAndUnknownEncoding) {
    for (const char* name : {"UTF-8", "utf8", "Latin-1", "latin1", "ISO-8859-1", "US-ASCII"})
        EXPECT_NO_THROW(intl::codecvt_ustring_to_string{name}) << name;
    // An unknown name is refused at construction, before any text is converted.
    EXPECT_EQ(raisedId([] { intl::codecvt_ustring_to_string{"EBCDIC"}; }), "intl:UnknownEncoding");
    EXPECT_EQ(raisedId([] { intl::codecvt_string_to_ustring{"Shift-JIS"}; }), "intl:UnknownEncoding");

    intl::codecvt_string_to_ustring ascii("US-ASCII", true);
    // US-ASCII ends at 7F, so E9 is replaced here although Latin-1 would map it.
    EXPECT_EQ(ascii("a\xE9"), u"a\uFFFD");
}

TEST(IntlConvert, NullPointersGiveEmptyTexts) {
    // The cast selects the pointer overload.
    EXPECT_EQ(intl::to_string(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(intl::to_ustring(static_cast<const char*>(nullptr)), u"");
}

TEST(IntlConvert, CodePointsRoundTrip) {
    // Four code points in six UTF-16 units, as the last two each need a surrogate pair.
    const std::u16string text = u"x\u00E9\U0001F600\U0010FFFF";
    EXPECT_EQ(intl::to_u32string(text), U"x\u00E9\U0001F600\U0010FFFF");
    EXPECT_EQ(intl::from_u32string(intl::to_u32string(text)), text);
    // One past the highest code point, 10FFFF. It is written as a hex escape because the \U form
    // does not allow such a value.
    EXPECT_EQ(intl::from_u32string(U"\x110000"), u"\uFFFD");
}

}  // namespace
