#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// A chunk row as the readers take it: the chunk with its first time part
// and its first data part, each optional.
struct ChunkRow {
    std::int32_t chunk;
    std::int32_t chunkNum;
    std::int32_t timePart;  // 0: none
    double increment;
    std::string times, data;
    bool operator==(const ChunkRow& o) const {
        return chunk == o.chunk && chunkNum == o.chunkNum && timePart == o.timePart && increment == o.increment &&
               times == o.times && data == o.data;
    }
};

void PrintTo(const ChunkRow& r, std::ostream* os) {
    *os << "{chunk " << r.chunk << ", num " << r.chunkNum << ", time part " << r.timePart << ", inc "
        << r.increment << ", times \"" << r.times << "\", data \"" << r.data.size() << " bytes\"}";
}

enum class Order { ById, ByChunkNum, ByStartTime };

// Two signals. The first has chunks with chunk numbers out of creation
// order: with times and data; with data of no bytes and no time part (a
// chunk of 0 points); with two time parts (only the first counts) and a
// large data blob; with a time part whose blob was never set and no data
// part. The second signal's chunk must never show.
class OptionalJoinTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        chunkSignal = prop(chunk, "Signal");
        chunkNum = prop(chunk, "ChunkNum");
        startTime = prop(chunk, "StartTime");
        timeOwner = prop(timeChunk, "Chunk");
        timeBlob = prop(timeChunk, "BlobData");
        increment = prop(timeChunk, "CompressedTimeInc");
        dataOwner = prop(dataChunk, "Chunk");
        dataBlob = prop(dataChunk, "BlobData");

        repo.beginTransaction();
        first = repo.createObject(signal);
        second = repo.createObject(signal);
        auto c1 = makeChunk(first, 3, 30.0);
        ChunkRow r1{c1.getID(), 3, timePart(c1, "t1", 0.5).getID(), 0.5, "t1", dataPart(c1, std::string(24, 'a'))};
        auto c2 = makeChunk(first, 1, 10.0);
        ChunkRow r2{c2.getID(), 1, 0, 0.0, "", dataPart(c2, "")};
        auto other = makeChunk(second, 1, 5.0);
        ChunkRow rOther{other.getID(), 1, timePart(other, "other", 1.0).getID(), 1.0, "other", dataPart(other, "x")};
        auto c3 = makeChunk(first, 2, 20.0);
        const auto t3 = timePart(c3, "t3 first", 2.0);
        timePart(c3, "t3 second", 3.0);
        ChunkRow r3{c3.getID(), 2, t3.getID(), 2.0, "t3 first", dataPart(c3, std::string(200000, 'd'))};
        // A second data part of c3, made after the chunk of another
        // signal's: the first by id is still the first made.
        dataPart(c3, "second data");
        auto c4 = makeChunk(first, 4, 0.0);
        ChunkRow r4{c4.getID(), 4, repo.createObject(timeChunk).getID(), 0.0, "", ""};
        repo.getObjectRef(r4.timePart, timeChunk).setPropertyValue(timeOwner, c4);
        repo.commitTransaction();
        byId = {r1, r2, r3, r4};
        byChunkNum = {r2, r3, r1, r4};
        byStartTime = {r4, r2, r3, r1};
        ofSecond = {rOther};
    }

    orq::ObjectHandle makeChunk(const orq::ObjectHandle& owner, std::int32_t num, double start) {
        auto c = repo.createObject(chunk);
        c.setPropertyValue(chunkSignal, owner);
        c.setPropertyValue(chunkNum, num);
        c.setPropertyValue(startTime, start);
        return c;
    }
    orq::ObjectHandle timePart(const orq::ObjectHandle& c, const std::string& times, double inc) {
        auto t = repo.createObject(timeChunk);
        t.setPropertyValue(timeOwner, c);
        t.setPropertyValue(timeBlob, orq::BlobView{static_cast<std::uint32_t>(times.size()), times.data()});
        t.setPropertyValue(increment, inc);
        return t;
    }
    std::string dataPart(const orq::ObjectHandle& c, const std::string& data) {
        auto d = repo.createObject(dataChunk);
        d.setPropertyValue(dataOwner, c);
        d.setPropertyValue(dataBlob, orq::BlobView{static_cast<std::uint32_t>(data.size()), data.data()});
        return data;
    }

    // Slot 0 the chunk, 1 its first time part, 2 its first data part.
    void build(orq::Query& q, Order order, bool throughCollection = false) {
        q.addResultObject(chunk, &c);
        q.addResultProperty(chunkNum, &num);
        q.addResultObject(timeChunk, &t, 1);
        q.addResultProperty(increment, &inc, 1);
        q.addResultProperty(timeBlob, &times, 1);
        q.addResultProperty(dataBlob, &data, 2);
        q.addObjectConstraint(chunkSignal, true, &holder, 0);
        if (throughCollection) {
            q.addOptionalSubObjectConstraint(prop(chunk, "TimeChunk"), timeChunk, 0, 1);
        } else {
            q.addOptionalSubObjectConstraint(timeOwner, chunk, 1, 0);
        }
        q.addOptionalSubObjectConstraint(dataOwner, chunk, 2, 0);
        if (order == Order::ByChunkNum) q.setOrderByProperty(chunkNum, orq::Query::Ascending);
        if (order == Order::ByStartTime) q.setOrderByProperty(startTime, orq::Query::Ascending);
    }

    // Copies the views at once, as a reader does.
    ChunkRow row() const {
        auto text = [](const orq::BlobView& v) {
            return v.size ? std::string(static_cast<const char*>(v.data), v.size) : std::string();
        };
        return ChunkRow{c.getID(), num, t.getID(), inc, text(times), text(data)};
    }

    std::vector<ChunkRow> all(orq::Query& q) {
        std::vector<ChunkRow> rows;
        auto cur = q.execute();
        while (cur.getNextResult()) rows.push_back(row());
        return rows;
    }

    const std::vector<ChunkRow>& expected(Order o) const {
        return o == Order::ById ? byId : o == Order::ByChunkNum ? byChunkNum : byStartTime;
    }

    orq::PropertyHandle chunkSignal, chunkNum, startTime, timeOwner, timeBlob, increment, dataOwner, dataBlob;
    orq::ObjectHandle first, second, holder;
    std::vector<ChunkRow> byId, byChunkNum, byStartTime, ofSecond;

    orq::ObjectHandle c, t;
    std::int32_t num = -1;
    double inc = -1;
    orq::BlobView times, data;
};

struct Shape {
    const char* name;
    Order order;
    bool throughCollection;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class OptionalJoinShapeTest : public OptionalJoinTest, public ::testing::WithParamInterface<Shape> {};

// Every chunk of the bound signal once, in the order asked, with its first
// parts or unset results where it has none; a new bound signal runs the
// same statement again.
TEST_P(OptionalJoinShapeTest, YieldsEachChunkOnceWithItsFirstParts) {
    const Shape& s = GetParam();
    orq::Query q(repo);
    build(q, s.order, s.throughCollection);
    holder = first;
    EXPECT_EQ(all(q), expected(s.order));
    holder = second;
    EXPECT_EQ(all(q), ofSecond);
    holder = first;
    EXPECT_EQ(all(q), expected(s.order));
}

// From a write on, the cursor keeps its rows and reads the blobs of each by
// id as it reaches it: new bytes after an update, none after a delete; the
// views stay valid until the cursor moves on.
TEST_P(OptionalJoinShapeTest, AfterAWriteTheCursorGivesTheBlobsAsTheyAreWhenReached) {
    const Shape& s = GetParam();
    orq::Query q(repo);
    build(q, s.order, s.throughCollection);
    holder = first;
    std::vector<ChunkRow> rows = expected(s.order);
    auto cur = q.execute();
    ASSERT_TRUE(cur.getNextResult());
    std::vector<ChunkRow> seen{row()};
    // A row not reached yet gets new time bytes, and one loses its (first)
    // data part.
    std::size_t k = 1, j = 1;
    while (rows[k].times.empty()) ++k;
    while (rows[j].data.empty()) ++j;
    const std::string newTimes = "rewritten";
    repo.getObjectRef(rows[k].timePart, timeChunk)
        .setPropertyValue(timeBlob, orq::BlobView{static_cast<std::uint32_t>(newTimes.size()), newTimes.data()});
    rows[k].times = newTimes;
    orq::Query parts(repo);
    orq::ObjectHandle part;
    parts.addResultObject(dataChunk, &part);
    parts.addObjectConstraint(dataOwner, true, repo.getObjectRef(rows[j].chunk, chunk), 0);
    std::vector<orq::ObjectHandle> dataParts;
    for (auto pc = parts.execute(); pc.getNextResult();) dataParts.push_back(part);
    ASSERT_FALSE(dataParts.empty());
    dataParts.front().deleteObject();
    rows[j].data.clear();
    // A chunk added now is not part of this execution.
    makeChunk(first, 9, 1.0);
    while (cur.getNextResult()) seen.push_back(row());
    EXPECT_EQ(seen, rows);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptionalJoinShapeTest,
                         ::testing::Values(Shape{"ById", Order::ById, false},
                                           Shape{"ByChunkNum", Order::ByChunkNum, false},
                                           Shape{"ByUnindexedProperty", Order::ByStartTime, false},
                                           Shape{"ThroughTheCollection", Order::ById, true}));

// The count is of the kept slot's rows: optional parts neither drop nor
// repeat any.
TEST_F(OptionalJoinTest, CountsEveryChunkOnce) {
    orq::Query q(repo);
    std::int32_t n = 0;
    q.addResultCount(&n);
    q.addObjectConstraint(chunkSignal, true, &holder, 0);
    q.addOptionalSubObjectConstraint(timeOwner, chunk, 1, 0);
    holder = first;
    auto cur = q.execute();
    ASSERT_TRUE(cur.getNextResult());
    EXPECT_EQ(n, 4);
}

// An inner join and the optional join side by side: the inner one still
// drops the chunks without a time part.
TEST_F(OptionalJoinTest, AnInnerJoinNextToAnOptionalOneStillDropsRows) {
    orq::Query q(repo);
    q.addResultObject(chunk, &c);
    q.addResultObject(timeChunk, &t, 1);
    q.addResultProperty(dataBlob, &data, 2);
    q.addObjectConstraint(chunkSignal, true, &holder, 0);
    q.addSubObjectConstraint(timeOwner, chunk, 1, 0);
    q.addOptionalSubObjectConstraint(dataOwner, chunk, 2, 0);
    holder = first;
    std::vector<std::int32_t> chunks;
    for (auto cur = q.execute(); cur.getNextResult();) chunks.push_back(c.getID());
    // c3 once per time part.
    EXPECT_EQ(chunks, (std::vector<std::int32_t>{byId[0].chunk, byId[2].chunk, byId[2].chunk, byId[3].chunk}));
}

TEST_F(OptionalJoinTest, QueriesAnOptionalSlotCannotTakeAreRefused) {
    const std::int32_t zero = 0;
    // Each case adds to a query of chunks (slot 0) with an optional time
    // part (slot 1).
    struct Case {
        const char* name;
        std::function<void(orq::Query&)> add;
        std::string id;
    };
    const Case cases[] = {
        {"ConditionOnTheOptionalSlot", [&](orq::Query& q) { q.addConstraint(increment, orq::MatchGreater, &zero, 1); },
         "orq:store:InvalidQuery"},
        {"ConditionInAnAnyOf",
         [&](orq::Query& q) {
             orq::AnyOfCondition any;
             any.addConstraint(chunkNum, orq::MatchEqual, &zero, 0);
             any.addConstraint(increment, orq::MatchEqual, &zero, 1);
             q.addConstraint(any);
         },
         "orq:store:InvalidQuery"},
        {"SecondOptionalJoin", [&](orq::Query& q) { q.addOptionalSubObjectConstraint(timeOwner, chunk, 1, 0); },
         "orq:store:InvalidQuery"},
        {"InnerJoinOfTheOptionalSlot", [&](orq::Query& q) { q.addSubObjectConstraint(timeOwner, chunk, 1, 0); },
         "orq:store:InvalidQuery"},
        {"ConditionOnTheKeptSlot", [&](orq::Query& q) { q.addConstraint(chunkNum, orq::MatchGreater, &zero, 0); },
         kivtest::kNothingRaised},
    };
    for (const Case& k : cases) {
        orq::Query q(repo);
        q.addResultObject(chunk, &c);
        q.addResultObject(timeChunk, &t, 1);
        q.addOptionalSubObjectConstraint(timeOwner, chunk, 1, 0);
        EXPECT_EQ(raisedId([&] {
                      k.add(q);
                      q.execute();
                  }),
                  k.id)
            << k.name;
    }
    // A chain of optional slots: chunks optional to the signal, time parts
    // optional to the chunks.
    orq::Query chain(repo);
    chain.addResultObject(signal, &c);
    chain.addOptionalSubObjectConstraint(chunkSignal, signal, 1, 0);
    chain.addOptionalSubObjectConstraint(timeOwner, chunk, 2, 1);
    EXPECT_EQ(raisedId([&] { chain.execute(); }), "orq:store:InvalidQuery");

    orq::Query q(repo);
    EXPECT_EQ(raisedId([&] { q.addResultProperty(increment, &times, 1); }), "orq:store:TypeMismatch");
    EXPECT_EQ(raisedId([&] { q.addResultProperty(prop(signal, "Name"), &times, 0); }), "orq:store:TypeMismatch");
}

}  // namespace
}  // namespace orqtest
