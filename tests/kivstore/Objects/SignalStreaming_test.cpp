/*
 * Checks the streaming side of a signal: shared memory writers, log-to-file ids, worker settings,
 * the active flag and observers. Some of this lives on the signal's row, some in rows that refer
 * to it, and some on the run it belongs to, so the tests often write one place directly and read
 * through another. Settings may also climb from a channel to its parents, which is why related
 * signals are checked together with the one written.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;

// Supplies raw views of the stored rows and builders for rows that refer to a signal, so the tests
// can set up states without going through the Signal setters.
class SignalStreaming : public SignalTest {
protected:
    using PathRow = std::tuple<int, int, int, std::u16string>;

    // (signal, writer, order, path) of every WriterBlockPath row, ascending id.
    std::vector<PathRow> pathRows() {
        Refs rows;
        repo().findObjects(strings::WriterBlockPath, {}, rows);
        std::vector<PathRow> out;
        for (kiv::ObjectRef& row : rows) {
            std::unique_ptr<kiv::ObjectRef> signal;
            row.getPropertyObject(strings::Signal, signal, strings::Signal);
            // A row that refers to no signal is listed with id 0 instead of being skipped, so it
            // would still fail a comparison.
            out.emplace_back(signal ? signal->getObjectID() : 0, row.getPropertyInt32(strings::WriterIndex),
                             row.getPropertyInt32(strings::OrderingIndex), row.getPropertyUString(strings::BlockPath));
        }
        return out;
    }

    // Creates a row and links it to its target through the named reference. Observers and their
    // parameters are both built this way, one level below the other.
    std::unique_ptr<kiv::ObjectRef> addRow(const std::string& className, const std::string& reference,
                                           kiv::ObjectRef& target) {
        std::unique_ptr<kiv::ObjectRef> row = repo().createObject(className, false);
        row->setPropertyObject(reference, target);
        return row;
    }

    std::unique_ptr<kiv::ObjectRef> addObserver(Signal& s, std::int64_t client) {
        std::unique_ptr<kiv::ObjectRef> observer = addRow(strings::SignalObservers, strings::SignalID, *s.getImplObjectRef());
        observer->setPropertyInt64(strings::ClientUUID, client);
        return observer;
    }

    void putInRun(Signal& s, const Set& run) {
        const int runID = run.getID();
        s.setParentSetID(&runID);
    }

    // Converts the ids to signed values so that an unset id, stored as all ones, compares as -1.
    static std::vector<std::int64_t> streamIDs(Signal& s) {
        std::uint64_t t = 0, d = 0, w = 0, v = 0;
        s.getStreamToFileIDs(t, d, w, v);
        return {static_cast<std::int64_t>(t), static_cast<std::int64_t>(d), static_cast<std::int64_t>(w),
                static_cast<std::int64_t>(v)};
    }
};

TEST_F(SignalStreaming, WritersAreStoredOneRowPerPathAndReadBackInOrder) {
    SignalPtr s = make();
    SignalPtr other = make();
    other->setSharedMemoryWriters({{u"o1"}});
    // The middle writer has no paths and so gets no row. The stored count of 3 is what lets the
    // reader put the empty writer back between indexes 0 and 2.
    const Signal::WriterList writers = {{u"p1", u"p2"}, {}, {u"p3"}};
    s->setSharedMemoryWriters(writers);

    EXPECT_EQ(getInt(*s, strings::NumWriters), 3);
    const int id = s->getID();
    // The other signal was written first, so its row has the lowest id and leads the list.
    const std::vector<PathRow> expected = {PathRow(other->getID(), 0, 0, u"o1"), PathRow(id, 0, 0, u"p1"),
                                           PathRow(id, 0, 1, u"p2"), PathRow(id, 2, 0, u"p3")};
    EXPECT_EQ(pathRows(), expected);
    EXPECT_EQ(s->getSharedMemoryWriters(), writers);

    // A second write replaces this signal's rows and keeps the other's.
    const Signal::WriterList second = {{}, {u"q1", u"q2", u"q3"}};
    s->setSharedMemoryWriters(second);
    EXPECT_EQ(s->getSharedMemoryWriters(), second);
    // Three new rows plus the other signal's one. Rows left over from the first write would raise
    // the count.
    EXPECT_EQ(pathRows().size(), 4u);
    EXPECT_EQ(other->getSharedMemoryWriters(), Signal::WriterList({{u"o1"}}));

    s->setSharedMemoryWriters({});
    EXPECT_EQ(getInt(*s, strings::NumWriters), 0);
    EXPECT_EQ(pathRows().size(), 1u);
}

TEST_F(SignalStreaming, TheWriterCountDecidesWhatIsRead) {
    SignalPtr s = make();
    s->setSharedMemoryWriters({{u"p1"}, {u"p2"}});
    // Changes the count alone and leaves both path rows in place, so an empty result can only come
    // from the count.
    setInt(*s, strings::NumWriters, 0);
    EXPECT_TRUE(s->getSharedMemoryWriters().empty());
    // Paths stored for a writer beyond the count are not read; a counted
    // writer without rows reads as empty.
    setInt(*s, strings::NumWriters, 1);
    EXPECT_EQ(s->getSharedMemoryWriters(), Signal::WriterList({{u"p1"}}));
    setInt(*s, strings::NumWriters, 3);
    EXPECT_EQ(s->getSharedMemoryWriters(), Signal::WriterList({{u"p1"}, {u"p2"}, {}}));
}

// The setter stores the number unchanged and the getter sorts it out: 7 and -1 stay in the
// property but read as NO_SHARED_MEMORY.
TEST_F(SignalStreaming, SharedMemoryTypeReadsOnlyTheKnownKinds) {
    struct Case {
        std::int32_t stored;
        Signal::SharedMemoryType read;
    };
    const std::vector<Case> cases = {
        {0, Signal::NO_SHARED_MEMORY},    {1, Signal::GLOBAL_SHARED_MEMORY}, {2, Signal::LOCAL_SHARED_MEMORY},
        {3, Signal::MERGE_SHARED_MEMORY}, {7, Signal::NO_SHARED_MEMORY},     {-1, Signal::NO_SHARED_MEMORY},
    };
    SignalPtr s = make();
    for (const Case& c : cases) {
        s->setSharedMemoryType(static_cast<Signal::SharedMemoryType>(c.stored));
        EXPECT_EQ(getInt(*s, strings::SharedMemoryType), c.stored);
        EXPECT_EQ(s->getSharedMemoryType(), c.read) << c.stored;
    }
}

// Writing to a channel also writes its parents, but not its siblings. From the real part the
// values climb to the whole value and on to the matrix. The imaginary part keeps them to itself,
// and a bus element doesn't pass them to its bus because it is no channel.
TEST_F(SignalStreaming, LogToFileSettingsGoUpFromChannelsAndRealPartsOnly) {
    std::unique_ptr<Set> run = newRun();  // a kiv run keeps complex values composite
    Matrix m = matrixOf({2, 1});
    ComplexScalar complexChannel = complexBelow(m.matrix);
    // Marks the complex value as a further channel beside the two leaves, so the climb has a
    // second step to take after the real part.
    complexChannel.whole->setChannel({3, 1});
    for (const SignalPtr& s : {m.matrix, m.leaves[0], complexChannel.whole, complexChannel.real,
                               complexChannel.imag}) {
        putInRun(*s, *run);
    }
    SignalPtr bus = make();
    SignalPtr busElement = childOf(bus);

    // The first three ids default to all ones, shown as -1 by streamIDs(), while the fourth
    // defaults to 0.
    const std::vector<std::int64_t> defaults = {-1, -1, -1, 0};
    const std::vector<std::int64_t> ids = {11, 12, 13, 14};
    struct Case {
        const char* label;
        SignalPtr target;
        std::vector<SignalPtr> reached, untouched;
    };
    const std::vector<Case> cases = {
        {"bus element", busElement, {busElement}, {bus}},
        {"matrix channel", m.leaves[0], {m.leaves[0], m.matrix}, {m.leaves[1]}},
        {"real part of a complex channel", complexChannel.real,
         {complexChannel.real, complexChannel.whole, m.matrix}, {complexChannel.imag, m.leaves[1]}},
        {"imaginary part", complexChannel.imag, {complexChannel.imag}, {complexChannel.whole, m.matrix}},
    };
    for (const Case& c : cases) {
        for (const SignalPtr& s : {m.matrix, m.leaves[0], m.leaves[1], complexChannel.whole, complexChannel.real,
                                   complexChannel.imag, bus, busElement}) {
            // This setter climbs as well, but it passes on the same defaults, so the order of the
            // resets doesn't matter. The flag is cleared directly in the row.
            s->setStreamToFileIDs(std::uint64_t(-1), std::uint64_t(-1), std::uint64_t(-1), 0);
            setInt(*s, strings::DisableCompressedTimeForLogToFile, 0);
        }
        // Every signal reset, each case starts from the defaults.
        c.target->setStreamToFileIDs(11, 12, 13, 14);
        c.target->setDisableCompressedTimeForLogToFile(true);
        for (const SignalPtr& s : c.reached) {
            EXPECT_EQ(streamIDs(*s), ids) << c.label << " " << s->getID();
            EXPECT_TRUE(s->getDisableCompressedTimeForLogToFile()) << c.label << " " << s->getID();
        }
        // The untouched lists hold siblings and parents, which catches both a climb that goes too
        // far and one that spreads sideways.
        for (const SignalPtr& s : c.untouched) {
            EXPECT_EQ(streamIDs(*s), defaults) << c.label << " " << s->getID();
            EXPECT_FALSE(s->getDisableCompressedTimeForLogToFile()) << c.label << " " << s->getID();
        }
    }
}

// The instance id belongs to the run, but a signal reports it only if it has a worker signal id
// itself. With id 0 the answer is 0 although the run holds 99, and with id 8 but no run it is 0 as
// well.
TEST_F(SignalStreaming, WorkerSettingsReadTheRunOnlyForAWorkerSignal) {
    std::unique_ptr<Set> run = newRun();
    kiv::ObjectRef& runRow = *run->getObjectReference();
    runRow.setPropertyInt64(strings::WorkerInstanceID, 99);
    runRow.setPropertyInt32(strings::WorkerRunID, 5);
    runRow.setPropertyInt32(strings::WorkerIsStreaming, 1);

    // Each output starts with a value that differs from the expected one, so an output left
    // unwritten is noticed.
    std::int64_t instance = -1;
    int runID = -1;
    bool streaming = false, hasSignals = true;
    run->getWorkerSettings(instance, runID, streaming, hasSignals);
    EXPECT_EQ(std::make_tuple(instance, runID, streaming, hasSignals), std::make_tuple(std::int64_t(99), 5, true, false));

    struct Case {
        const char* label;
        int workerSignalID;
        bool inRun;
        std::int64_t instance;
    };
    const std::vector<Case> cases = {
        {"not from a worker", 0, true, 0}, {"from a worker", 8, true, 99}, {"without a run", 8, false, 0}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        if (c.inRun) putInRun(*s, *run);
        s->setWorkerSignalID(&c.workerSignalID);
        std::int64_t signalInstance = -1;
        int workerSignal = -1;
        s->getWorkerSettings(signalInstance, workerSignal);
        EXPECT_EQ(signalInstance, c.instance) << c.label;
        EXPECT_EQ(workerSignal, c.workerSignalID) << c.label;
    }
    run->getWorkerSettings(instance, runID, streaming, hasSignals);
    // The loop has put a signal with worker id 8 into the run, so the flag that was false at the
    // start is now true.
    EXPECT_TRUE(hasSignals);
}

// The signal has no flag of its own to offer: setting it changes the run, and reading it asks the
// run. Without a run the write has no effect and the answer stays false.
TEST_F(SignalStreaming, ActiveStreamingIsTheRunsFlag) {
    std::unique_ptr<Set> run = newRun();
    SignalPtr s = make();
    putInRun(*s, *run);
    SignalPtr alone = make();
    // Going from true to false shows that the flag can be cleared as well as set.
    for (const bool streaming : {true, false}) {
        s->setIsActivelyStreaming(streaming);
        EXPECT_EQ(run->isActivelyStreaming(), streaming);
        EXPECT_EQ(s->getIsActivelyStreaming(), streaming);
        alone->setIsActivelyStreaming(true);
        EXPECT_FALSE(alone->getIsActivelyStreaming());
    }
}

TEST_F(SignalStreaming, ObserversGiveTheFirstClientAndGoWithTheirParameters) {
    SignalPtr s = make();
    SignalPtr other = make();
    EXPECT_EQ(s->getObserverUUID(), 0);

    std::unique_ptr<kiv::ObjectRef> first = addObserver(*s, 501);
    std::unique_ptr<kiv::ObjectRef> second = addObserver(*s, 502);
    std::unique_ptr<kiv::ObjectRef> kept = addObserver(*other, 601);
    // The first observer gets two parameter rows and the second gets one, so the removal has to
    // follow every observer and take more than one row from it.
    addRow(strings::ObserverParams, strings::SignalObserverID, *first);
    addRow(strings::ObserverParams, strings::SignalObserverID, *first);
    addRow(strings::ObserverParams, strings::SignalObserverID, *second);
    // Only the id is needed later, to recognise the one parameter row that must survive.
    const int keptParam = addRow(strings::ObserverParams, strings::SignalObserverID, *kept)->getObjectID();
    EXPECT_EQ(s->getObserverUUID(), 501);

    // Observers and their parameters are removed together in one transaction. The other signal's
    // observer and parameter must not be touched.
    repo().runSafeTransaction([&] { s->getImpl()->removeAllSignalObservers(); });
    EXPECT_EQ(s->getObserverUUID(), 0);
    EXPECT_EQ(idsOfClass(strings::SignalObservers), std::vector<int>({kept->getObjectID()}));
    EXPECT_EQ(idsOfClass(strings::ObserverParams), std::vector<int>({keptParam}));
    EXPECT_EQ(other->getObserverUUID(), 601);
}

TEST_F(SignalStreaming, InstrumentedSignalUUIDAndWorkerIdComeThroughABulkUpdate) {
    SignalPtr s = make();
    // Needs more than 32 bits, so a value cut down to an int on the way would not compare equal.
    const std::int64_t uuid = 0x123456789abcLL;
    const int workerSignalID = 42;
    s->beginBulkPropertyUpdate();
    s->setInstrumentedSignalUUID(&uuid);
    s->setWorkerSignalID(&workerSignalID);
    // Values set during a bulk update are held back, so a read before the commit still gives the
    // old 0.
    EXPECT_EQ(s->getInstrumentedSignalUUID(), 0);
    s->commitBulkPropertyUpdate();
    EXPECT_EQ(s->getInstrumentedSignalUUID(), uuid);
    EXPECT_EQ(getInt(*s, strings::WorkerSignalID), workerSignalID);
}

}  // namespace
}  // namespace kivtest
