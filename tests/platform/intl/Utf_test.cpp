/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32, above all on ill-formed input. The
 * UTF-8 tests run tables of cases that pair an input with a rule, the expected result flag and the
 * expected output. One further test chains two conversions to show that nothing is lost, and the
 * last one covers UTF-32 values that are no characters.
 */
#include <intl/Utf.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace intl::utf;

// The second field says whether a surrogate encoded in three bytes is accepted: ED A0 80 becomes
// the single unit D800 under kLossless, but three units under kLatin1.
const Utf8Input kSubpart{BadUtf8::ReplaceSubpart, false};
const Utf8Input kByte{BadUtf8::ReplaceByte, false};
const Utf8Input kLatin1{BadUtf8::Latin1Byte, false};
const Utf8Input kLossless{BadUtf8::Latin1Byte, true};
const Utf8Input kFail{BadUtf8::Fail, false};

struct DecodeCase {
    const char* what;
    std::string in;
    Utf8Input rule;
    bool ok;
    std::u16string out;
};

TEST(Utf, EachRuleReadsIllFormedUtf8ItsOwnWay) {
    // One sequence of each length from one to four bytes. The last character needs a surrogate
    // pair, so the ten bytes become five UTF-16 units.
    const std::string wellFormed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::u16string wellFormedOut = u"a\u00e9\u20ac\U0001F600";
    // E2 82 is a valid start of a three-byte sequence, so the subpart rule replaces it with one
    // U+FFFD and the byte rule with two. C0 can start no sequence, and A0 may not follow ED, so
    // there the subpart rule also replaces byte by byte.
    const std::vector<DecodeCase> cases = {
        {"well-formed, subpart", wellFormed, kSubpart, true, wellFormedOut},
        {"well-formed, byte", wellFormed, kByte, true, wellFormedOut},
        {"well-formed, latin-1", wellFormed, kLossless, true, wellFormedOut},
        {"well-formed, fail", wellFormed, kFail, true, wellFormedOut},
        {"truncated, subpart", "\xe2\x82" "A", kSubpart, true, u"\uFFFDA"},
        {"truncated, byte", "\xe2\x82" "A", kByte, true, u"\uFFFD\uFFFDA"},
        {"truncated, latin-1", "\xe2\x82" "A", kLatin1, true, u"\u00e2\u0082A"},
        {"truncated, fail", "x\xe2\x82" "A", kFail, false, u"x"},
        {"overlong, subpart", "\xc0\x80", kSubpart, true, u"\uFFFD\uFFFD"},
        {"overlong, latin-1", "\xc0\x80", kLossless, true, u"\u00c0\u0080"},
        {"past U+10FFFF, byte", "\xf4\x90\x80\x80", kByte, true, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate, subpart", "\xed\xa0\x80", kSubpart, true, u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate, byte", "\xed\xa0\x80", kByte, true, u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate, latin-1", "\xed\xa0\x80", kLatin1, true, u"\u00ed\u00a0\u0080"},
        {"encoded surrogate, accepted", "\xed\xa0\x80", kLossless, true, std::u16string(1, char16_t(0xD800))},
        {"encoded surrogate, fail", "\xed\xa0\x80", kFail, false, u""},
    };
    for (const DecodeCase& c : cases) {
        std::u16string out;
        // A failing call still leaves what it decoded before the bad bytes: the truncated case
        // returns false with x in out.
        EXPECT_EQ(decodeUtf8(c.in.data(), c.in.size(), out, c.rule), c.ok) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST(Utf, EachRuleWritesALoneSurrogateItsOwnWay) {
    const std::u16string lone = u"a" + std::u16string(1, char16_t(0xDC00)) + u"b";
    struct Case {
        LoneSurrogate rule;
        bool ok;
        std::string utf8;
        std::u32string utf32;
    };
    // Encode writes DC00 in the three-byte pattern as ED B0 80, while Fail stops and keeps the a
    // before it.
    const std::vector<Case> cases = {
        {LoneSurrogate::Replace, true, "a\xef\xbf\xbd" "b", U"a\uFFFDb"},
        {LoneSurrogate::Encode, true, "a\xed\xb0\x80" "b", U"a" + std::u32string(1, char32_t(0xDC00)) + U"b"},
        {LoneSurrogate::Fail, false, "a", U"a"},
    };
    for (const Case& c : cases) {
        std::string utf8;
        EXPECT_EQ(encodeUtf8(lone.data(), lone.size(), utf8, c.rule), c.ok) << static_cast<int>(c.rule);
        EXPECT_EQ(utf8, c.utf8) << static_cast<int>(c.rule);
        std::u32string utf32;
        EXPECT_EQ(decodeUtf16(lone.data(), lone.size(), utf32, c.rule), c.ok) << static_cast<int>(c.rule);
        EXPECT_EQ(utf32, c.utf32) << static_cast<int>(c.rule);
    }
}

TEST(Utf, LosslessPairRoundTripsAnySixteenBitText) {
    // In the last text a high surrogate stands before a full pair; it must stay alone and not take
    // the pair's first unit.
    const std::u16string texts[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // a pair in the wrong order
        u"x" + std::u16string(1, char16_t(0xDBFF)) + u"\U0001F600y",
    };
    for (const std::u16string& text : texts) {
        // Both sides must agree: Encode writes lone surrogates as three bytes, and only a rule
        // that accepts them reads those back as one unit.
        EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text, LoneSurrogate::Encode), kLossless), text);
    }
}

TEST(Utf, Utf32OutOfRangeValuesBecomeTheReplacement) {
    // 0x110000 is one past the last code point and 0xD800 is a surrogate, so each becomes U+FFFD;
    // 0x1F600 is valid and becomes a pair.
    const std::u32string in = {U'a', 0x110000, 0xD800, 0x1F600};
    std::u16string out;
    encodeUtf16(in.data(), in.size(), out);
    EXPECT_EQ(out, u"a\uFFFD\uFFFD\U0001F600");
}

}  // namespace
