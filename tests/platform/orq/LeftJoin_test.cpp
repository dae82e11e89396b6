/*
 * Checks that a left join keeps an object with no match, gives one row per match otherwise, and
 * can hang on a slot that is itself optional. SetUp commits a small set of linked objects, run()
 * joins them in a single query and copies each result into a comparable row, and the first test
 * checks the order and then the full set. The second test covers queries that are refused, at the
 * call that adds the join or only at execution.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// (signal, source name, chunk number, time part); 0 and "" for no match.
using Row = std::tuple<std::int32_t, std::u16string, std::int32_t, std::int32_t>;

// Three signals: one with a source and two chunks (numbers 2 and 1), one
// with neither, one with a source and one chunk of two time parts.
class LeftJoinTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        sourceName = prop(source, "Name");
        chunkSignal = prop(chunk, "Signal");
        chunkNum = prop(chunk, "ChunkNum");
        timeOwner = prop(timeChunk, "Chunk");
        repo.beginTransaction();
        s1 = withSource(u"a");
        // Number 2 is created before number 1, so rows in creation order would not pass the check
        // for ascending chunk numbers.
        c12 = makeChunk(s1, 2);
        c11 = makeChunk(s1, 1);
        s2 = repo.createObject(signal);
        s3 = withSource(u"b");
        c31 = makeChunk(s3, 1);
        t1 = repo.createObject(timeChunk);
        t1.setPropertyValue(timeOwner, c31);
        t2 = repo.createObject(timeChunk);
        t2.setPropertyValue(timeOwner, c31);
        repo.commitTransaction();
    }

    orq::ObjectHandle withSource(const std::u16string& name) {
        auto src = repo.createObject(source);
        src.setPropertyValue(sourceName, name);
        auto s = repo.createObject(signal);
        s.setPropertyValue(prop(signal, "SignalSourceID"), src);
        return s;
    }
    orq::ObjectHandle makeChunk(const orq::ObjectHandle& owner, std::int32_t num) {
        auto c = repo.createObject(chunk);
        c.setPropertyValue(chunkSignal, owner);
        c.setPropertyValue(chunkNum, num);
        return c;
    }

    // Slot 0 the signal, 1 its source, 2 each of its chunks, 3 each time
    // part of a chunk: every join optional, the last one hanging on slot 2.
    std::vector<Row> run() {
        orq::Query q(repo);
        orq::ObjectHandle s, t;
        std::u16string name;
        // The row of s2 comes first, so its expected 0 can only come from the query writing an
        // unmatched slot; a variable left alone would still hold -1.
        std::int32_t num = -1;
        q.addResultObject(signal, &s);
        q.addResultProperty(sourceName, &name, 1);
        q.addResultProperty(chunkNum, &num, 2);
        q.addResultObject(timeChunk, &t, 3);
        // The first slot number is the side holding the reference, the second the side referred
        // to, and the last says which of the two is optional. Here that is the target; in the next
        // two joins it is the referring side.
        q.addLeftJoin(prop(signal, "SignalSourceID"), source, 0, 1, 1);
        q.addLeftJoin(chunkSignal, signal, 2, 0, 2);
        q.addLeftJoin(timeOwner, chunk, 3, 2, 3);
        q.setOrderByProperty(chunkNum, orq::Query::Ascending, false, 2);
        std::vector<Row> rows;
        auto cur = q.execute();
        while (cur.getNextResult()) rows.emplace_back(s.getID(), name, num, t.isNull() ? 0 : t.getID());
        return rows;
    }

    orq::PropertyHandle sourceName, chunkSignal, chunkNum, timeOwner;
    orq::ObjectHandle s1, s2, s3, c11, c12, c31, t1, t2;
};

TEST_F(LeftJoinTest, KeepsUnmatchedRowsAndRepeatsEveryMatch) {
    std::vector<Row> rows = run();
    // The unmatched chunk sorts first; chunk numbers ascend.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front(), Row(s2.getID(), u"", 0, 0));
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LE(std::get<2>(rows[i - 1]), std::get<2>(rows[i]));
    // Three rows share chunk number 1 and the query sets no order among them, so both lists are
    // sorted before the full comparison.
    std::sort(rows.begin(), rows.end());
    std::vector<Row> expected = {Row(s1.getID(), u"a", 2, 0), Row(s1.getID(), u"a", 1, 0), Row(s2.getID(), u"", 0, 0),
                                 Row(s3.getID(), u"b", 1, t1.getID()), Row(s3.getID(), u"b", 1, t2.getID())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

TEST_F(LeftJoinTest, RejectsAnOptionalSlotOutsideTheJoinAndConditionsOnIt) {
    orq::Query outside(repo);
    // Slot 2 is neither of the joined slots 0 and 1, and addLeftJoin itself raises.
    EXPECT_EQ(raisedId([&] { outside.addLeftJoin(prop(signal, "SignalSourceID"), source, 0, 1, 2); }),
              "orq:store:InvalidQuery");
    orq::Query conditioned(repo);
    orq::ObjectHandle s;
    conditioned.addResultObject(signal, &s);
    conditioned.addLeftJoin(prop(signal, "SignalSourceID"), source, 0, 1, 1);
    conditioned.addConstraintLegacy(sourceName, orq::MatchEqual, std::u16string(u"a"), 1);
    // The condition on optional slot 1 is accepted when added; the error comes from execute().
    EXPECT_EQ(raisedId([&] { conditioned.execute(); }), "orq:store:InvalidQuery");
}

}  // namespace
}  // namespace orqtest
