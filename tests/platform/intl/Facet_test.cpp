/*
 * Checks that the locale handed out by get_global_std_locale lets char16_t streams print and parse
 * numbers, which standard C++ does not promise for its own locales. Each stream test imbues a new
 * stream and looks at its text or state. The global locales are process-wide, so what one test
 * sets, the tests after it can meet.
 */
#include <intl/facet.hpp>
#include <intl/QvLocale.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(IntlFacet, Utf16StreamWritesNumbers) {
    std::basic_ostringstream<char16_t> os;
    os.imbue(intl::facet::get_global_std_locale());
    os << u'(' << 2 << u',' << -3 << u',' << 4294967295u << u',' << 1234567890123LL << u')';
    os << u' ' << 0.5 << u' ' << std::boolalpha << true;
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.str(), u"(2,-3,4294967295,1234567890123) 0.5 true");
}

TEST(IntlFacet, Utf16StreamReadsNumbers) {
    std::basic_istringstream<char16_t> is(u"  42 -7.25 x");
    is.imbue(intl::facet::get_global_std_locale());
    int a = 0;
    double b = 0;
    is >> a >> b;
    EXPECT_EQ(a, 42);
    EXPECT_EQ(b, -7.25);
    EXPECT_FALSE(is.fail());
    is >> a;
    // The next character is the x, which cannot start a number, so this third read must fail.
    EXPECT_TRUE(is.fail());
}

TEST(IntlFacet, ReplacedGlobalLocaleKeepsUtf16Facets) {
    // The classic locale is only required to carry char and wchar_t number facets, so the 17 below
    // shows that the char16_t ones are still added.
    intl::facet::set_global_std_locale(std::locale::classic());
    std::basic_ostringstream<char16_t> os;
    os.imbue(intl::facet::get_global_std_locale());
    os << 17;
    EXPECT_EQ(os.str(), u"17");

    std::basic_ostringstream<char16_t> viaLocale;
    viaLocale.imbue(intl::QvLocale::global().std_locale());
    viaLocale << 5;
    EXPECT_EQ(viaLocale.str(), u"5");
}

TEST(IntlFacet, ProcessLocaleStartsEnglishAndCanBeReplaced) {
    EXPECT_EQ(intl::QvLocale().name(), "en_US");
    // Held by value, so it can be put back once the Japanese locale is checked.
    const intl::QvLocale before = intl::QvLocale::global();
    intl::QvLocale::global(intl::QvLocale("ja_JP"));
    EXPECT_EQ(intl::QvLocale::global(), intl::QvLocale("ja_JP"));
    intl::QvLocale::global(before);
}

}  // namespace
