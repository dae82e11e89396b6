/*
 * Checks what making, changing, copying and finding a run leaves in the repository. The tests come
 * at a run from two sides: they act through Set and then read the stored row with row(), or write
 * the row and ask Set about it. Number records and the order record are shared by the runs of a
 * test, so the order of the newRun() calls decides the numbers and positions expected. Refused
 * calls are compared by the error identifier that raisedId() returns.
 */
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "kivstore/ObjectManager/Element.hpp"
#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

using RunCreation = RunsTest;

TEST_F(RunCreation, NumberedRunHasItsRowDateNameMetadataAndNextNumber) {
    const double before = static_cast<double>(std::time(nullptr));
    std::vector<std::unique_ptr<Set>> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(newRun());

    // The checks start only after all three runs exist, so they also show that a later run leaves
    // the number and row of an earlier one alone.
    for (int i = 0; i < 3; ++i) {
        Set& run = *runs[static_cast<std::size_t>(i)];
        std::unique_ptr<kiv::ObjectRef> stored = row(run.getID());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getPropertyInt64(strings::InstanceID), kInstance);
        const double date = stored->getPropertyReal64(strings::Date);
        EXPECT_EQ(date, std::floor(date));
        EXPECT_GE(date, before);
        // The name is stored as the template with its placeholders still in it; they are not
        // replaced when the run is made.
        EXPECT_EQ(stored->getPropertyUString(strings::UName), u"Run <run_index>: <model_name>");
        EXPECT_EQ(stored->getPropertyInt32(strings::Visible), 0);
        EXPECT_EQ(stored->getPropertyInt32(strings::MarkedForDelete), 0);

        std::unique_ptr<kiv::ObjectRef> self(row(run.getID()));
        Refs metadata;
        repo().findObjects(strings::OutputMetaData, {}, metadata, {kiv::ObjectConstraint(strings::DataSet, self.get())});
        EXPECT_EQ(metadata.size(), 1u);

        EXPECT_EQ(numberRecord(run.getID()), i + 1);
        EXPECT_EQ(run.getRunNumber(), i + 1);
        EXPECT_TRUE(Set::isRunIDValid(run.getID()));
        EXPECT_EQ(Set::getCachedRunSimMode(run.getID()), "");
    }
    // ID 0 is the key of the repository's own record, which holds the last number given out: 3
    // after runs 1, 2 and 3.
    EXPECT_EQ(numberRecord(0), 3);
    EXPECT_EQ(Set::getHighestRunNumber(repo()), 3);
}

TEST_F(RunCreation, UnnumberedRunHasNoNumberRecordAndLeavesTheCounter) {
    const std::unique_ptr<Set> first = newRun();
    const std::unique_ptr<Set> unnumbered = newRun(false);
    EXPECT_EQ(numberRecord(unnumbered->getID()), -1);
    // The number reads as 1 although the run has no record of its own, so only numberRecord(),
    // with its -1, tells an unnumbered run from a numbered one.
    EXPECT_EQ(unnumbered->getRunNumber(), 1);
    EXPECT_EQ(numberRecord(0), 1);
    EXPECT_EQ(newRun()->getRunNumber(), 2);
}

TEST_F(RunCreation, NextRunNumberFollowsTheHighestNumberSet) {
    EXPECT_EQ(Set::getHighestRunNumber(repo()), 0);
    Set::setHighestRunNumber(repo(), 5);
    EXPECT_EQ(Set::getHighestRunNumber(repo()), 5);
    EXPECT_EQ(newRun()->getRunNumber(), 6);
    // The counter may also be set back. Run 6 exists by now, but the next number is worked out
    // from the stored 2 alone and becomes 3.
    Set::setHighestRunNumber(repo(), 2);
    EXPECT_EQ(newRun()->getRunNumber(), 3);
}

TEST_F(RunCreation, ListPositionComesFromTheInstanceOrderRecord) {
    // The first template of the repository also fixes the top flag: fix it first.
    Set::getRunNameTemplate(repo());
    struct Case {
        int showAtTop;
        int orderIndex;
        int minIndex;
        int maxIndex;
    };
    // With the top flag the new run goes one below the minimum, 0 - 1 = -1, and the minimum
    // follows it. Without the flag it goes one above the maximum, 5 + 1 = 6, and the maximum
    // follows. The other bound stays as it was.
    for (const Case& c : {Case{1, -1, -1, 5}, Case{0, 6, 0, 6}}) {
        SCOPED_TRACE(c.showAtTop);
        inTransaction(repo(), [&] {
            kiv::ObjectRef& record = orderRecord();
            record.setPropertyInt32(strings::ShowAtTop, c.showAtTop);
            record.setPropertyInt32(strings::MinIndex, 0);
            record.setPropertyInt32(strings::MaxIndex, 5);
        });
        EXPECT_EQ(newRun()->getOrderIndex(), c.orderIndex);
        EXPECT_EQ(orderRecord().getPropertyInt32(strings::MinIndex), c.minIndex);
        EXPECT_EQ(orderRecord().getPropertyInt32(strings::MaxIndex), c.maxIndex);
    }
}

TEST_F(RunCreation, RunMadeWithShowAtTopIsListedFirst) {
    const std::unique_ptr<Set> first = newRun();
    const std::unique_ptr<Set> second = newRun();
    inTransaction(repo(), [&] { orderRecord().setPropertyInt32(strings::ShowAtTop, 1); });
    EXPECT_TRUE(Set::getAppendRunToTop(repo()));
    const std::unique_ptr<Set> top = newRun();
    EXPECT_LT(top->getOrderIndex(), first->getOrderIndex());
    Refs listed;
    Set::getAllVisibleRuns(repo(), Set::kiv, listed, 0);
    EXPECT_EQ(idsOf(listed), (std::vector<int>{top->getID(), first->getID(), second->getID()}));
}

TEST_F(RunCreation, WithoutASingleOrderRecordTheRunKeepsTheDefaultPosition) {
    // A second record for the instance: no position is handed out.
    inTransaction(repo(), [&] {
        // The extra record offers a maximum of 7. Had it been used, the run below would stand at 8
        // instead of 0.
        std::unique_ptr<kiv::ObjectRef> extra = repo().createObject(strings::MinMaxOrderIndex, false);
        extra->setPropertyInt64(strings::InstanceID, kInstance);
        extra->setPropertyInt32(strings::MaxIndex, 7);
    });
    EXPECT_EQ(newRun()->getOrderIndex(), 0);
    // Now the other way to miss a single record: none at all. Making a run still works, and the
    // top flag, which lives in that record, reads as false.
    inTransaction(repo(), [&] {
        for (auto& record : rows(strings::MinMaxOrderIndex)) record->removeObject();
    });
    EXPECT_EQ(newRun()->getOrderIndex(), 0);
    EXPECT_FALSE(Set::getAppendRunToTop(repo()));
}

TEST_F(RunCreation, VisibleIsStoredInvertedAndMarkedRunsAreNotVisible) {
    const std::unique_ptr<Set> run = newRun();
    EXPECT_TRUE(run->isVisible());
    run->setVisible(false);
    // The column says hidden rather than visible: setVisible(false) writes 1 and setVisible(true)
    // writes 0.
    EXPECT_EQ(row(run->getID())->getPropertyInt32(strings::Visible), 1);
    EXPECT_FALSE(run->isVisible());
    run->setVisible(true);
    EXPECT_EQ(row(run->getID())->getPropertyInt32(strings::Visible), 0);
    EXPECT_TRUE(run->isVisible());
    row(run->getID())->setPropertyInt32(strings::MarkedForDelete, 1);
    EXPECT_FALSE(run->isVisible());
}

TEST_F(RunCreation, LookupFindsRunsAndVisibleLookupRefusesOnlyHiddenMarkedOnes) {
    const std::unique_ptr<Set> run = newRun();
    boost::shared_ptr<Set> found;
    EXPECT_TRUE(Set::lookupSet(run->getID(), found, repo()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getID(), run->getID());
    // A failed lookup also empties the pointer passed in: found still held the run from the lookup
    // above.
    EXPECT_FALSE(Set::lookupSet(0, found, repo()));
    EXPECT_FALSE(found);
    EXPECT_FALSE(Set::lookupSet(run->getID() + 1000, found, repo()));

    struct Case {
        int visible;
        int marked;
        bool found;
    };
    // lookupVisibleSet() is more lenient than isVisible(), which turns false on either flag. Here
    // a run that is only hidden, or only marked, is still found, and it takes both flags to refuse
    // it.
    for (const Case& c : {Case{0, 0, true}, Case{1, 0, true}, Case{0, 1, true}, Case{1, 1, false}}) {
        std::unique_ptr<kiv::ObjectRef> stored = row(run->getID());
        stored->setPropertyInt32(strings::Visible, c.visible);
        stored->setPropertyInt32(strings::MarkedForDelete, c.marked);
        boost::shared_ptr<Set> visible;
        EXPECT_EQ(Set::lookupVisibleSet(run->getID(), visible, repo()), c.found) << c.visible << c.marked;
        EXPECT_EQ(visible != nullptr, c.found);
    }
}

TEST_F(RunCreation, RegisteredRunClassesWrapRowsOfTheirName) {
    struct Custom : Set {
        using Set::Set;
    };
    int wrapped = 0;
    // Two ways to make the class are registered under one name: the first callback makes a new run
    // in a repository, the second wraps a row that already exists.
    Set::registerSetCreator(
        "custom.Run", [](kiv::ObjectManager& m) { return boost::shared_ptr<Set>(new Custom(m, true)); },
        [&wrapped](std::unique_ptr<kiv::ObjectRef> ref) {
            ++wrapped;
            return boost::shared_ptr<Set>(new Custom(std::move(ref)));
        });
    const boost::shared_ptr<Set> made = Set::createSetFromClassName(repo(), "custom.Run");
    EXPECT_TRUE(dynamic_cast<Custom*>(made.get()));
    made->setClassNameProperty("custom.Run");
    boost::shared_ptr<Set> found;
    ASSERT_TRUE(Set::lookupSet(made->getID(), found, repo()));
    EXPECT_TRUE(dynamic_cast<Custom*>(found.get()));
    EXPECT_EQ(wrapped, 1);

    // A name that was not registered falls back to a plain Set. It is a full run all the same and
    // takes number 2 after the custom one.
    const boost::shared_ptr<Set> plain = Set::createSetFromClassName(repo(), "other.Run");
    EXPECT_FALSE(dynamic_cast<Custom*>(plain.get()));
    EXPECT_EQ(plain->getRunNumber(), 2);
}

TEST_F(RunCreation, LinkedRunsReadAsZeroWhenTheyNameNoRun) {
    const std::unique_ptr<Set> baseline = newRun();
    const std::unique_ptr<Set> run = newRun();
    EXPECT_EQ(run->getBaselineSetID(), 0);
    EXPECT_EQ(run->getCompareToSetID(), 0);
    run->setBaselineSetID(baseline->getID());
    run->setCompareToSetID(baseline->getID());
    EXPECT_EQ(run->getBaselineSetID(), baseline->getID());
    EXPECT_EQ(run->getCompareToSetID(), baseline->getID());
    run->setCompareToSetID(0);
    EXPECT_EQ(run->getCompareToSetID(), 0);

    // The setter raises for an ID that belongs to no run, and the earlier link is still there
    // afterwards.
    EXPECT_EQ(raisedId([&] { run->setBaselineSetID(baseline->getID() + 1000); }), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(run->getBaselineSetID(), baseline->getID());

    // A link to a run that is gone names no run.
    inTransaction(repo(), [&] { row(baseline->getID())->removeObject(); });
    EXPECT_EQ(run->getBaselineSetID(), 0);
}

TEST_F(RunCreation, FlagsAndTextsReadBackWhatWasWritten) {
    const std::unique_ptr<Set> run = newRun();
    run->setName(u"named");
    run->setTargetComputer(u"host-7");
    run->setBaselineSetName(u"b");
    run->setCompareToSetName(u"c");
    run->setIsActivelyStreaming(true);
    run->setWorkerRunImported(true);
    run->setEnableRuntimeChunkMerging(true);
    run->setEnableOptimizedVisualization(true);
    run->setWasVisualizeOnly(true);
    EXPECT_EQ(run->getName(), u"named");
    EXPECT_EQ(run->getTargetComputer(), u"host-7");
    EXPECT_EQ(run->getBaselineSetName(), u"b");
    EXPECT_EQ(run->getCompareToSetName(), u"c");
    EXPECT_TRUE(run->isActivelyStreaming());
    EXPECT_TRUE(run->getWorkerRunImported());
    EXPECT_TRUE(run->getEnableRuntimeChunkMerging());
    EXPECT_TRUE(run->getEnableOptimizedVisualization());
    EXPECT_TRUE(run->getWasVisualizeOnly());
    run->setRunSignalsToInactive();
    EXPECT_FALSE(run->isActivelyStreaming());
    EXPECT_FALSE(run->isRunStreamingOnWorker());

    // The run's checksum and its metadata's checksum are separate values.
    run->setModelChecksum(5);
    EXPECT_EQ(run->getModelChecksum(), 0);
    EXPECT_EQ(row(run->getID())->getPropertyInt32(strings::ModelChecksum), 5);
}

TEST_F(RunCreation, CompositeComplexSupportIsTheApplicationsOrTheStoredFlag) {
    const std::unique_ptr<Set> run = newRun();
    struct Case {
        Set::Application application;
        bool stored;
        bool supports;
    };
    // kiv and ondulon support it even when the stored flag is false. CustomApp follows the stored
    // flag, and KIVComparison brings no support of its own.
    for (const Case& c : {Case{Set::kiv, false, true}, Case{Set::ondulon, false, true},
                          Case{Set::CustomApp, false, false}, Case{Set::CustomApp, true, true},
                          Case{Set::KIVComparison, false, false}}) {
        run->setApplication(c.application, false);
        // Written in every case, so the true stored by the fourth does not carry over to the
        // fifth, which expects false.
        run->setSupportsCompositeComplex(c.stored);
        EXPECT_EQ(run->getSupportsCompositeComplex(), c.supports) << c.application << c.stored;
    }
}

// A signal row as a run element.
struct TestElement : kiv::Element {
    using kiv::Element::Element;
    std::int32_t getCheckSum() const override { return 0; }
    std::string getElementType() const override { return "test"; }
};

TEST_F(RunCreation, AddingAnElementClearsTheHashFlagRemovingLeavesIt) {
    const std::unique_ptr<Set> run = newRun();
    // Run ID 0 leaves the signal without a run, so the parent found after addElement() comes from
    // that call.
    const int signalID = addSignal(0);
    const auto element = boost::make_shared<TestElement>(row(signalID, strings::Signal));
    run->setSignalHashesCached(true);
    run->addElement(element);
    EXPECT_EQ(element->getParentSetID(), run->getID());
    EXPECT_FALSE(run->areSignalHashesCached());
    // Set again because addElement() cleared it; otherwise the last check could not show that
    // removeElement() leaves the flag alone.
    run->setSignalHashesCached(true);
    run->removeElement(element);
    EXPECT_EQ(element->getParentSetID(), 0);
    EXPECT_TRUE(run->areSignalHashesCached());
}

TEST_F(RunCreation, ElementsWithoutARowAndAMissingManagerAreRefused) {
    const std::unique_ptr<Set> run = newRun();
    run->setSignalHashesCached(true);
    const auto rowless = boost::make_shared<TestElement>();
    // Both entries are spelled as pointers to the base class because the elements of a braced list
    // in a range for must share one type. The first is null, the second has an object but no row.
    for (const boost::shared_ptr<kiv::Element>& element :
         {boost::shared_ptr<kiv::Element>(), boost::shared_ptr<kiv::Element>(rowless)}) {
        EXPECT_EQ(raisedId([&] { run->addElement(element); }), "kivstore:kvr:InternalError");
        EXPECT_EQ(raisedId([&] { run->removeElement(element); }), "kivstore:kvr:InternalError");
    }
    // addElement() clears this flag when it succeeds, so finding it still set shows that the
    // refused calls did not get that far.
    EXPECT_TRUE(run->areSignalHashesCached());
    Refs signals;
    EXPECT_EQ(raisedId([&] { Set::getAllSignals(nullptr, Set::AllQuery, run->getID(), signals); }),
              "kivstore:kvr:InternalError");
}

TEST_F(RunCreation, BulkUpdateWritesAtTheCommit) {
    const std::unique_ptr<Set> run = newRun();
    const int before = run->getOrderIndex();
    run->beginBulkPropertyUpdate();
    const std::int32_t position = before + 17;
    run->getObjectReference()->setPropertyWithBulkSupport(strings::OrderIndex, &position);
    // row() fetches the row anew and still sees the old position, because the new one is held back
    // until the commit.
    EXPECT_EQ(row(run->getID())->getPropertyInt32(strings::OrderIndex), before);
    run->commitBulkPropertyUpdate();
    EXPECT_EQ(run->getOrderIndex(), before + 17);
}

TEST_F(RunCreation, CloneCopiesNameApplicationTestDataAndMetadataUnderANewNumber) {
    const std::unique_ptr<Set> source = newRun();
    source->setName(u"original <run_index>");
    source->setModel(u"plant");
    source->setGraphicalStopTime(9.0);
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> harness = repo().createObject(strings::KIVTestHarnessData, false);
        harness->setPropertyStdString(strings::Name, "suite");
        source->getObjectReference()->setPropertyObject(strings::TestHarnessDataID, *harness);
    });

    const std::unique_ptr<Set> copy = source->clone(Set::CustomApp);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->getID(), source->getID());
    EXPECT_EQ(copy->getRunNumber(), 2);
    // The copy takes the stored text as it stands, placeholder included, and puts in its own
    // number only for display, which gives "original 2".
    EXPECT_EQ(copy->getName(), u"original <run_index>");
    EXPECT_EQ(copy->getRunDisplayName(), u"original 2");
    EXPECT_EQ(copy->getApplication(), Set::CustomApp);
    EXPECT_EQ(copy->getModel(), u"plant");
    EXPECT_EQ(copy->getGraphicalStopTime(), 0.0);

    std::unique_ptr<kiv::ObjectRef> copiedHarness;
    copy->getObjectReference()->getPropertyObject(strings::TestHarnessDataID, copiedHarness, strings::TestHarnessData);
    ASSERT_TRUE(copiedHarness);
    EXPECT_EQ(copiedHarness->getPropertyStdString(strings::Name), "suite");
    std::unique_ptr<kiv::ObjectRef> unitData;
    copy->getObjectReference()->getPropertyObject(strings::TestUnitDataID, unitData, strings::TestHarnessData);
    EXPECT_FALSE(unitData);
}

TEST_F(RunCreation, CloneOfARunCopiesItsTopSignalsInOrder) {
    const std::unique_ptr<Set> source = newRun();
    // A braced list is evaluated from left to right, so the first entry is the signal made first.
    const std::vector<int> signals{addSignal(source->getID()), addSignal(source->getID())};
    const std::unique_ptr<Set> copy = source->clone(Set::kiv);
    boost::ptr_vector<kiv::ObjectRef> tops;
    copy->getAllSignals(Set::TopQuery, tops);
    std::vector<int> copiedFrom;
    for (kiv::ObjectRef& top : tops) {
        std::unique_ptr<kiv::ObjectRef> from;
        top.getPropertyObject(strings::SourceSignal, from, strings::Signal);
        // Each copied signal points back to the one it was made from. A missing link is entered as
        // 0, so it fails the comparison below instead of dereferencing null.
        copiedFrom.push_back(from ? from->getObjectID() : 0);
    }
    EXPECT_EQ(copiedFrom, signals);
}

TEST_F(RunCreation, RunMadeWhileTheInstanceIsClosedHasNoRowAndRefusesAccess) {
    kiv::KIVInstance::getInstance()->uninit();
    ASSERT_FALSE(kiv::KIVInstance::getInstance()->isRepositoryLoaded());
    // Making a run does not fail without a loaded repository; it gives a run with no row, and the
    // errors come when its ID or a property is used.
    const std::unique_ptr<Set> run = newRun();
    EXPECT_EQ(run->getObjectReference(), nullptr);
    EXPECT_EQ(raisedId([&] { run->getID(); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { run->setName(u"x"); }), "kivstore:kvr:InternalError");
}

TEST_F(RunCreation, CacheRebuildHoldsTheVisibleRunsOfTheMainRepositoryWithTheirModes) {
    kiv::ObjectManager& main = *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    const Set shown(true);
    shown.setSimMode("normal");
    const Set hidden(true);
    hidden.setVisible(false);
    int unknown = 0;
    inTransaction(main, [&] {
        // The row is written without going through Set, so the cache of run IDs does not learn of
        // it until it is rebuilt.
        std::unique_ptr<kiv::ObjectRef> run = main.createObject(strings::DataSet, false);
        run->setPropertyInt64(strings::InstanceID, static_cast<std::int64_t>(main.getInstanceID()));
        unknown = run->getObjectID();
    });
    EXPECT_FALSE(Set::isRunIDValid(unknown));

    // The rebuild goes by the stored rows: it takes in the bare row, whose two flags were never
    // written here and which counts as visible, and leaves out the run hidden above.
    Set::updateRunIDCache();
    EXPECT_TRUE(Set::isRunIDValid(shown.getID()));
    EXPECT_EQ(Set::getCachedRunSimMode(shown.getID()), "normal");
    EXPECT_TRUE(Set::isRunIDValid(unknown));
    EXPECT_FALSE(Set::isRunIDValid(hidden.getID()));
}

}  // namespace
}  // namespace kivtest
