/*
 * Checks that exceptions carry a message id together with its text in UTF-16 and UTF-8, and that
 * they can be caught through their own interfaces or as standard exceptions. The text normally
 * comes from the catalogue, so expectations compare with messageUText() and messageText() instead
 * of repeating its wording. get_error_id() reads the id from a message or from an exception, even
 * through a plain std::exception reference. The last tests build trees of causes and look at their
 * report and their copies.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <bedrock/core/except.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/Catalogue.hpp>

namespace {

namespace bce = bedrock::core::except;
using pndiag::except::ExceptionWithCauses;
using textcatalog::BaseMsgID;

TEST(Exception, CarriesMessageIdAndCatalogueTextInBothEncodings) {
    // U+00B5 is one unit in UTF-16 but the two bytes C2 B5 in UTF-8, so a conversion that copied
    // units one for one would fail the byte search below.
    const BaseMsgID m("KIV:kiv", "UnresolvedUnit", {u"\u00B5s"});
    const bce::Exception e(m);
    EXPECT_EQ(e.GetID(), "KIV:kiv:UnresolvedUnit");
    EXPECT_EQ(e.GetMsgID(), m);
    EXPECT_EQ(e.GetMessageTxt(), textcatalog::messageUText(m));
    EXPECT_EQ(std::string(e.what()), textcatalog::messageText(m));
    EXPECT_NE(std::string(e.what()).find("\xC2\xB5s"), std::string::npos);
}

TEST(Exception, GivenTextStandsInForCatalogueText) {
    // The second argument replaces only the text. The id still comes from the message.
    const bce::Exception e(BaseMsgID("kivstore:kvr", "InternalError"), u"own text");
    EXPECT_EQ(e.GetMessageTxt(), u"own text");
    EXPECT_STREQ(e.what(), "own text");
    EXPECT_EQ(e.GetID(), "kivstore:kvr:InternalError");
}

TEST(Exception, IsCatchableThroughEachInterfaceAndAsStdException) {
    auto thrower = [] { throw bce::Exception(BaseMsgID("rowvault:rvfile", "Locked", {"a", "b"})); };
    // This matches only while std::exception is an unambiguous public base. If the interfaces
    // brought it in twice without virtual inheritance, the handler would be skipped.
    EXPECT_THROW(thrower(), std::exception);
    EXPECT_THROW(thrower(), bce::IException);
    EXPECT_THROW(thrower(), bce::IMsgIDException);
    EXPECT_THROW(thrower(), bce::IUserException);
    try {
        thrower();
    } catch (const bce::IException& e) {
        EXPECT_EQ(std::string(e.what()), textcatalog::messageText(BaseMsgID("rowvault:rvfile", "Locked", {"a", "b"})));
    }
}

TEST(GetErrorId, GivesIdOfMessagesAndIdExceptionsAndEmptyForOthers) {
    const BaseMsgID m("rowvault:rvfile", "Locked", {"x", "y"});
    EXPECT_EQ(bce::get_error_id(m), "rowvault:rvfile:Locked");
    EXPECT_EQ(bce::get_error_id(bce::Exception(m)), "rowvault:rvfile:Locked");
    EXPECT_EQ(bce::get_error_id(ExceptionWithCauses(BaseMsgID("kivstore:kvr", "NoSuchRun"))), "kivstore:kvr:NoSuchRun");
    const bce::Exception idEx(m);
    // The static type is now std::exception, which knows nothing of ids, so get_error_id() has to
    // find the id from the dynamic type.
    const std::exception& asStd = idEx;
    EXPECT_EQ(bce::get_error_id(asStd), "rowvault:rvfile:Locked");
    // An exception without an id gives an empty string and no error, so callers can simply test
    // for empty.
    EXPECT_EQ(bce::get_error_id(std::runtime_error("plain")), "");
}

// The failure routine turns a "Locked" diagnostic into an exception whose
// arguments are that diagnostic's id and text.
TEST(Exception, LockedExceptionBuiltFromDiagnosticKeepsItsIdAndText) {
    const ExceptionWithCauses locked(BaseMsgID("rowvault:rvfile", "Locked", {"db", "busy"}));
    // The argument list mixes encodings: the id is an 8-bit string, the text a UTF-16 one.
    const BaseMsgID msg("rowvault:rvfile", "Locked", {locked.GetID(), locked.GetMessageTxt()});
    try {
        throw bce::Exception(msg);
    } catch (const std::exception& e) {
        EXPECT_EQ(bce::get_error_id(e), "rowvault:rvfile:Locked");
        // The reference form of dynamic_cast throws std::bad_cast when the interface is absent, so
        // the test fails there and no null is dereferenced.
        const auto& user = dynamic_cast<const bce::IUserException&>(e);
        EXPECT_NE(user.GetMessageTxt().find(u"rowvault:rvfile:Locked"), std::u16string::npos);
        EXPECT_NE(user.GetMessageTxt().find(locked.GetMessageTxt()), std::u16string::npos);
    }
}

TEST(BadAlloc, IsStdBadAllocWithMessageId) {
    try {
        throw bce::bad_alloc();
    } catch (const std::bad_alloc& e) {
        EXPECT_EQ(bce::get_error_id(e), "bedrock:core:OutOfMemory");
        EXPECT_STRNE(e.what(), "");
    }
    // The type must remain bce::bad_alloc. A rethrow as plain std::bad_alloc would lose the
    // message id.
    EXPECT_THROW(bce::bad_alloc().rethrow(), bce::bad_alloc);
}

TEST(ExceptionWithCauses, KeepsCausesAndReportsThemIndented) {
    ExceptionWithCauses top(BaseMsgID("kivstore:kvr", "InternalError"));
    ExceptionWithCauses mid(BaseMsgID("PNDD:pndd", "DictFuncThrewStdException", {"disk full"}));
    // The tree is built from the inside out: Corrupt goes into mid before mid goes into top, which
    // gives a chain of three levels.
    mid.addCause(ExceptionWithCauses(BaseMsgID("rowvault:rvfile", "Corrupt", {"f.db", "unknown"})));
    top.addCause(mid);
    ASSERT_EQ(top.getCauses().size(), 1u);
    ASSERT_EQ(top.getCauses()[0]->getCauses().size(), 1u);
    EXPECT_EQ(top.getCauses()[0]->getCauses()[0]->GetID(), "rowvault:rvfile:Corrupt");

    const std::string report = top.getReport();
    EXPECT_NE(report.find("[kivstore:kvr:InternalError]"), std::string::npos);
    // Indentation grows by two spaces a level, so mid is expected after two spaces and Corrupt
    // after four.
    EXPECT_NE(report.find("\n  "), std::string::npos);
    EXPECT_NE(report.find("\n    "), std::string::npos);
    EXPECT_NE(report.find("disk full"), std::string::npos);
}

TEST(ExceptionWithCauses, CopyIsIndependentOfOriginal) {
    ExceptionWithCauses a(BaseMsgID("kivstore:kvr", "NoSuchObject"));
    ExceptionWithCauses b = a;
    // Only the copy gets a cause. If the two objects shared their list of causes, it would show up
    // in the original as well.
    b.addCause(ExceptionWithCauses(BaseMsgID("kivstore:kvr", "NoSuchRun")));
    EXPECT_TRUE(a.getCauses().empty());
    EXPECT_EQ(b.getCauses().size(), 1u);
}

}  // namespace
