/*
 * Checks where a message text comes from: entries added at run time, then a source callback, then
 * the library's own catalogue, with an exception when none has it. All of this is reached through
 * static functions, so the tests share one catalogue and the fixture clears it after each of them.
 */
#include <intl/IntlException.hpp>
#include <intl/MessageCatalog.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/RaisedId.hpp"

namespace {

using kivtest::raisedId;

class IntlMessageCatalog : public ::testing::Test {
protected:
    // Without this, the callback and the added entry of one test could answer lookups in the next.
    void TearDown() override { intl::MessageCatalog::clear(); }
};

TEST_F(IntlMessageCatalog, KnownMessagesComeFromTheLibraryCatalogue) {
    EXPECT_FALSE(intl::MessageCatalog::get_message("kivstore:kvr", "ParentObject").empty());
    EXPECT_FALSE(intl::MessageCatalog::get_message(intl::QvLocale::global(), "KIV:kiv", "MGSaving").empty());
    EXPECT_TRUE(intl::MessageCatalog::has_message("kivstore:kvr", "ChildObject"));
}

TEST_F(IntlMessageCatalog, MissingMessageRaises) {
    EXPECT_FALSE(intl::MessageCatalog::has_message("kivstore:kvr", "NoSuchMessageAnywhere"));
    EXPECT_EQ(raisedId([] { intl::MessageCatalog::get_message("kivstore:kvr", "NoSuchMessageAnywhere"); }),
              "intl:MessageNotFound");
}

TEST_F(IntlMessageCatalog, AddedEntryWinsOverSourceAndSourceOverCatalogue) {
    intl::MessageCatalog::set_source(
        [](const std::string& component, const std::string& id, const intl::QvLocale& loc)
            -> std::optional<std::u16string> {
            // Answers for all of test:x, and for ParentObject, which the catalogue also has, so
            // the second lookup shows the source winning. The locale name is widened char by char,
            // which is right for ASCII.
            if (component == "test:x" || id == "ParentObject")
                return u"from source " + std::u16string(loc.name().begin(), loc.name().end());
            return std::nullopt;
        });
    EXPECT_EQ(intl::MessageCatalog::get_message("test:x", "A", intl::QvLocale("de_DE")), u"from source de_DE");
    EXPECT_EQ(intl::MessageCatalog::get_message("kivstore:kvr", "ParentObject", intl::QvLocale("en_US")),
              u"from source en_US");
    // The source still answers for this key, so the text below can only come from the added entry.
    intl::MessageCatalog::add_message("test:x", "A", u"added \u00E9");
    EXPECT_EQ(intl::MessageCatalog::get_message("test:x", "A"), u"added \u00E9");
    EXPECT_EQ(intl::MessageCatalog::get_message_string("test:x", "A"), "added \xC3\xA9");
}

}  // namespace
