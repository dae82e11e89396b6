/*
 * Checks how a signal's chunks are removed, handed over to another signal and copied, together
 * with the bookkeeping on the rows of the signal and its run. The tests write chunks directly, set
 * counts and totals by hand, run one removal or copy, and then query the repository for what is
 * left. Signals are tied together by IdOfSignalWhoHasMyData, which names the signal whose chunks
 * hold the samples; removal and copying both depend on it. The derived fixture compares the state
 * a copy leaves with the state after a rebuild.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Signals of one run whose chunks are written directly, then copied or
// removed the way callers do it: inside their own transaction.
class SignalChunkCopy : public SampleTest {
protected:
    // The base set-up runs before newRun(). The run is made once per test, so the signals from
    // inRun() share it and their byte totals meet on one row.
    void SetUp() override {
        SampleTest::SetUp();
        run_ = newRun();
    }

    SignalPtr inRun() {
        SignalPtr s = make();
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        return s;
    }

    // A signal whose samples lie in holder's chunks.
    SignalPtr readingThrough(const SignalPtr& holder, bool imaginary) {
        SignalPtr s = inRun();
        setInt(*s, strings::IdOfSignalWhoHasMyData, holder->getID());
        if (imaginary) setInt(*s, strings::IsImagPartOfComplex, 1);
        return s;
    }

    // Writes a total without any bytes being written, which lets a test pick round numbers that
    // have nothing to do with the size of its chunks.
    void setTotal(kiv::ObjectRef& row, std::int64_t bytes) {
        row.setPropertyInt64(strings::TotalNumBytesWritten, bytes);
    }
    std::int64_t runTotal() { return runRow()->getPropertyInt64(strings::TotalNumBytesWritten); }
    // Looks the row up afresh on each call and gives it to the caller. In setTotal(*runRow(), n)
    // the temporary lives until the end of that statement, long enough for the write.
    std::unique_ptr<kiv::ObjectRef> runRow() { return repo().findObject(run_->getID(), strings::DataSet); }
    static std::int64_t signalTotal(Signal& s) {
        return s.getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);
    }

    // The signal's chunks, ascending id.
    void chunksOf(Signal& s, Refs& out) {
        repo().findObjects(strings::Chunk, {}, out, {kiv::ObjectConstraint(strings::Signal, s.getImplObjectRef())});
    }
    std::size_t chunkCount(Signal& s) {
        Refs found;
        chunksOf(s, found);
        return found.size();
    }
    // Sums the objects of one class that refer to the given chunks: three chunks with one time
    // part each give 3.
    std::size_t partsOf(Refs& chunks, const std::string& className) {
        std::size_t n = 0;
        for (kiv::ObjectRef& c : chunks) n += countReferring(className, strings::Chunk, c);
        return n;
    }

    // Three chunks of doubles at 0..2, 3..5, 6..8 and one metadata row.
    void threeChunks(Signal& s) {
        doubles(s, 1, {0, 1, 2});
        doubles(s, 2, {3, 4, 5});
        doubles(s, 3, {6, 7, 8});
        std::unique_ptr<kiv::ObjectRef> meta = repo().createObject(strings::TemporalMetaDataChunk, false);
        // This row names its signal by plain integer id, while chunks refer to the signal's row as
        // an object. That is why metaRowsOf() searches by value and chunksOf() by object
        // constraint.
        meta->setPropertyInt32(strings::Signal, s.getID());
        meta->setPropertyInt32(strings::ChunkNum, 1);
    }
    std::size_t metaRowsOf(Signal& s) {
        Refs rows;
        repo().findObjects(strings::TemporalMetaDataChunk,
                           {kiv::FindConstraint(strings::Signal, orq::ConstValue(s.getID()), orq::MatchEqual)}, rows);
        return rows.size();
    }

    // With keep set the chunks are deleted even if a real dependant could have taken them over;
    // the first case of HandOverNeedsARealDependant relies on this.
    void removeAll(Signal& s, bool keep) {
        inTransaction(repo(), [&] { s.removeAllChunks(keep); });
    }

    std::unique_ptr<kiv::Set> run_;
};

TEST_F(SignalChunkCopy, RemovalDeletesEverythingAndResetsTheBookkeeping) {
    SignalPtr s = inRun();
    SignalPtr other = inRun();
    threeChunks(*s);
    doubles(*other, 1, {0, 1});
    // The signal's 5000 bytes are part of the run's 12000, so removing them must leave the run
    // with the 7000 that are not this signal's.
    setTotal(*s->getImplObjectRef(), 5000);
    setTotal(*runRow(), 12000);
    dirty(*s);
    // This flag and the time increment below get values other than zero, so that the zero checks
    // after the removal can tell a reset from a property that was not touched.
    setInt(*s, strings::HasDuplicateTimes, 1);
    s->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeInc, 0.5);

    removeAll(*s, false);

    EXPECT_EQ(chunkCount(*s), 0u);
    EXPECT_TRUE(idsOfClass(strings::TimeChunk).size() == 1 && idsOfClass(strings::DataChunk).size() == 1)
        << "only the other signal's parts stay";
    EXPECT_EQ(chunkCount(*other), 1u);
    EXPECT_EQ(metaRowsOf(*s), 0u);
    EXPECT_EQ(signalTotal(*s), 0);
    EXPECT_EQ(runTotal(), 7000);
    for (const std::string& p : {strings::NumBytesInLastChunk, strings::LastChunkIndex, strings::LargestChunkSize,
                                 strings::MinMaxDirectReadOkay, strings::HasDuplicateTimes})
        EXPECT_EQ(getInt(*s, p), 0) << p;
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 0.0);
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::CompressedTimeInc), 0.0);
    // After the removal the signal counts as the holder of its own data again.
    EXPECT_EQ(getInt(*s, strings::IdOfSignalWhoHasMyData), s->getID());
}

// The imaginary part comes first by id, so a hand-over that took the first
// dependant would pick it.
TEST_F(SignalChunkCopy, HolderHandsItsChunksToTheFirstRealDependant) {
    SignalPtr holder = inRun();
    // The holder must name itself as holder; the case "not a holder" below leaves this out and its
    // chunks are deleted instead of moved.
    setInt(*holder, strings::IdOfSignalWhoHasMyData, holder->getID());
    SignalPtr imag = readingThrough(holder, true);
    SignalPtr leaf = readingThrough(holder, false);
    SignalPtr later = readingThrough(holder, false);
    threeChunks(*holder);
    setInt(*holder, strings::LastChunkIndex, 3);
    setInt(*holder, strings::NumBytesInLastChunk, 24);
    setInt(*holder, strings::LargestChunkSize, 40);
    setTotal(*holder->getImplObjectRef(), 5000);

    removeAll(*holder, false);

    Refs moved;
    chunksOf(*leaf, moved);
    EXPECT_EQ(moved.size(), 3u);
    // Time and data parts refer to their chunk and not to the signal, so they have to come along
    // with the three moved chunks.
    EXPECT_EQ(partsOf(moved, strings::TimeChunk), 3u);
    EXPECT_EQ(partsOf(moved, strings::DataChunk), 3u);
    EXPECT_EQ(chunkCount(*holder), 0u);
    // All three dependants are redirected, the new holder to itself and the imaginary part too.
    // One left pointing at the old holder would read through a signal that has no chunks.
    for (const SignalPtr& s : {imag, leaf, later}) EXPECT_EQ(s->getIdOfSignalWhoHasMyData(), leaf->getID());
    // The counts describe the chunks, so they move with them: 3, 24 and 40 are the values set on
    // the old holder above.
    EXPECT_EQ(getInt(*leaf, strings::LastChunkIndex), 3);
    EXPECT_EQ(getInt(*leaf, strings::NumBytesInLastChunk), 24);
    EXPECT_EQ(getInt(*leaf, strings::LargestChunkSize), 40);
    // The old holder keeps nothing, not even a role.
    EXPECT_EQ(getInt(*holder, strings::IdOfSignalWhoHasMyData), holder->getID());
    EXPECT_EQ(getInt(*holder, strings::LastChunkIndex), 0);
    EXPECT_EQ(metaRowsOf(*holder), 0u);
}

TEST_F(SignalChunkCopy, HandOverNeedsARealDependant) {
    struct Case {
        const char* name;
        bool keep;
        bool onlyImaginary;
        bool holderOfItself;
    };
    // Each case breaks one condition of the hand-over: keep is set, the one dependant is an
    // imaginary part, or the signal does not name itself as holder. In all three the chunks are
    // deleted.
    for (const Case& c :
         {Case{"keep set deletes anyway", true, false, true}, Case{"only an imaginary part", false, true, true},
          Case{"not a holder", false, false, false}}) {
        SignalPtr holder = inRun();
        if (c.holderOfItself) setInt(*holder, strings::IdOfSignalWhoHasMyData, holder->getID());
        SignalPtr dependant = readingThrough(holder, c.onlyImaginary);
        threeChunks(*holder);

        removeAll(*holder, c.keep);

        EXPECT_EQ(chunkCount(*holder), 0u) << c.name;
        EXPECT_EQ(chunkCount(*dependant), 0u) << c.name;
        // Deletion leaves the dependant's link alone, so it still names the holder although no
        // chunks remain there.
        EXPECT_EQ(getInt(*dependant, strings::IdOfSignalWhoHasMyData), holder->getID()) << c.name;
    }
}

// A caller that removes many signals opens the deletions, and the chunks
// go only when it commits them.
TEST_F(SignalChunkCopy, CallerCommitsTheDeletionsItOpened) {
    for (const bool inside : {false, true}) {
        SignalPtr holder = inRun();
        setInt(*holder, strings::IdOfSignalWhoHasMyData, holder->getID());
        SignalPtr dependant = readingThrough(holder, false);
        threeChunks(*holder);
        orq::ClassHandle chunk = repo().requireClass(strings::Chunk);
        orq::ClassHandle time = repo().requireClass(strings::TimeChunk);
        orq::ClassHandle data = repo().requireClass(strings::DataChunk);
        bool handedOver = true;
        inTransaction(repo(), [&] {
            // All three classes are opened, because a chunk's time and data parts are objects of
            // their own and go with it. The last argument of removeAllChunks() below is true since
            // the caller has done this opening.
            for (orq::ClassHandle* c : {&chunk, &time, &data}) repo().beginBulkObjectDeletion(*c);
            // Inside a removal the hand-over is the caller's business.
            handedOver = holder->getImpl()->removeAllChunks(inside, false, true);
        });
        EXPECT_EQ(handedOver, !inside);
        // In a removal the three chunks are merely marked and can still be found. Otherwise they
        // have moved to the dependant by now and the holder has none.
        EXPECT_EQ(chunkCount(*holder), inside ? 3u : 0u) << inside;
        // The commit runs in a second transaction, so the marks have to outlast the one that set
        // them.
        inTransaction(repo(), [&] {
            for (orq::ClassHandle* c : {&chunk, &time, &data}) repo().commitBulkObjectDeletion(*c);
        });
        EXPECT_EQ(chunkCount(*holder), 0u) << inside;
        // The commit must not touch chunks that were handed over: the dependant keeps its 3.
        // Inside a removal nothing was moved, so it has 0.
        EXPECT_EQ(chunkCount(*dependant), inside ? 0u : 3u) << inside;
    }
}

// The copy's chunks are renumbered 1..n and put on one grid by the rebuild,
// and its totals grow by the source's.
TEST_F(SignalChunkCopy, CopiedChunksAreRebuiltAndCounted) {
    SignalPtr source = inRun();
    SignalPtr copy = inRun();
    // The numbers 2, 5 and 9 leave gaps on purpose; a copy that kept them would fail the check for
    // 1, 2, 3 below.
    doubles(*source, 2, {0, 1, 2});
    doubles(*source, 5, {3, 4});
    doubles(*source, 9, {5, 6, 7, 8});
    setTotal(*source->getImplObjectRef(), 5000);
    setTotal(*copy->getImplObjectRef(), 100);
    setTotal(*runRow(), 12000);
    setInt(*source, strings::ObservedElemSize, 8);
    dirty(*copy);

    source->copyChunksTo(copy);

    Refs copied;
    chunksOf(*copy, copied);
    std::vector<std::int32_t> nums;
    for (kiv::ObjectRef& c : copied) nums.push_back(c.getPropertyInt32(strings::ChunkNum));
    EXPECT_EQ(nums, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(getInt(*copy, strings::LastChunkIndex), 3);
    // The last chunk holds four doubles, 4 * 8 = 32 bytes.
    EXPECT_EQ(getInt(*copy, strings::NumBytesInLastChunk), 32);
    EXPECT_EQ(getInt(*copy, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(getInt(*copy, strings::IdOfSignalWhoHasMyData), copy->getID());
    EXPECT_EQ(getInt(*copy, strings::ObservedElemSize), 8);
    // The source's 5000 bytes are added to what was there: 100 + 5000 on the copy, and 12000 +
    // 5000 on the run that both signals share.
    EXPECT_EQ(signalTotal(*copy), 5100);
    EXPECT_EQ(runTotal(), 17000);

    Signal::DataList sourceData, copyData;
    Signal::TimeList sourceTimes, copyTimes;
    source->getAllData(sourceData, sourceTimes, false, nullptr, false);
    copy->getAllData(copyData, copyTimes, false, nullptr, false);
    EXPECT_EQ(copyData, sourceData);
    EXPECT_EQ(copyTimes, sourceTimes);
}

// A copied value blob ends where the source's samples end, by the sample
// size of its type; a blob with a longer tail is cut there.
TEST_F(SignalChunkCopy, CopyCutsValueBlobsAtTheSampleSizeOfTheType) {
    enum Type { Double, Half, Fixed16 };
    struct Case {
        const char* name;
        Type type;
        std::size_t bytes;
    };
    for (const Case& c : {Case{"double", Double, 8}, Case{"half", Half, 2}, Case{"16-bit fixed point", Fixed16, 2}}) {
        SignalPtr source = inRun();
        // Zero stands for "no type made": the double case then skips setDataType() and keeps the
        // type the signal was created with.
        long typeID = 0;
        if (c.type == Half) kiv::DataTypeUtil::createFixedPointDataType_Half("", repo(), typeID);
        if (c.type == Fixed16)
            kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, 1, 16, 4, repo(), typeID);
        if (typeID != 0) source->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        // Checks the premise of the test first, since the expected blob length below is computed
        // from this size.
        ASSERT_EQ(source->getImpl()->getSampleSizeInBytes(), c.bytes) << c.name;
        // Three samples take 24 bytes as doubles and 6 bytes as two-byte types, so the 40-byte
        // blob has a tail to cut in every case.
        chunk(*source, 1, {0, 1, 2}, Bytes(40, 'v'));
        SignalPtr copy = inRun();

        source->copyChunksTo(copy);

        Refs copied;
        chunksOf(*copy, copied);
        ASSERT_EQ(copied.size(), 1u) << c.name;
        Refs values;
        kiv::getChunkPartObjects(repo(), copied[0], strings::DataChunk, values);
        ASSERT_EQ(values.size(), 1u) << c.name;
        std::vector<char> blob;
        values[0].getPropertyBlob(strings::BlobData, blob);
        EXPECT_EQ(blob.size(), 3 * c.bytes) << c.name;
    }
}

// What a copy leaves on the copy's row and time parts: a rebuild run after it
// must find nothing to change, whatever the source's chunks look like.
struct CopyBookkeeping {
    double newest = 0.0, compressedStart = 0.0;
    std::int32_t bytesInLast = 0, lastIndex = 0, largest = 0, minMax = 0;
    std::int64_t total = 0;
    // Per chunk by id: ChunkNum, then start index and origin of its time part.
    std::vector<std::int32_t> numbers, startIndices;
    std::vector<double> origins;

    // Equality goes through this tuple, so a new field takes part in the comparison only once it
    // is listed here. The tuple holds references and must not outlive the object.
    auto key() const {
        return std::tie(newest, compressedStart, bytesInLast, lastIndex, largest, minMax, total, numbers, startIndices,
                        origins);
    }
    bool operator==(const CopyBookkeeping& o) const { return key() == o.key(); }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of the struct.
void PrintTo(const CopyBookkeeping& b, std::ostream* os) {
    *os << "{newest " << b.newest << ", bytes in last " << b.bytesInLast << ", last index " << b.lastIndex
        << ", largest " << b.largest << ", min/max " << b.minMax << ", numbers";
    for (const std::int32_t n : b.numbers) *os << " " << n;
    *os << ", start indices";
    for (const std::int32_t i : b.startIndices) *os << " " << i;
    *os << ", origins";
    for (const double o : b.origins) *os << " " << o;
    *os << "}";
}

class CopiedChunkBookkeeping : public SignalChunkCopy {
protected:
    // The manager is a parameter because the copy may lie in the other repository. Chunks are
    // listed in the same order before and after a rebuild, so the vectors can be compared position
    // by position.
    CopyBookkeeping bookkeepingOf(kiv::ObjectManager& manager, Signal& s) {
        CopyBookkeeping b;
        kiv::ObjectRef& row = *s.getImplObjectRef();
        b.newest = row.getPropertyReal64(strings::SimTimeOfNewestPoint);
        b.compressedStart = row.getPropertyReal64(strings::CompressedTimeStart);
        b.bytesInLast = row.getPropertyInt32(strings::NumBytesInLastChunk);
        b.lastIndex = row.getPropertyInt32(strings::LastChunkIndex);
        b.largest = row.getPropertyInt32(strings::LargestChunkSize);
        b.minMax = row.getPropertyInt32(strings::MinMaxDirectReadOkay);
        b.total = row.getPropertyInt64(strings::TotalNumBytesWritten);
        Refs chunks;
        manager.findObjects(strings::Chunk, {}, chunks, {kiv::ObjectConstraint(strings::Signal, &row)});
        for (kiv::ObjectRef& c : chunks) {
            b.numbers.push_back(c.getPropertyInt32(strings::ChunkNum));
            Refs times;
            kiv::getChunkPartObjects(manager, c, strings::TimeChunk, times);
            for (kiv::ObjectRef& t : times) {
                b.startIndices.push_back(t.getPropertyInt32(strings::CompressedSignalStartIndex));
                b.origins.push_back(t.getPropertyReal64(strings::CompressedSignalStartTime));
            }
        }
        return b;
    }

    // A compressed chunk of n points on the grid 0.5 from origin, with the
    // start index given (a source that was never renumbered may hold any).
    void onGrid(Signal& s, std::int32_t chunkNum, std::uint32_t n, double origin, std::uint32_t before) {
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = n;
        in.startTime = origin + 0.5 * before;
        in.endTime = in.startTime + 0.5 * (n - 1);
        in.timeIncrement = 0.5;
        in.gridOrigin = origin;
        in.pointsBefore = before;
        const std::vector<double> values(n, 2.5);
        // The input borrows this pointer, so the vector has to live until write() has returned.
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(n * sizeof(double));
        write(s, in);
    }
};

TEST_F(CopiedChunkBookkeeping, CopyLeavesWhatTheRebuildMakes) {
    // One epoch for each of the four points in a chunk. The lambdas below capture the vector by
    // reference, so it must live as long as the cases are run.
    const std::vector<std::uint64_t> epochs{3, 3, 4, 4};
    struct Case {
        const char* name;
        std::function<void(Signal&)> chunks;
        bool intoOtherRepository = false;
        int holderId = 0;
        // The copy already has a chunk of its own.
        bool copyHasChunks = false;
        // The copy's samples are single bytes: a read cuts the copied blobs.
        bool copyOfBytes = false;
    };
    const std::vector<Case> cases = {
        {"explicit times",
         [&](Signal& s) {
             doubles(s, 1, {0, 1, 2});
             doubles(s, 2, {3, 4});
             doubles(s, 3, {5, 6, 7, 8});
         }},
        {"explicit times with epochs",
         [&](Signal& s) {
             chunk(s, 1, {0, 1, 2, 3}, bytesOf(std::vector<double>{1, 2, 3, 4}), &epochs);
             chunk(s, 2, {4, 5, 6, 7}, bytesOf(std::vector<double>{1, 2, 3, 4}), &epochs);
         }},
        {"compressed, indices as renumbered",
         [&](Signal& s) {
             onGrid(s, 1, 4, 1.0, 0);
             onGrid(s, 2, 3, 1.0, 4);
         }},
        {"compressed, stale indices and origins",
         [&](Signal& s) {
             // Counting the points before each chunk would give start indices 0, 4 and 7, but the
             // chunks carry 7, 0 and 1, and three different origins besides. The copy has to put
             // this right by itself, as the rebuild would.
             onGrid(s, 1, 4, 1.0, 7);
             onGrid(s, 2, 3, 2.0, 0);
             onGrid(s, 3, 2, 3.0, 1);
         }},
        {"compressed, then explicit",
         [&](Signal& s) {
             onGrid(s, 1, 4, 1.5, 0);
             doubles(s, 2, {4, 5});
         }},
        {"explicit, then compressed",
         [&](Signal& s) {
             doubles(s, 1, {0, 1});
             onGrid(s, 2, 4, 1.5, 2);
         }},
        {"variable-size samples",
         [&](Signal& s) {
             // The last argument is the shape of one sample: two points of 2 x 1 take four
             // doubles, and the next chunk's three points of 2 x 2 take twelve.
             chunk(s, 1, {0, 1}, bytesOf(std::vector<double>{1, 2, 3, 4}), nullptr, -1, {2, 1});
             chunk(s, 2, {2, 3, 4}, bytesOf(std::vector<double>(12, 1.0)), nullptr, -1, {2, 2});
         }},
        {"last blob longer than its samples",
         [&](Signal& s) {
             doubles(s, 1, {0, 1});
             // Two samples end after 16 bytes, but the blob has 40, so its raw length would give a
             // wrong size for the last chunk.
             chunk(s, 2, {2, 3}, bytesOf(std::vector<double>{1, 2, 3, 4, 5}));
         }},
        {"composite holder",
         [&](Signal& s) {
             // One point takes 16 bytes, two doubles, although the observed element size is 8; the
             // chunks below hold four doubles for two points and six for three.
             setInt(s, strings::CompositeDataSize, 16);
             setInt(s, strings::ObservedElemSize, 8);
             chunk(s, 1, {0, 1}, bytesOf(std::vector<double>{1, 2, 3, 4}));
             chunk(s, 2, {2, 3, 4}, bytesOf(std::vector<double>(6, 1.0)));
         }},
        {"complex samples",
         [&](Signal& s) {
             setInt(s, strings::Complexity, 1);
             // Four doubles for two points, as a complex sample takes a real and an imaginary
             // double.
             chunk(s, 1, {0, 1}, bytesOf(std::vector<double>{1, 2, 3, 4}));
         }},
        {"gaps in the chunk numbers",
         [&](Signal& s) {
             doubles(s, 2, {0, 1});
             doubles(s, 5, {2, 3, 4});
             doubles(s, 9, {5});
         }},
        {"a chunk without samples",
         [&](Signal& s) {
             doubles(s, 1, {0, 1});
             // There are no time points but 8 bytes of values, so a chunk with no samples sits
             // between two filled ones.
             chunk(s, 2, {}, bytesOf(std::vector<double>{7}));
             doubles(s, 3, {2, 3});
         }},
        {"into another repository",
         [&](Signal& s) {
             doubles(s, 1, {0, 1, 2});
             onGrid(s, 2, 2, 0.0, 3);
         },
         true},
        {"the siblings' holder",
         [&](Signal& s) {
             doubles(s, 1, {0, 1, 2});
         },
         false, 77},
        {"onto a copy with chunks",
         [&](Signal& s) {
             doubles(s, 1, {0, 1, 2});
         },
         false, 0, true},
        {"onto a copy of bytes",
         [&](Signal& s) {
             doubles(s, 1, {0, 1});
             chunk(s, 2, {2, 3, 4}, bytesOf(std::vector<double>(12, 1.0)), nullptr, -1, {2, 2});
         },
         false, 0, false, true},
    };
    kiv::ObjectManager& other = open("other.orq");
    for (const Case& c : cases) {
        SignalPtr source = inRun();
        c.chunks(*source);
        setTotal(*source->getImplObjectRef(), 300);
        kiv::ObjectManager& into = c.intoOtherRepository ? other : repo();
        SignalPtr copy;
        inTransaction(into, [&] { copy.reset(new Signal(into)); });
        // The copy's own chunk already has number 1 and lies before all of the source's times.
        // With the source's single chunk added, the last index must be 2.
        if (c.copyHasChunks) doubles(*copy, 1, {-2, -1});
        if (c.copyOfBytes) {
            long typeID = 0;
            // The type is taken from repo(), so this option goes only with a copy made in that
            // repository, as in the case that uses it.
            kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Int8, repo(), typeID);
            copy->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        }
        inTransaction(into, [&] { dirty(*copy); });
        std::unordered_map<int, int> idMap{{source->getID(), 555}};

        inTransaction(into, [&] { source->getImpl()->copyChunksTo(copy, c.holderId, !c.intoOtherRepository, &idMap); });

        // Has to be read before the rebuild below, which writes the same properties and would hide
        // what the copy left.
        const CopyBookkeeping copied = bookkeepingOf(into, *copy);
        inTransaction(into, [&] { copy->updateMetaDataForChunkWrite(false); });
        EXPECT_EQ(copied, bookkeepingOf(into, *copy)) << c.name;
        // Equality alone would also hold if both states were wrong in the same way, so the last
        // index is checked against the number of chunks found.
        EXPECT_EQ(copied.lastIndex, static_cast<std::int32_t>(copied.numbers.size())) << c.name;
    }
}

// With nothing to copy the copy takes the source's counts as they stand.
TEST_F(SignalChunkCopy, SourceWithoutChunksGivesItsCounts) {
    SignalPtr source = inRun();
    SignalPtr copy = inRun();
    // These counts describe chunks that do not exist. The copy must take them over without
    // checking, except for the min/max flag, which ends at 0.
    setInt(*source, strings::LastChunkIndex, 4);
    setInt(*source, strings::NumBytesInLastChunk, 24);
    setInt(*source, strings::LargestChunkSize, 40);
    dirty(*copy);

    source->copyChunksTo(copy);

    EXPECT_EQ(chunkCount(*copy), 0u);
    EXPECT_EQ(getInt(*copy, strings::LastChunkIndex), 4);
    EXPECT_EQ(getInt(*copy, strings::NumBytesInLastChunk), 24);
    EXPECT_EQ(getInt(*copy, strings::LargestChunkSize), 40);
    EXPECT_EQ(getInt(*copy, strings::MinMaxDirectReadOkay), 0);
}

// A signal reading through a holder copies no chunks, only where to read:
// its holder, the siblings' holder of a clone, or that id's copy elsewhere.
TEST_F(SignalChunkCopy, SignalWithoutChunksOfItsOwnHandsOnItsHolder) {
    struct Case {
        const char* name;
        int holderId;
        bool sameRepository;
        int expected;  // 0: the source's holder
    };
    // A holder id of 0 means that none is given, and the source's own holder is used; 77 takes its
    // place when given. With sameRepository false the source's holder is looked up in the id map,
    // which gives 88.
    for (const Case& c : {Case{"its holder", 0, true, 0}, Case{"the siblings' holder", 77, true, 77},
                          Case{"the holder's copy", 0, false, 88}}) {
        SignalPtr holder = inRun();
        doubles(*holder, 1, {0, 1});
        SignalPtr source = readingThrough(holder, false);
        setInt(*source, strings::CompositeDataSize, 16);
        setInt(*source, strings::CompositeSigByteOffset, 8);
        SignalPtr copy = inRun();
        std::unordered_map<int, int> idMap{{holder->getID(), 88}};
        // The copy really lies in the same repository in all cases; the flag alone decides. No
        // signals are made for 77 and 88, as the test looks at nothing but the stored id.
        inTransaction(repo(), [&] { source->getImpl()->copyChunksTo(copy, c.holderId, c.sameRepository, &idMap); });

        EXPECT_EQ(chunkCount(*copy), 0u) << c.name;
        EXPECT_EQ(getInt(*copy, strings::IdOfSignalWhoHasMyData), c.expected == 0 ? holder->getID() : c.expected)
            << c.name;
        // The sample size and the byte offset go along with the holder's id, since they tell where
        // in the holder's composite samples this signal's part lies.
        EXPECT_EQ(getInt(*copy, strings::CompositeDataSize), 16) << c.name;
        EXPECT_EQ(getInt(*copy, strings::CompositeSigByteOffset), 8) << c.name;
    }
}

}  // namespace
}  // namespace kivtest
