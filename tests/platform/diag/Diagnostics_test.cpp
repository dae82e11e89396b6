/*
 * Treats the diagnostics list as an ordered container of shared exception entries that is itself
 * an ExceptionWithCauses, so it can be filled, copied, thrown and rethrown entry by entry. Tests
 * start from getEmptyInstance() and fill their own lists, so they share no state and can run in
 * any order. A list answers GetID() with the id of its first entry. Two ways of keeping a failure
 * are told apart: an entry alone, and an entry paired with the exception_ptr of the object that
 * was thrown.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace {

using pndiag::except::ExceptionWithCauses;
using pndiag::util::diagnostics;
using textcatalog::BaseMsgID;

// A subclass that does not override rethrow(): its type survives only where
// the list keeps the original exception object.
struct DatabaseFailure : ExceptionWithCauses {
    using ExceptionWithCauses::ExceptionWithCauses;
};

// The component is fixed, so msg("NoSuchRun") has the full id "kivstore:kvr:NoSuchRun" that the
// expectations spell out.
BaseMsgID msg(const char* id) { return BaseMsgID("kivstore:kvr", id); }

TEST(Diagnostics, EmptyInstanceIsEmptyAndHasNoId) {
    const auto d = diagnostics::getEmptyInstance();
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.GetID(), "");
    EXPECT_EQ(d.begin(), d.end());
    // With no first entry there is nothing to extract, so the call throws instead of giving an
    // exception with an empty id.
    EXPECT_THROW(d.extractExceptionWithCauses(), std::logic_error);
}

TEST(Diagnostics, AppendKeepsOrderAndListReportsFirstEntry) {
    auto d = diagnostics::getEmptyInstance();
    // Three forms of append follow: a bare message id, an exception object and a shared pointer.
    // Each puts one entry at the end.
    d.append(msg("NoSuchRun"));
    d.append(ExceptionWithCauses(msg("NoSuchSignal")));
    auto shared = std::make_shared<ExceptionWithCauses>(msg("InvalidData"));
    d.append(shared);

    // ASSERT rather than EXPECT, because the index accesses below would run past the end if an
    // append were lost.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]->GetID(), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(d[1]->GetID(), "kivstore:kvr:NoSuchSignal");
    EXPECT_EQ(d[2].get(), shared.get());  // the shared form keeps the very object
    EXPECT_EQ(d.GetID(), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(d.GetMessageTxt(), d[0]->GetMessageTxt());
    std::size_t n = 0;
    for (const auto& e : d) {
        EXPECT_TRUE(e);
        ++n;
    }
    EXPECT_EQ(n, 3u);
}

TEST(Diagnostics, ReplaceDropsEveryEarlierEntry) {
    auto d = diagnostics::getEmptyInstance();
    d.append(msg("NoSuchRun"));
    d.append(msg("NoSuchSignal"));
    d.replace(BaseMsgID("PNDD:pndd", "DictFuncThrewStdException", {"boom"}));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.GetID(), "PNDD:pndd:DictFuncThrewStdException");
    EXPECT_EQ(d.front()->GetMsgID().args().size(), 1u);
    d.clear();
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.GetID(), "");
}

TEST(Diagnostics, ExtractGivesSingleEntryOrFirstWithOthersAsCauses) {
    auto d = diagnostics::getEmptyInstance();
    ExceptionWithCauses first(BaseMsgID("rowvault:rvfile", "Corrupt", {"f", "unknown"}));
    // The entry has a cause of its own before it enters the list, so causes added by extraction
    // can be told from it.
    first.addCause(ExceptionWithCauses(msg("InternalError")));
    d.append(first);
    EXPECT_EQ(d.extractExceptionWithCauses().GetID(), "rowvault:rvfile:Corrupt");
    // A single entry comes back as it is, with its one cause and nothing added.
    EXPECT_EQ(d.extractExceptionWithCauses().getCauses().size(), 1u);

    d.append(msg("NoSuchRun"));
    const ExceptionWithCauses all = d.extractExceptionWithCauses();
    EXPECT_EQ(all.GetID(), "rowvault:rvfile:Corrupt");
    // The first entry's own cause stays at index 0 and the second entry follows at index 1, which
    // makes 1 + 1 = 2.
    ASSERT_EQ(all.getCauses().size(), 2u);
    EXPECT_EQ(all.getCauses()[1]->GetID(), "kivstore:kvr:NoSuchRun");
    // Extracting does not change the list or its entries.
    EXPECT_EQ(d.size(), 2u);
    // Still one cause: the extra one went into the extracted exception, not into the stored entry.
    EXPECT_EQ(d[0]->getCauses().size(), 1u);
    EXPECT_EQ(d.getCauses().size(), 2u);
}

TEST(Diagnostics, ThrownListIsCatchableAsListAndAsExceptionWithCauses) {
    auto d = diagnostics::getEmptyInstance();
    d.append(msg("InvalidColor"));
    try {
        d.rethrow();
    } catch (const diagnostics& caught) {
        EXPECT_EQ(caught.size(), 1u);
    }
    try {
        // The static type here is diagnostics, so the whole list is copied into the thrown object
        // and the base-class handler sees it by reference, without slicing.
        throw d;
    } catch (const ExceptionWithCauses& caught) {
        EXPECT_EQ(caught.GetID(), "kivstore:kvr:InvalidColor");
    }
    try {
        // The list handler has to stand first. A diagnostics object is also an
        // ExceptionWithCauses, so the base handler in front would take a list too and hide the
        // difference.
        throw d.extractExceptionWithCauses();
    } catch (const diagnostics&) {
        ADD_FAILURE() << "the extracted failure is not a list";
    } catch (const ExceptionWithCauses& caught) {
        EXPECT_EQ(caught.GetID(), "kivstore:kvr:InvalidColor");
    }
}

TEST(Diagnostics, EntryFromCatchBlockRethrowsOriginalObjectWithItsType) {
    auto d = diagnostics::getEmptyInstance();
    const DatabaseFailure* thrownAddress = nullptr;
    try {
        throw DatabaseFailure(BaseMsgID("rowvault:rvfile", "Locked", {"a", "b"}));
    } catch (const ExceptionWithCauses& e) {
        thrownAddress = dynamic_cast<const DatabaseFailure*>(&e);
        // The exception_ptr must be taken inside the handler, since current_exception() is null
        // outside one. The clone serves for reading the id and text, the exception_ptr for
        // rethrowing.
        d.append(e.clone(), std::current_exception());
    }
    EXPECT_EQ(d.GetID(), "rowvault:rvfile:Locked");
    try {
        d.rethrowEntry(0);
    } catch (const DatabaseFailure& e) {
        // An equal address shows that the thrown object itself came back, kept alive by the
        // exception_ptr in the list.
        EXPECT_EQ(&e, thrownAddress);
        EXPECT_EQ(e.GetID(), "rowvault:rvfile:Locked");
    } catch (...) {
        ADD_FAILURE() << "type not preserved";
    }
    // The origin travels with the entry into other lists.
    auto other = diagnostics::getEmptyInstance();
    other.replace(d);
    EXPECT_THROW(other.rethrowEntry(0), DatabaseFailure);
    // The list has one entry, so index 1 is the first one out of range.
    EXPECT_THROW(other.rethrowEntry(1), std::out_of_range);
}

TEST(Diagnostics, EntryWithoutOriginRethrowsThroughItsOwnRethrow) {
    auto d = diagnostics::getEmptyInstance();
    d.append(msg("NoSuchObject"));
    EXPECT_THROW(d.rethrowEntry(0), ExceptionWithCauses);
}

TEST(Diagnostics, AppendingListsFlattensEntries) {
    auto inner = diagnostics::getEmptyInstance();
    inner.append(msg("NoSuchRun"));
    inner.append(msg("NoSuchSignal"));
    auto outer = diagnostics::getEmptyInstance();
    outer.append(msg("InvalidData"));
    outer.append(inner);
    // The base reference hides the list type at compile time, yet its entries must still be spread
    // out and not nested as one.
    const ExceptionWithCauses& asBase = inner;
    outer.append(asBase);  // dispatches on the dynamic type
    outer.append(inner.clone());
    // One entry of its own plus two from each of the three forms of inner: 1 + 3 * 2 = 7.
    ASSERT_EQ(outer.size(), 7u);
    for (const auto& e : outer) EXPECT_EQ(dynamic_cast<const diagnostics*>(e.get()), nullptr);
    // Source and target are the same list here. The result must be exactly double, so the append
    // may take only the 7 entries present at its start.
    outer.append(outer);
    EXPECT_EQ(outer.size(), 14u);
}

TEST(Diagnostics, CopiesShareEntriesButNotMembership) {
    auto a = diagnostics::getEmptyInstance();
    a.append(msg("NoSuchRun"));
    diagnostics b = a;
    b.append(msg("NoSuchSignal"));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].get(), b[0].get());
}

TEST(Diagnostics, NullEntryIsRefused) {
    auto d = diagnostics::getEmptyInstance();
    // The refusal leaves the list unchanged, so code that walks the entries can dereference them
    // without a null check.
    EXPECT_THROW(d.append(diagnostics::Entry()), std::invalid_argument);
    EXPECT_TRUE(d.empty());
}

}  // namespace
