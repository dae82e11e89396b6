/*
 * Checks the C-style helpers for copying, measuring, allocating and converting strings, and for
 * naming temporary files. Strings that the helpers allocate go into unique_ptr types that release
 * them through hkFree, so a failed check does not leak them. The conversion tests go from local
 * text, here UTF-8, to UTF-16 and back.
 */
#include <hk/hk.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fsys/operations.hpp>
#include <intl/convert.hpp>

namespace {

// Replaces the default delete with hkFree. Taking void* lets one deleter serve both the char and
// the char16_t pointers.
struct HkDeleter {
    void operator()(void* p) const { hkFree(p); }
};
using HkChars = std::unique_ptr<char, HkDeleter>;
using HkChars16 = std::unique_ptr<char16_t, HkDeleter>;

TEST(HkString, StrdupCopiesAndNullStaysNull) {
    const char* text = "asciiString result";
    HkChars copy(hkStrdup(text));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), text);
    EXPECT_STREQ(copy.get(), text);
    EXPECT_EQ(hkStrdup(nullptr), nullptr);
    EXPECT_EQ(hkStrlen(nullptr), 0u);
    EXPECT_EQ(hkStrlen("Signal"), 6u);
    hkFree(nullptr);
}

TEST(HkString, CallocIsZeroed) {
    auto* p = static_cast<unsigned char*>(hkCalloc(16, 8));
    for (int i = 0; i < 128; ++i) EXPECT_EQ(p[i], 0);
    hkFree(p);
}

TEST(HkString, LocalAndUtf16RoundTrip) {
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"", u""},
        {"metamodelVersion", u"metamodelVersion"},
        {"Gr\xC3\xB6\xC3\x9F" "e", u"Gr\u00F6\u00DFe"},
        {"\xE6\xB8\xAC\xE5\xAE\x9A \xF0\x9D\x84\x9E", u"\u6E2C\u5B9A \U0001D11E"},
    };
    for (const auto& [local, wide] : cases) {
        HkChars16 u(hkLocalToUtf16(local.c_str()));
        EXPECT_EQ(std::u16string(u.get()), wide);
        HkChars back(hkUtf16ToLocal(u.get()));
        EXPECT_EQ(std::string(back.get()), local);
        // The length counts UTF-16 units, not characters: the last case has two ideographs, a
        // space and a surrogate pair, which gives 5.
        EXPECT_EQ(hkStrlen16(u.get()), wide.size());
    }
    EXPECT_EQ(hkLocalToUtf16(nullptr), nullptr);
    EXPECT_EQ(hkUtf16ToLocal(nullptr), nullptr);
}

TEST(HkString, IllFormedTextIsReplacedNotRejected) {
    // The byte 0xFF cannot occur in UTF-8. The literal is split because b would otherwise be read
    // as another hex digit of the escape.
    HkChars16 u(hkLocalToUtf16("a\xFF" "b"));
    EXPECT_EQ(std::u16string(u.get()), u"a\uFFFDb");
    // A high surrogate must be followed by a low one; here y follows, so the unit becomes U+FFFD,
    // which is EF BF BD in UTF-8.
    const char16_t lone[] = {u'x', char16_t(0xD800), u'y', 0};
    HkChars back(hkUtf16ToLocal(lone));
    EXPECT_EQ(std::string(back.get()), "x\xEF\xBF\xBDy");
}

TEST(HkTmpnam, FreshNamesInTheTemporaryFolder) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string name = hkTmpnam();
        // The names must differ from one another although no file is created under them between
        // calls.
        EXPECT_TRUE(seen.insert(name).second);
        EXPECT_FALSE(fsys::exists(name));
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test.
        EXPECT_EQ(name.rfind(intl::to_string(fsys::temp_directory_name()), 0), 0u);
    }
}

}  // namespace
