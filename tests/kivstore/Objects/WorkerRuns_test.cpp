/*
 * Checks how a worker's run reaches the client: first as a streaming copy that is created while
 * only the run's id and description are known, later as a finished copy made from the worker's
 * repository. The client finds either one by worker instance and worker run id, and matches
 * signals by the worker's signal id. Plots set on streamed signals move to the finished copy's
 * signals, whose ids are then reported to the caller. The tests cover these steps one by one and
 * end with the whole path from streaming run to finished copy.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "kivstore/Objects/WorkerFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;

using Plots = std::vector<std::uint8_t>;

class WorkerRuns : public WorkerTest {
protected:
    // The description is the same for each call, so two runs made here differ only in worker run
    // id and worker instance. The result is the new client run's id, or 0 when none was made.
    int streamingRun(int workerRunID, std::int64_t workerInstance = kWorkerInstance) {
        return Set::createWorkerStreamingRun(client(), workerRunID, workerInstance, u"Run 3", u"vdp", u"node7",
                                             u"Task2", 0.5, 10.0);
    }

    int copyRun(int workerRunID, int& streamingRunID, std::vector<std::int32_t>& checked) {
        int id = 0;
        // The copy runs inside a client transaction, and its result leaves the lambda through id,
        // which stays 0 when nothing is copied. streamingRunID and checked are filled by the
        // callee.
        inTransaction(client(), [&] {
            id = Set::copyRunFromWorker(client(), worker(), workerRunID, streamingRunID, u"Task2", checked);
        });
        return id;
    }

    // A signal of the client run that stands for that worker signal.
    SignalPtr streamedSignal(Set& run, std::int32_t workerSignalID, const Plots& plots) {
        SignalPtr s = signalIn(client(), run);
        // This id is the only link to the worker's signal; the client signal has an id of its own.
        // With empty plots setChecked is not called, so the signal stays as it was created.
        s->setWorkerSignalID(&workerSignalID);
        if (!plots.empty()) s->setChecked(plots);
        return s;
    }
};

TEST_F(WorkerRuns, StreamingCopyIsMadeOnceUnnumberedAndNamedAfterItsTask) {
    const int id = streamingRun(12);
    ASSERT_NE(id, 0);
    // The pair of worker instance 9001 and run 12 is already present, so the second request makes
    // no run and returns 0.
    EXPECT_EQ(streamingRun(12), 0);
    // Another worker's run of the same id is another run.
    const int otherWorker = streamingRun(12, kWorkerInstance + 1);
    EXPECT_NE(otherWorker, 0);
    EXPECT_EQ(runIDs(client()), (std::vector<int>{id, otherWorker}));

    const boost::shared_ptr<Set> run = runOf(client(), id);
    EXPECT_EQ(run->getName(), u"Run 3 [Task2]");
    Refs numbers;
    // The displayed name carries the task in brackets, and no run number row refers to the run,
    // which is what unnumbered means here.
    client().findObjects(strings::RunNumberByRunID, {kiv::FindConstraint(strings::FK_SetID, id, orq::MatchEqual)},
                         numbers);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(run->getModel(), u"vdp");
    EXPECT_EQ(run->getRunMetaDataUstring(strings::MachineName), u"node7");
    EXPECT_EQ(run->getRunMetaDataUstring(strings::TaskName), u"Task2");
    EXPECT_EQ(run->getStartTime(), 0.5);
    EXPECT_EQ(run->getStopTime(), 10.0);

    std::int64_t workerInstance = 0;
    int workerRunID = 0;
    // The two flags start at the opposite of the expected result, so a getWorkerSettings that left
    // them alone would fail the checks below.
    bool streaming = false;
    bool hasSignals = true;
    run->getWorkerSettings(workerInstance, workerRunID, streaming, hasSignals);
    EXPECT_EQ(workerInstance, kWorkerInstance);
    EXPECT_EQ(workerRunID, 12);
    EXPECT_TRUE(streaming);
    EXPECT_FALSE(hasSignals);
    EXPECT_TRUE(run->wasStreamedFromWorker());
    EXPECT_FALSE(Set(client(), false).wasStreamedFromWorker());

    EXPECT_EQ(Set::lookupWorkerRun(client(), kWorkerInstance, 12)->getID(), id);
    EXPECT_FALSE(Set::lookupWorkerRun(client(), kWorkerInstance, 13));
}

TEST_F(WorkerRuns, SignalsFromTheWorkerAreClonedWithoutSamplesAndKeepTheWorkersIds) {
    std::unique_ptr<Set> source = workerRun();
    SignalPtr bus = signalIn(worker(), *source);
    SignalPtr element = signalIn(worker(), *source, bus);
    writeChunk(worker(), *element, 1, {0, 1}, {5, 6});
    SignalPtr scalar = signalIn(worker(), *source);
    const int id = streamingRun(source->getID());
    const boost::shared_ptr<Set> copy = runOf(client(), id);

    // An id that no worker run has adds no signals and leaves the copy usable for the real call
    // that follows.
    copy->addSignalsFromWorker(worker(), source->getID() + 100);
    EXPECT_TRUE(signalsOf(*copy, Set::AllQuery).empty());

    copy->addSignalsFromWorker(worker(), source->getID());
    // The element lies below the bus, so the top level holds two of the three signals, in the
    // order in which the worker created them.
    const std::vector<SignalPtr> tops = signalsOf(*copy, Set::TopQuery);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(workerSignalIDOf(*tops[0]), bus->getID());
    EXPECT_EQ(workerSignalIDOf(*tops[1]), scalar->getID());
    Refs children;
    tops[0]->getChildren(children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].getPropertyInt32(strings::WorkerSignalID), element->getID());
    Refs chunks;
    // The element has a chunk in the worker's repository; finding none in the client shows that
    // only the signals were cloned.
    client().findObjects(strings::Chunk, {}, chunks);
    EXPECT_TRUE(chunks.empty());
}

TEST_F(WorkerRuns, FinishedRunIsCopiedWithItsApplicationAndWorkerIds) {
    std::unique_ptr<Set> source = workerRun(Set::ondulon);
    writeChunk(worker(), *signalIn(worker(), *source), 1, {0, 1}, {5, 6});
    // Starting at -1 shows that the copy writes 0 itself when the client has no streaming run for
    // this worker run.
    int streamingRunID = -1;
    std::vector<std::int32_t> checked;

    const int id = copyRun(source->getID(), streamingRunID, checked);
    ASSERT_NE(id, 0);
    EXPECT_EQ(streamingRunID, 0);
    EXPECT_TRUE(checked.empty());
    const boost::shared_ptr<Set> copy = runOf(client(), id);
    EXPECT_EQ(copy->getApplication(), Set::ondulon);
    EXPECT_EQ(copy->getRunMetaDataUstring(strings::TaskName), u"Task2");
    std::int64_t workerInstance = 0;
    int workerRunID = 0;
    bool streaming = true;
    bool hasSignals = false;
    copy->getWorkerSettings(workerInstance, workerRunID, streaming, hasSignals);
    EXPECT_EQ(workerInstance, kWorkerInstance);
    EXPECT_EQ(workerRunID, source->getID());
    EXPECT_FALSE(streaming);
    EXPECT_TRUE(hasSignals);
}

// Four worker run ids are refused for different reasons, and a refusal must leave the client's
// runs and the checked list as they were. The streaming run's id is reported even so: the third
// case returns 0 as the new run but still hands back streamingCopy.
TEST_F(WorkerRuns, NothingIsCopiedOnceTheClientCopyStopsStreamingOrTheWorkerMarkedTheRunImported) {
    std::unique_ptr<Set> copiedBefore = workerRun();
    std::unique_ptr<Set> imported = workerRun();
    imported->setWorkerRunImported(true);
    std::unique_ptr<Set> streamedAndImported = workerRun();
    streamedAndImported->setWorkerRunImported(true);
    int ignored = 0;
    std::vector<std::int32_t> checked;
    // This first copy succeeds and makes the finished client run that blocks the second attempt in
    // the table. That run is not streaming, so its case expects a streaming id of 0.
    ASSERT_NE(copyRun(copiedBefore->getID(), ignored, checked), 0);
    const int streamingCopy = streamingRun(streamedAndImported->getID());
    // Taken after the set-up copies, so the comparison at the end sees only what the refused calls
    // did.
    const std::vector<int> before = runIDs(client());

    struct Case {
        const char* what;
        int workerRunID;
        int streamingRunID;
    };
    for (const Case& c :
         {Case{"copied before", copiedBefore->getID(), 0}, Case{"imported", imported->getID(), 0},
          Case{"streamed, then imported", streamedAndImported->getID(), streamingCopy}, Case{"unknown", 98765, 0}}) {
        // Reset for each case, so that a value left by the case before cannot pass for a fresh
        // result.
        int streamingRunID = -1;
        EXPECT_EQ(copyRun(c.workerRunID, streamingRunID, checked), 0) << c.what;
        EXPECT_EQ(streamingRunID, c.streamingRunID) << c.what;
    }
    EXPECT_EQ(runIDs(client()), before);
    EXPECT_TRUE(checked.empty());
}

// The copy's signals take plots by worker signal id: 11 gives a the plots {1, 3} and 12 gives b
// {2}. 13 is passed over because its signal is already in checked, and 14 has no streamed
// counterpart. The signal for 11 in the other run shows that matching stays within the copy.
TEST_F(WorkerRuns, ChecksPassToTheCopiedSignalOfTheSameWorkerSignalOnly) {
    Set copy(client(), false);
    SignalPtr a = streamedSignal(copy, 11, {});
    SignalPtr b = streamedSignal(copy, 12, {});
    SignalPtr listed = streamedSignal(copy, 13, {});
    SignalPtr unmatched = streamedSignal(copy, 14, {});
    Set otherRun(client(), false);
    SignalPtr elsewhere = streamedSignal(otherRun, 11, {});

    Set streaming(client(), false);
    const std::vector<SignalPtr> streamed = {streamedSignal(streaming, 11, {1, 3}), streamedSignal(streaming, 12, {2}),
                                             streamedSignal(streaming, 13, {4}),
                                             // Counterparts the copy lacks, and a second one of 11 that comes late.
                                             streamedSignal(streaming, 99, {5}), streamedSignal(streaming, 11, {6})};

    std::vector<std::int32_t> checked = {listed->getID()};
    inTransaction(client(), [&] { copy.transerChecksFromStreamedWorkerRun(streamed, checked); });

    // The entry that was there stays in front and the newly checked signals follow, so the
    // caller's list is extended and not replaced.
    ASSERT_EQ(checked.size(), 3u);
    EXPECT_EQ(checked[0], listed->getID());
    EXPECT_EQ(std::vector<std::int32_t>(checked.begin() + 1, checked.end()),
              (std::vector<std::int32_t>{a->getID(), b->getID()}));
    // The signals are fetched again by id, so the plots are read from the repository's side and
    // not from the objects made above.
    EXPECT_EQ(Signal::getSignalFromID(client(), a->getID())->getChecked(), (Plots{1, 3}));
    EXPECT_EQ(Signal::getSignalFromID(client(), b->getID())->getChecked(), (Plots{2}));
    for (const SignalPtr& untouched : {listed, unmatched, elsewhere}) {
        EXPECT_TRUE(Signal::getSignalFromID(client(), untouched->getID())->getChecked().empty()) << untouched->getID();
    }

    // Without checked signals nothing is listed.
    std::vector<std::int32_t> none;
    inTransaction(client(), [&] { copy.transerChecksFromStreamedWorkerRun({}, none); });
    EXPECT_TRUE(none.empty());
}

TEST_F(WorkerRuns, CopyOfAStreamedRunTakesOverItsPlots) {
    std::unique_ptr<Set> source = workerRun();
    SignalPtr plotted = signalIn(worker(), *source);
    writeChunk(worker(), *plotted, 1, {0, 1}, {5, 6});
    SignalPtr notPlotted = signalIn(worker(), *source);
    const int streamingID = streamingRun(source->getID());
    runOf(client(), streamingID)->addSignalsFromWorker(worker(), source->getID());
    const boost::shared_ptr<Set> streamingCopy = runOf(client(), streamingID);
    // The first top signal stands for the worker's plotted signal, as the clones keep the worker's
    // order. Its plots {2} exist only in the client, so the finished copy can get them from
    // nowhere but the streaming run.
    signalsOf(*streamingCopy, Set::TopQuery)[0]->setChecked({2});

    int streamingRunID = 0;
    std::vector<std::int32_t> checked;
    const int id = copyRun(source->getID(), streamingRunID, checked);
    ASSERT_NE(id, 0);
    EXPECT_EQ(streamingRunID, streamingID);
    const std::vector<SignalPtr> copied = signalsOf(*runOf(client(), id), Set::TopQuery);
    ASSERT_EQ(copied.size(), 2u);
    // Only the signal that took over plots is listed, under its id in the finished copy and not
    // its id in the streaming run.
    EXPECT_EQ(checked, (std::vector<std::int32_t>{copied[0]->getID()}));
    EXPECT_EQ(copied[0]->getChecked(), (Plots{2}));
    EXPECT_TRUE(copied[1]->getChecked().empty());
    // The newest client run of the worker run is now the finished copy.
    EXPECT_EQ(Set::lookupWorkerRun(client(), kWorkerInstance, source->getID())->getID(), id);
}

}  // namespace
}  // namespace kivtest
