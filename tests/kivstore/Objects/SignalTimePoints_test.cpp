/*
 * Edits the samples of signals at given times and checks which times and values each chunk holds
 * afterwards. Chunks are laid out with counting, valuedChunks or onGrid, changed through
 * removeTimePoints, deleteData or insertTimePoint, and read back with stored. The helpers make
 * each value equal to its time, so a value that parted from its time is seen at once. Evenly
 * spaced chunks rest on a grid that the signal records too, so tests that use onGrid call
 * compressed before they edit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Signals of doubles whose chunks are written directly, then edited.
class SignalTimePoints : public SampleTest {
protected:
    // n samples at 1, 2, ..., values their times.
    kiv::ObjectRef* counting(Signal& s, std::int32_t chunkNum, double first, std::size_t n) {
        Times t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = first + static_cast<double>(i);
        return chunk(s, chunkNum, t, bytesOf(t));
    }

    // Chunks 1, 2, ... of the times, values their times.
    void valuedChunks(Signal& s, const std::vector<Times>& chunks) {
        for (std::size_t i = 0; i < chunks.size(); ++i)
            chunk(s, static_cast<std::int32_t>(i + 1), chunks[i], bytesOf(chunks[i]));
    }

    // n samples on the grid of increment 1 from origin, starting at index
    // pointsBefore; values are the times.
    kiv::ObjectRef* onGrid(Signal& s, std::int32_t chunkNum, std::uint32_t n, std::uint32_t pointsBefore,
                           double origin = 1.0) {
        Times t(n);
        // With origin 1, three points before and n = 3 the times are 4, 5 and 6.
        for (std::uint32_t i = 0; i < n; ++i) t[i] = origin + pointsBefore + i;
        const Bytes values = bytesOf(t);
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = n;
        // front() and back() need a sample, so n must be at least 1.
        in.startTime = t.front();
        in.endTime = t.back();
        in.timeIncrement = 1.0;
        in.gridOrigin = origin;
        // Has to equal the number of samples in the chunks before this one, because it is the
        // chunk's position on the shared grid.
        in.pointsBefore = pointsBefore;
        // The input borrows these bytes, so the local vector has to live until write returns.
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(values.size());
        return write(s, in);
    }

    // Records on the signal the grid that onGrid uses by default, start 1 and increment 1.
    void compressed(Signal& s) {
        const double start = 1.0, increment = 1.0;
        s.getImpl()->setCompressedTime(&start, &increment);
    }

    // Times and values of each chunk, in store order.
    struct Stored {
        // Entry i of times and entry i of values belong to the same chunk.
        std::vector<Times> times;
        std::vector<std::vector<double>> values;
    };
    Stored stored(Signal& s) {
        Signal::DataList data;
        Signal::TimeList times;
        s.getAllData(data, times, false);
        Stored out;
        out.times = times;
        for (const Bytes& b : data) out.values.push_back(valuesOf<double>(b));
        return out;
    }

    kiv::ObjectRef& timePartOf(kiv::ObjectRef& chunk) {
        // The returned reference points into this member list, so it holds until the next call
        // clears it. The chunk must have a time part, or front() has nothing to return.
        timeParts_.clear();
        kiv::getChunkPartObjects(repo(), chunk, strings::TimeChunk, timeParts_);
        return timeParts_.front();
    }

    static std::int64_t typeOf(Signal& s) { return s.getImpl()->getDataType()->getObjectID(); }

    // Inserts a double whose value is its time.
    static void insert(Signal& s, double t) { s.insertTimePoint(t, &t, typeOf(s), 1); }

    static std::int64_t total(Signal& s) {
        return s.getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);
    }

    Refs timeParts_;
};

// A window removed, and the times left in each chunk still there.
struct WindowCase {
    const char* what;
    // Both ends belong to the window: 3 to 6 takes the samples 3, 4, 5 and 6.
    double t0, t1;
    // A chunk that loses all its samples has no entry here, rather than an empty one.
    std::vector<std::vector<double>> left;
};

TEST_F(SignalTimePoints, RemovingAWindowKeepsTheSamplesOutsideIt) {
    // Chunk 1 holds 1..10, chunk 2 11..15.
    const std::vector<WindowCase> cases{
        {"inside one chunk", 3, 6, {{1, 2, 7, 8, 9, 10}, {11, 12, 13, 14, 15}}},
        {"from before the first sample", 0, 4, {{5, 6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}}},
        {"across the chunk boundary", 9, 12, {{1, 2, 3, 4, 5, 6, 7, 8}, {13, 14, 15}}},
        {"a whole chunk", 10.5, 20, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        {"between two samples", 3.2, 3.8, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        SignalPtr s = make();
        counting(*s, 1, 1, 10);
        counting(*s, 2, 11, 5);
        s->removeTimePoints(c.t0, c.t1);
        const Stored after = stored(*s);
        EXPECT_EQ(after.times, c.left);
        // The values move with their times.
        EXPECT_EQ(after.values, c.left);
    }
}

TEST_F(SignalTimePoints, AnEditedChunkBecomesExplicitAndKeepsItsBookkeeping) {
    SignalPtr s = make();
    kiv::ObjectRef* only = onGrid(*s, 1, 10, 0);
    compressed(*s);

    s->removeTimePoints(3, 6);
    EXPECT_EQ(stored(*s).times, std::vector<Times>({{1, 2, 7, 8, 9, 10}}));
    // The first and last samples survive, so the range stays 1 to 10 although 4 of the 10 samples
    // are gone.
    EXPECT_EQ(only->getPropertyReal64(strings::StartTime), 1.0);
    EXPECT_EQ(only->getPropertyReal64(strings::EndTime), 10.0);
    EXPECT_EQ(only->getPropertyInt32(strings::NumPoints), 6);
    kiv::ObjectRef& part = timePartOf(*only);
    // With a gap between 2 and 7 the times no longer fit an increment, so the grid is switched off
    // on the time part and, as checked below, on the signal.
    EXPECT_EQ(part.getPropertyReal64(strings::CompressedTimeInc), 0.0);
    EXPECT_EQ(part.getPropertyInt32(strings::CompressedTimeLen), 0);
    // Start values that the check does not accept, so an output left unset would be noticed.
    double start = -1, increment = -1;
    s->getImpl()->getCompressedTime(start, increment);
    EXPECT_EQ(increment, 0.0);
    // The rebuild counts the 6 samples left (8 value and 8 time bytes each),
    // then the 4 values removed come off.
    EXPECT_EQ(total(*s), 6 * 16 - 4 * 8);
    // Value bytes alone: 6 samples of 8 bytes.
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 48);
}

TEST_F(SignalTimePoints, RemovingEverythingRemovesTheChunkObjects) {
    SignalPtr s = make();
    counting(*s, 1, 1, 10);
    s->removeTimePoints(0, 20);
    // The time and value parts are objects of their own, so removing the chunk alone would leave
    // them behind.
    EXPECT_TRUE(idsOfClass(strings::Chunk).empty());
    EXPECT_TRUE(idsOfClass(strings::TimeChunk).empty());
    EXPECT_TRUE(idsOfClass(strings::DataChunk).empty());
}

TEST_F(SignalTimePoints, AWindowWithoutChunksChangesNothing) {
    SignalPtr s = make();
    onGrid(*s, 1, 10, 0);
    compressed(*s);
    // The window starts after the last sample, 10. The edit must find that there is nothing to do
    // before it gives up the grid, so the increment stays 1.
    s->removeTimePoints(20, 30);
    double start = -1, increment = -1;
    s->getImpl()->getCompressedTime(start, increment);
    EXPECT_EQ(increment, 1.0);
    EXPECT_EQ(stored(*s).times.front().size(), 10u);
}

// Renumbering after an edit must not move the later evenly spaced chunks
// onto the shorter grid.
TEST_F(SignalTimePoints, LaterEvenlySpacedChunksKeepTheirTimes) {
    const std::vector<WindowCase> cases{
        {"middle chunk removed", 4, 6, {{1, 2, 3}, {7, 8, 9}}},
        {"first chunk cut", 2, 2, {{1, 3}, {4, 5, 6}, {7, 8, 9}}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        SignalPtr s = make();
        onGrid(*s, 1, 3, 0);
        onGrid(*s, 2, 3, 3);
        onGrid(*s, 3, 3, 6);
        compressed(*s);
        // When the 2 is cut from chunk 1, chunk 2 has 2 samples before it instead of 3. Read off
        // the old grid it would then start at 1 + 2 = 3 and not at 4. Likewise, with the middle
        // chunk gone, the last one would read 4, 5, 6 instead of 7, 8, 9.
        s->removeTimePoints(c.t0, c.t1);
        EXPECT_EQ(stored(*s).times, c.left);
    }
}

TEST_F(SignalTimePoints, ALeafRemovesFromItsHolder) {
    SignalPtr holder = make();
    counting(*holder, 1, 1, 10);
    SignalPtr leaf = make();
    // The leaf is 8 bytes at offset 0, the full width of one of the holder's doubles. No chunks
    // are written for the leaf itself, so its edit has to reach those of the holder.
    const int size = 8, offset = 0, holderID = holder->getID();
    leaf->setLeafInfoForCompositeSignal(&size, &size, &offset, &holderID);

    // Set beforehand, so the 0 checked at the end must come from the edit.
    setInt(*leaf, strings::MinMaxDirectReadOkay, 1);

    leaf->removeTimePoints(3, 6);
    EXPECT_EQ(stored(*holder).times, std::vector<Times>({{1, 2, 7, 8, 9, 10}}));
    // The leaf's cached range no longer describes its samples.
    EXPECT_EQ(getInt(*leaf, strings::MinMaxDirectReadOkay), 0);
}

TEST_F(SignalTimePoints, DeletingATimeTakesOneSampleEachTimeItIsAsked) {
    struct Case {
        const char* what;
        std::vector<Times> before;
        std::vector<double> deleted;
        std::vector<Times> after;
    };
    // Each listed time takes one sample, so {2, 2} removes two of them, whether they share a chunk
    // or not. The list need not be sorted, and a chunk left without samples disappears.
    const std::vector<Case> cases{
        {"held twice in one chunk", {{1, 2, 2, 3}}, {2, 2}, {{1, 3}}},
        {"held once in each of two chunks", {{1, 2}, {2, 3}}, {2, 2}, {{1}, {3}}},
        {"asked out of order", {{1, 2}, {5, 6}}, {6, 1}, {{2}, {5}}},
        {"a chunk emptied", {{1, 2}, {5}}, {5}, {{1, 2}}},
        {"nothing asked", {{1, 2}}, {}, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalPtr s = make();
        valuedChunks(*s, c.before);
        s->deleteData(c.deleted);
        const Stored after = stored(*s);
        EXPECT_EQ(after.times, c.after);
        EXPECT_EQ(after.values, c.after);
    }
}

TEST_F(SignalTimePoints, DeletingATimeWithoutASampleChangesNothing) {
    SignalPtr s = make();
    counting(*s, 1, 1, 3);
    // Kept to show later that the chunks are still the same objects, not equal ones written anew.
    const std::vector<int> chunks = idsOfClass(strings::Chunk);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // {2, 2} asks for two samples where one exists, {1, 7} puts a time that is there before one
    // that is not, and NaN compares equal to nothing. Each list must be refused as a whole, so the
    // sample at 1 has to survive the second one.
    for (const std::vector<double>& asked : {std::vector<double>{2, 2}, std::vector<double>{1, 7}, {nan}}) {
        EXPECT_EQ(raisedId([&] { s->deleteData(asked); }), "kivstore:cloud_wick:NoDataPointsAtTimeValue");
        EXPECT_EQ(stored(*s).times, std::vector<Times>({{1, 2, 3}}));
        EXPECT_EQ(idsOfClass(strings::Chunk), chunks);
    }
}

// The samples kept are written back as if written afresh: at their own
// times and counted once.
TEST_F(SignalTimePoints, DeletingFromAnEvenlySpacedSignalKeepsTimesAndTotals) {
    const Times all{1, 2, 3, 4, 5}, kept{1, 2, 4, 5};
    SignalPtr s = make();
    compressed(*s);
    s->addData(all.data(), all.data(), kiv::Double, nullptr, all.size(), 8, nullptr, nullptr, nullptr, false);
    // Receives just the four kept samples, so its byte total is the reference for the edited
    // signal.
    SignalPtr fresh = make();
    fresh->addData(kept.data(), kept.data(), kiv::Double, nullptr, kept.size(), 8, nullptr, nullptr, nullptr, false);

    s->deleteData({3});
    EXPECT_EQ(stored(*s).times, std::vector<Times>({kept}));
    EXPECT_EQ(stored(*s).values, std::vector<Times>({kept}));
    // Counting the samples again as they are written back would make the edited signal's total
    // larger than that of the fresh one.
    EXPECT_EQ(total(*s), total(*fresh));
}

TEST_F(SignalTimePoints, AnInsertedSampleGoesAfterTheSamplesNotAboveIt) {
    struct Case {
        const char* what;
        std::vector<Times> before;
        double t;
        std::vector<Times> after;
    };
    // The sample goes into the last chunk that starts at or before its time, or into the first
    // chunk if there is none. With chunks starting at 1 and 5, time 3 therefore extends the first
    // and time 9 the second, while 0 goes to the front of the first.
    const std::vector<Case> cases{
        {"between two samples", {{1, 2, 3, 4, 5}}, 4.5, {{1, 2, 3, 4, 4.5, 5}}},
        {"after an instant held twice", {{1, 3, 3, 4}}, 3, {{1, 3, 3, 3, 4}}},
        {"before all chunks, into the first", {{1, 2}, {5, 6}}, 0, {{0, 1, 2}, {5, 6}}},
        {"after all chunks, into the last", {{1, 2}, {5, 6}}, 9, {{1, 2}, {5, 6, 9}}},
        {"in a gap, into the chunk before it", {{1, 2}, {5, 6}}, 3, {{1, 2, 3}, {5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalPtr s = make();
        valuedChunks(*s, c.before);
        insert(*s, c.t);
        const Stored after = stored(*s);
        EXPECT_EQ(after.times, c.after);
        EXPECT_EQ(after.values, c.after);
    }
}

TEST_F(SignalTimePoints, InsertingIntoASignalWithoutChunksMakesOneChunk) {
    SignalPtr s = make();
    insert(*s, 2.5);
    EXPECT_EQ(stored(*s).times, std::vector<Times>({{2.5}}));
    EXPECT_EQ(idsOfClass(strings::Chunk).size(), 1u);
    // Chunk numbers start at 1, and the signal's own record has to follow the new chunk.
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 1);
}

TEST_F(SignalTimePoints, AnInsertedSampleTakesTheNextEpoch) {
    SignalPtr s = make();
    const std::vector<std::uint64_t> epochs{4, 5, 9};
    chunk(*s, 1, {1, 2, 3}, bytesOf(Times{1, 2, 3}), &epochs);
    // The new epoch is one above that of the sample before it: 2.5 follows the sample with epoch 5
    // and gets 6. The insertion at 0 has no sample before it and gets epoch 0. Epochs already
    // stored, such as the 9, do not shift.
    insert(*s, 2.5);
    insert(*s, 0);
    Signal::DataList data;
    Signal::TimeList times;
    Signal::IndexList storedEpochs;
    s->getAllData(data, times, false, &storedEpochs);
    EXPECT_EQ(storedEpochs, Signal::IndexList({{0, 4, 5, 6, 9}}));
}

TEST_F(SignalTimePoints, InsertingIntoAnEvenlySpacedChunkKeepsTheLaterOnes) {
    SignalPtr s = make();
    kiv::ObjectRef* first = onGrid(*s, 1, 3, 0);
    onGrid(*s, 2, 3, 3);
    compressed(*s);
    // Chunk 1 grows from 3 to 4 samples. If chunk 2 were still read off the grid, it would start
    // at 1 + 4 = 5 instead of 4.
    insert(*s, 2.5);
    EXPECT_EQ(stored(*s).times, std::vector<Times>({{1, 2, 2.5, 3}, {4, 5, 6}}));
    EXPECT_EQ(first->getPropertyInt32(strings::NumPoints), 4);
    // 2.5 lies inside the chunk, so its end does not move.
    EXPECT_EQ(first->getPropertyReal64(strings::EndTime), 3.0);
    double start = -1, increment = -1;
    s->getImpl()->getCompressedTime(start, increment);
    EXPECT_EQ(increment, 0.0);
}

TEST_F(SignalTimePoints, AnInsertionOfTheWrongShapeChangesNothing) {
    SignalPtr s = make();
    counting(*s, 1, 1, 3);
    // Holds two values, so the case with a count of 2 has real elements behind it.
    const double values[2] = {7, 8};
    long int32Type = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Int32, repo(), int32Type);
    struct Case {
        const char* what;
        std::int64_t type;
        std::uint64_t count;
        std::string id;
    };
    const std::vector<Case> cases{
        {"two elements", typeOf(*s), 2, "kivstore:kvr:InvalidDimensions"},
        {"another type", int32Type, 1, "kivstore:kvr:InvalidData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The time 1.5 would fit between the samples 1 and 2, so the refusal comes from the count
        // or the type and not from the time.
        EXPECT_EQ(raisedId([&] { s->insertTimePoint(1.5, values, c.type, c.count); }), c.id);
        EXPECT_EQ(stored(*s).times, std::vector<Times>({{1, 2, 3}}));
    }
}

}  // namespace
}  // namespace kivtest
