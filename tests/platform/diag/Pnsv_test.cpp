/*
 * Covers the passage between C++ exceptions and pnsv::Diagnostic values: a caught exception
 * becomes a diagnostic, which can then be thrown again, discarded, reported as a warning or turned
 * into a list. diagnosticOf() is the usual way in; it runs a throwing function and creates the
 * diagnostic while the exception is still being handled. The interrupt flag, the recorded warnings
 * and the warning sink outlive a single test, so tests that change them put them back before they
 * end. The closing test deals with strings given literally or by message id.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include <bedrock/core/except.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <pnsv/diagnostics.hpp>
#include <pnsv/pnsvStringOrID.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/Catalogue.hpp>

namespace {

using pndiag::except::ExceptionWithCauses;
using textcatalog::BaseMsgID;

// Adds nothing but a type, which shows whether the thrown object itself came back or only an
// exception rebuilt from its id. The unnamed namespace keeps it apart from the struct of the same
// name in Diagnostics_test.cpp.
struct DatabaseFailure : ExceptionWithCauses {
    using ExceptionWithCauses::ExceptionWithCauses;
};

// The diagnostic is created inside the handler because pnsvCreateDiagnosticFromCatchClause() takes
// no argument and depends on the exception being handled at that moment. If the thrower returns
// normally, the test is marked as failed and the caller gets an empty diagnostic.
pnsv::Diagnostic diagnosticOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return pnsvCreateDiagnosticFromCatchClause();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Pairs an exception to throw with the id its diagnostic must report. The interrupt flag is
// expected to be true only for a thread interruption.
struct CatchCase {
    const char* name;
    std::function<void()> thrower;
    std::string id;
    bool interrupt;
};

void PrintTo(const CatchCase& c, std::ostream* os) { *os << c.name; }

class CreateDiagnosticFromCatchClause : public ::testing::TestWithParam<CatchCase> {};

TEST_P(CreateDiagnosticFromCatchClause, GivesIdOfCaughtException) {
    const auto& c = GetParam();
    const pnsv::Diagnostic d = diagnosticOf(c.thrower);
    // Stops at an empty diagnostic, since the checks below all read from it.
    ASSERT_TRUE(d);
    EXPECT_EQ(d.GetID(), c.id);
    EXPECT_EQ(d.isInterrupt(), c.interrupt);
    EXPECT_FALSE(d.GetMessageTxt().empty());
    // The origin is kept even for a thrown int, which has neither an id nor a text of its own.
    EXPECT_TRUE(d.origin());
}

// Exceptions that carry an id keep it, and a list answers with that of its first entry. The others
// get an id by kind: runtime_error becomes UnexpectedStdException, and the int 42 becomes
// UnexpectedException. boost::thread_interrupted does not derive from std::exception, so it must
// be recognised separately or it would end up with the int.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CreateDiagnosticFromCatchClause,
    ::testing::Values(
        CatchCase{"exceptionWithCauses",
                  [] { throw ExceptionWithCauses(BaseMsgID("kivstore:kvr", "NoSuchSignal")); },
                  "kivstore:kvr:NoSuchSignal", false},
        CatchCase{"subclass", [] { throw DatabaseFailure(BaseMsgID("rowvault:rvfile", "Corrupt", {"f", "x"})); },
                  "rowvault:rvfile:Corrupt", false},
        CatchCase{"idException",
                  [] { throw bedrock::core::except::Exception(BaseMsgID("rowvault:rvfile", "Locked", {"a", "b"})); },
                  "rowvault:rvfile:Locked", false},
        CatchCase{"badAlloc", [] { throw bedrock::core::except::bad_alloc(); }, "bedrock:core:OutOfMemory", false},
        CatchCase{"diagnosticsList",
                  [] {
                      auto d = pndiag::util::diagnostics::getEmptyInstance();
                      d.append(BaseMsgID("kivstore:kvr", "InvalidData"));
                      d.append(BaseMsgID("kivstore:kvr", "NoSuchRun"));
                      throw d;
                  },
                  "kivstore:kvr:InvalidData", false},
        CatchCase{"runtimeError", [] { throw std::runtime_error("disk on fire"); }, "pnsv:sv:UnexpectedStdException",
                  false},
        CatchCase{"notAnException", [] { throw 42; }, "pnsv:sv:UnexpectedException", false},
        CatchCase{"threadInterrupted", [] { throw boost::thread_interrupted(); }, "pnsv:sv:Interrupted", true}));

TEST(CreateDiagnosticFromCatchClause, StdExceptionTextBecomesTheArgument) {
    const auto d = diagnosticOf([] { throw std::runtime_error("disk on fire"); });
    // The what() text is stored as the one argument and reaches the message through the catalogue
    // pattern.
    ASSERT_EQ(d.exception()->GetMsgID().argCount(), 1u);
    EXPECT_EQ(d.exception()->GetMsgID().args()[0].toString(), "disk on fire");
    EXPECT_NE(d.GetMessageTxt().find(u"disk on fire"), std::u16string::npos);
}

TEST(CreateDiagnosticFromCatchClause, IdExceptionKeepsItsArgumentsAndText) {
    const BaseMsgID m("rowvault:rvfile", "Locked", {"db", u"held"});
    // Capturing m by reference works because diagnosticOf() runs the lambda before it returns.
    const auto d = diagnosticOf([&] { throw bedrock::core::except::Exception(m, u"custom"); });
    // The whole message is compared, so the narrow and the UTF-16 argument must both arrive, even
    // though the custom text hides them from the reader.
    EXPECT_EQ(d.exception()->GetMsgID(), m);
    EXPECT_EQ(d.GetMessageTxt(), u"custom");
}

TEST(CreateDiagnosticFromCatchClause, OutsideCatchBlockGivesGenericFailure) {
    // No exception is being handled here, yet the result is a usable diagnostic with a generic id,
    // not an empty one.
    const auto d = pnsvCreateDiagnosticFromCatchClause();
    EXPECT_EQ(d.GetID(), "pnsv:sv:UnexpectedException");
}

TEST(ThrowIExceptionFromDiagnostic, RethrowsCaughtObjectWithItsType) {
    const auto d = diagnosticOf([] { throw DatabaseFailure(BaseMsgID("rowvault:rvfile", "Corrupt", {"f", "x"})); });
    EXPECT_THROW(pnsvThrowIExceptionFromDiagnostic(d), DatabaseFailure);
    const auto s = diagnosticOf([] { throw std::runtime_error("plain"); });
    // The original runtime_error comes back, although its diagnostic reports the id
    // UnexpectedStdException.
    EXPECT_THROW(pnsvThrowIExceptionFromDiagnostic(s), std::runtime_error);
    const auto l = diagnosticOf([] {
        auto list = pndiag::util::diagnostics::getEmptyInstance();
        list.append(BaseMsgID("kivstore:kvr", "InvalidData"));
        throw list;
    });
    EXPECT_THROW(pnsvThrowIExceptionFromDiagnostic(l), pndiag::util::diagnostics);
}

TEST(ThrowIExceptionFromDiagnostic, DiagnosticFromMessageIdThrowsThatId) {
    const auto d = pnsvCreateDiagnostic(BaseMsgID("kivstore:kvr", "StorageLocIsFile", {u"/tmp/x"}), u"");
    try {
        // This diagnostic was never made from a caught exception, so there is no object to
        // rethrow. An exception carrying the diagnostic's id is thrown instead.
        pnsvThrowIExceptionFromDiagnostic(d);
    } catch (const bedrock::core::except::IMsgIDException& e) {
        EXPECT_EQ(e.GetID(), "kivstore:kvr:StorageLocIsFile");
    }
}

TEST(ThrowIExceptionFromDiagnostic, ContextWrapsTheFailureAsCause) {
    const auto d = pnsvCreateDiagnostic(BaseMsgID("KIV:kiv", "InvalidRunID"));
    try {
        // With a context the id on the outside is ErrorWithContext, and the original failure sits
        // one level down. Code looking for InvalidRunID has to search the causes.
        pnsvThrowIExceptionFromDiagnostic(d, u"while loading");
    } catch (const ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "pnsv:sv:ErrorWithContext");
        ASSERT_EQ(e.getCauses().size(), 1u);
        EXPECT_EQ(e.getCauses()[0]->GetID(), "KIV:kiv:InvalidRunID");
        EXPECT_NE(e.GetMessageTxt().find(u"while loading"), std::u16string::npos);
    }
}

TEST(ThrowIExceptionFromDiagnostic, EmptyDiagnosticStillThrows) {
    try {
        // Even without anything to report the call ends in an exception, so statements after it
        // are not reached.
        pnsvThrowIExceptionFromDiagnostic(pnsv::Diagnostic());
    } catch (const ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "pnsv:sv:NoDiagnostic");
    }
}

TEST(CreateDiagnostic, TextStandsInForCatalogueTextInEitherEncoding) {
    const BaseMsgID m("KIV:kiv", "LowDiskSpaceRunDelete", {u"Run 3"});
    EXPECT_EQ(pnsvCreateDiagnostic(m).GetMessageTxt(), textcatalog::messageUText(m));
    // An empty text counts as no text, so the catalogue text is used again.
    EXPECT_EQ(pnsvCreateDiagnostic(m, std::string()).GetMessageTxt(), textcatalog::messageUText(m));
    EXPECT_EQ(pnsvCreateDiagnostic(m, u"mine").GetMessageTxt(), u"mine");
    // The bytes C3 A9 are one character in UTF-8, U+00E9. Widening them byte by byte would give
    // two characters.
    EXPECT_EQ(pnsvCreateDiagnostic(m, std::string("\xC3\xA9")).GetMessageTxt(), u"\u00E9");
    EXPECT_EQ(pnsvCreateDiagnostic(m).GetID(), "KIV:kiv:LowDiskSpaceRunDelete");
}

TEST(DiscardDiagnostic, RestoresInterruptOnlyForInterruptions) {
    // The flag outlives the test, so it is cleared first. Neither the ordinary failure nor the
    // empty diagnostic below may set it.
    pnsv::setInterruptPending(false);
    pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(diagnosticOf([] { throw std::runtime_error("x"); }));
    pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(pnsv::Diagnostic());
    EXPECT_FALSE(pnsv::isInterruptPending());
    // Catching an interruption ends it. Discarding its diagnostic has to set the flag again, or
    // the request to stop would be lost.
    pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(diagnosticOf([] { throw boost::thread_interrupted(); }));
    EXPECT_TRUE(pnsv::isInterruptPending());
    // Cleared once more so that later tests do not find an interrupt pending.
    pnsv::setInterruptPending(false);
}

TEST(ReportAsWarning, RecordsWarningsInOrderUntilReset) {
    pnsv::resetReportedWarnings();
    std::vector<std::string> seen;
    pnsv::setWarningSink([&](const pnsv::WarningRecord& r) { seen.push_back(r.id); });
    const BaseMsgID m("KIV:kiv", "LowDiskSpaceRunDelete", {u"Run 1"});
    pnsvReportAsWarning(pnsvCreateDiagnostic(m));
    pnsvReportAsWarning(pnsv::Diagnostic());  // nothing to report
    pnsvReportAsWarning(pnsvCreateDiagnostic(BaseMsgID("KIV:kiv", "LowDiskSpaceRecordOff")));
    // The sink refers to the local vector, so it must be removed before the test ends. It happens
    // ahead of ASSERT_EQ because a failed ASSERT leaves the function at once and the sink would
    // then refer to a destroyed object.
    pnsv::setWarningSink(nullptr);

    const auto w = pnsv::reportedWarnings();
    // Three reports were made, but the empty diagnostic between the two warnings left no record.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].id, "KIV:kiv:LowDiskSpaceRunDelete");
    EXPECT_EQ(w[0].text, textcatalog::messageUText(m));
    EXPECT_EQ(w[1].id, "KIV:kiv:LowDiskSpaceRecordOff");
    EXPECT_EQ(seen, (std::vector<std::string>{"KIV:kiv:LowDiskSpaceRunDelete", "KIV:kiv:LowDiskSpaceRecordOff"}));
    pnsv::resetReportedWarnings();
    EXPECT_TRUE(pnsv::reportedWarnings().empty());
}

// Warnings come from tasks on several threads at once.
TEST(ReportAsWarning, ConcurrentReportsAreAllRecorded) {
    pnsv::resetReportedWarnings();
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each turn adds a warning and then reads the whole list, so reads overlap with writes
            // from the other threads.
            for (int i = 0; i < kEach; ++i) {
                // The argument differs for each report: thread 2 at i = 7 gives 2007, and as i
                // stays below 50 the ranges of the threads do not meet.
                pnsvReportAsWarning(pnsvCreateDiagnostic(BaseMsgID("KIV:kiv", "LowDiskSpaceRunDelete", {t * 1000 + i})));
                (void)pnsv::reportedWarnings();
            }
        });
    }
    // All threads must have finished before the count, which is then 4 * 50 = 200 if no report was
    // lost.
    for (auto& th : threads) th.join();
    EXPECT_EQ(pnsv::reportedWarnings().size(), static_cast<std::size_t>(kThreads * kEach));
    pnsv::resetReportedWarnings();
}

TEST(CreateCoreDiagnostics, GivesOneEntryListKeepingTheOrigin) {
    EXPECT_TRUE(pnsv::except::createCoreDiagnostics(pnsv::Diagnostic()).empty());
    const auto d = diagnosticOf([] { throw DatabaseFailure(BaseMsgID("rowvault:rvfile", "Locked", {"a", "b"})); });
    const auto list = pnsv::except::createCoreDiagnostics(d);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.extractExceptionWithCauses().GetID(), "rowvault:rvfile:Locked");
    // The origin passes from the diagnostic into the list entry. Without it the rethrow would give
    // only the base type.
    EXPECT_THROW(list.rethrowEntry(0), DatabaseFailure);

    const auto fromList = diagnosticOf([] {
        auto l = pndiag::util::diagnostics::getEmptyInstance();
        l.append(BaseMsgID("kivstore:kvr", "InvalidData"));
        l.append(BaseMsgID("kivstore:kvr", "NoSuchRun"));
        throw l;
    });
    // A diagnostic made from a thrown list is spread out again into its two entries, not wrapped
    // as one.
    EXPECT_EQ(pnsv::except::createCoreDiagnostics(fromList).size(), 2u);
}

TEST(StringOrID, LiteralOrMessageTextOnUse) {
    EXPECT_TRUE(pnsvStringOrID().isEmpty());
    EXPECT_EQ(pnsvStringOrID().getUString(), u"");
    EXPECT_EQ(pnsvStringOrID(u"lit").getUString(), u"lit");
    EXPECT_EQ(pnsvStringOrID("caf\xC3\xA9").getUString(), u"caf\u00E9");
    const BaseMsgID m("kivstore:kvr", "RealSignalName", {u"sig"});
    const pnsvStringOrID id(m);
    EXPECT_TRUE(id.isID());
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(id.getUString(), textcatalog::messageUText(m));
    EXPECT_EQ(id.getUString(), pnsvGetMessageFromMessageIDAsUString(m));
    EXPECT_NE(id.getUString().find(u"sig"), std::u16string::npos);
    EXPECT_EQ(id, pnsvStringOrID(m));
    // The two show the same text but are unequal, because one holds an id and the other a literal.
    // Comparison goes by what is stored, not by what is displayed.
    EXPECT_NE(id, pnsvStringOrID(id.getUString()));
}

}  // namespace
