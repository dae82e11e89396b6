/*
 * Builds queries against a small store filled by each test and checks which rows come back, in
 * what order and with what values. A query names results, conditions and joins on numbered slots,
 * one class to a slot, and execute turns it into a cursor. The cursor returns no row itself:
 * getNextResult writes the next row into the variables bound by address, so they must outlive the
 * walk and be read before the next fetch. Bound condition values are read through their addresses
 * too, at execute, which lets one query run again with other values.
 */
#include <set>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using QueryTest = StoreTest;

// Runs q from the start and notes the id that each row leaves in h. The caller must already have
// bound h to q with addResultObject, since nothing here ties the two together. Each call executes
// afresh, so a test can change a bound value or the limit between two calls.
std::vector<std::int32_t> ids(orq::Query& q, orq::ObjectHandle& h) {
    std::vector<std::int32_t> out;
    auto c = q.execute();
    while (c.getNextResult()) out.push_back(h.getID());
    return out;
}

struct RelationCase {
    orq::MatchRelation relation;
    std::vector<int> widths;  // line widths of the signals found, in id order
};

// There is no default case, so a value outside the six leaves the switch and is named by its
// number instead.
std::string relationName(orq::MatchRelation r) {
    switch (r) {
    case orq::MatchEqual: return "Equal";
    case orq::MatchNotEqual: return "NotEqual";
    case orq::MatchGreater: return "Greater";
    case orq::MatchGreaterOrEqual: return "GreaterOrEqual";
    case orq::MatchLess: return "Less";
    case orq::MatchLessOrEqual: return "LessOrEqual";
    }
    return "Relation" + std::to_string(static_cast<int>(r));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RelationCase. With it a failing case shows its relation by name instead of a dump of bytes.
void PrintTo(const RelationCase& c, std::ostream* os) { *os << relationName(c.relation); }

// StoreTest already brings the GoogleTest base, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RelationTest : public StoreTest, public ::testing::WithParamInterface<RelationCase> {};

TEST_P(RelationTest, SelectsTheObjectsThatRelate) {
    // The set id is 7 for all four signals, so only the width can tell them apart.
    for (int w : {1, 2, 3, 4}) signalWith(7, w);
    orq::Query q(repo);
    orq::ObjectHandle h;
    // The two variables work in opposite directions: width is overwritten by each row, against is
    // read by the condition. The property stands on the left of the relation, so Greater means
    // width > 2 and finds 3 and 4.
    std::int32_t width = 0, against = 2;
    q.addResultObject(signal, &h);
    q.addResultProperty(prop(signal, "LineWidth"), &width);
    q.addConstraint(prop(signal, "LineWidth"), GetParam().relation, &against);
    std::vector<int> got;
    auto c = q.execute();
    while (c.getNextResult()) got.push_back(width);
    // No order was asked for, so the rows come by id, which here is the order of creation, and the
    // vectors can be compared element by element.
    EXPECT_EQ(got, GetParam().widths);
}

INSTANTIATE_TEST_SUITE_P(Relations, RelationTest,
                         ::testing::Values(RelationCase{orq::MatchEqual, {2}},
                                           RelationCase{orq::MatchNotEqual, {1, 3, 4}},
                                           RelationCase{orq::MatchGreater, {3, 4}},
                                           RelationCase{orq::MatchGreaterOrEqual, {2, 3, 4}},
                                           RelationCase{orq::MatchLess, {1}},
                                           RelationCase{orq::MatchLessOrEqual, {1, 2}}));

TEST_F(QueryTest, AnUnknownRelationIsRefused) {
    signalWith(1);
    orq::Query q(repo);
    std::int32_t v = 0;
    // Adding the condition is outside raisedId and must pass; the relation is judged only when the
    // query runs.
    q.addConstraint(prop(signal, "LineWidth"), static_cast<orq::MatchRelation>(1), &v);
    EXPECT_EQ(raisedId([&] { q.execute(); }), "orq:store:InvalidQuery");
}

TEST_F(QueryTest, WithoutAnOrderRowsComeInAscendingIdAndAPreparedQueryRunsWithNewValues) {
    std::vector<std::int32_t> inSet1, inSet2;
    // Odd i go to set 2 and even i to set 1, so the ids of the two sets interleave: the 1st, 3rd
    // and 5th signal against the 2nd, 4th and 6th.
    for (int i = 0; i < 6; ++i) (i % 2 ? inSet2 : inSet1).push_back(signalWith(i % 2 ? 2 : 1).getID());
    orq::Query q(repo);
    orq::ObjectHandle h;
    std::int32_t setId = 1;
    q.addResultObject(signal, &h);
    q.addConstraint(prop(signal, "FK_SetID"), orq::MatchEqual, &setId);
    EXPECT_EQ(ids(q, h), inSet1);
    // Only the variable changes. The query keeps its address, so the next run selects the other
    // set without a new constraint.
    setId = 2;
    EXPECT_EQ(ids(q, h), inSet2);
}

TEST_F(QueryTest, OrdersByPropertyWithTiesByIdAndByIdDescending) {
    // The widths are 5, 3, 5 and 1, so a and c tie and only the rule for ties decides which of
    // them comes first.
    auto a = signalWith(1, 5), b = signalWith(1, 3), c = signalWith(1, 5), d = signalWith(1, 1);
    orq::ObjectHandle h;
    {
        orq::Query q(repo);
        q.addResultObject(signal, &h);
        q.setOrderByProperty(prop(signal, "LineWidth"), orq::Query::Descending);
        // Ties go by id in the direction of the order.
        EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{c.getID(), a.getID(), b.getID(), d.getID()}));
    }
    {
        orq::Query q(repo);
        q.addResultObject(signal, &h);
        // The tied pair turns round together with the direction: a now precedes c, where the
        // descending run had c first.
        q.setOrderByProperty(prop(signal, "LineWidth"), orq::Query::Ascending);
        EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{d.getID(), b.getID(), a.getID(), c.getID()}));
    }
    {
        orq::Query q(repo);
        q.addResultObject(signal, &h);
        q.setOrderByObjectID(signal, orq::Query::Descending);
        // The limit applies after the ordering: of four signals in descending id order the first
        // three stay, and a, with the lowest id, drops out.
        q.setLimit(3);
        EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{d.getID(), c.getID(), b.getID()}));
        // A limit may be replaced or removed on a query that has already run; the following run
        // goes by the new setting.
        q.setLimit(1);
        EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{d.getID()}));
        q.clearLimit();
        EXPECT_EQ(ids(q, h).size(), 4u);
    }
}

TEST_F(QueryTest, OrdersTextCaseInsensitivelyWhenAsked) {
    // The names are created in the order b, A, c, so rows left in id order would not match the
    // expected list.
    for (const char* n : {"b", "A", "c"}) {
        auto h = repo.createObject(dataSet);
        h.setPropertyValue(prop(dataSet, "RunName"), n);
    }
    orq::Query q(repo);
    std::string name;
    q.addResultProperty(prop(dataSet, "RunName"), &name);
    q.setOrderByProperty(prop(dataSet, "RunName"), orq::Query::Ascending, true);
    std::vector<std::string> got;
    auto c = q.execute();
    while (c.getNextResult()) got.push_back(name);
    EXPECT_EQ(got, (std::vector<std::string>{"A", "b", "c"}));
}

TEST_F(QueryTest, JoinsThroughReferencesAndIntegerIds) {
    auto run1 = repo.createObject(dataSet), run2 = repo.createObject(dataSet);
    run1.setPropertyValue(prop(dataSet, "Visible"), 0);
    run2.setPropertyValue(prop(dataSet, "Visible"), 1);
    auto srcA = repo.createObject(source), srcB = repo.createObject(source);
    srcA.setPropertyValue(prop(source, "PortIndex"), 4);
    srcB.setPropertyValue(prop(source, "PortIndex"), 9);
    // s1 and s3 belong to run1, s2 to run2; s1 uses srcA with port 4, s2 and s3 use srcB with port
    // 9. Since s2 and s3 share a source, the source alone cannot explain why one is found and the
    // other is not.
    auto s1 = signalWith(run1.getID()), s2 = signalWith(run2.getID()), s3 = signalWith(run1.getID());
    s1.setPropertyValue(prop(signal, "SignalSourceID"), srcA);
    s2.setPropertyValue(prop(signal, "SignalSourceID"), srcB);
    s3.setPropertyValue(prop(signal, "SignalSourceID"), srcB);

    orq::Query q(repo);
    orq::ObjectHandle sig, src;
    std::int32_t port = 0, visible = 0;
    // Slot 0 is the signal, slot 1 its source and slot 2 its data set. Slot 2 delivers no result
    // and serves only to filter.
    q.addResultObject(signal, &sig, 0);
    q.addResultObject(source, &src, 1);
    q.addResultProperty(prop(source, "PortIndex"), &port, 1);
    // The last two numbers are the slot holding the reference and the slot it points to. A
    // reference property can leave the class empty, while the integer join below names dataSet.
    q.addSubObjectConstraint(prop(signal, "SignalSourceID"), orq::ClassHandle(), 0, 1);
    // An int32 FK_ property joins against object ids.
    q.addSubObjectConstraint(prop(signal, "FK_SetID"), dataSet, 0, 2);
    // With visible at 0 only run1 passes, which removes s2 and leaves s1 with port 4 and s3 with
    // port 9.
    q.addConstraint(prop(dataSet, "Visible"), orq::MatchEqual, &visible, 2);
    std::vector<std::pair<std::int32_t, std::int32_t>> got;
    auto c = q.execute();
    while (c.getNextResult()) {
        EXPECT_EQ(src.getClass(), source);
        got.emplace_back(sig.getID(), port);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, std::int32_t>>{{s1.getID(), 4}, {s3.getID(), 9}}));
}

TEST_F(QueryTest, ChildSlotsJoinToTheirParentAndASlotMayReferToItself) {
    auto sig = signalWith(1);
    std::vector<std::int32_t> chunks;
    for (int n = 1; n <= 3; ++n) {
        auto c = repo.createObject(chunk);
        c.setPropertyValue(prop(chunk, "Signal"), sig);
        c.setPropertyValue(prop(chunk, "ChunkNum"), n);
        auto t = repo.createObject(timeChunk);
        t.setPropertyValue(prop(timeChunk, "Chunk"), c);
        // The blob takes the first n bytes of the literal, so n must not outgrow the text; the
        // largest, 3, uses all of xyz.
        t.setPropertyValue(prop(timeChunk, "BlobData"), orq::BlobView{static_cast<std::uint32_t>(n), "xyz"});
        chunks.push_back(c.getID());
    }
    {
        orq::Query q(repo);
        orq::ObjectHandle c;
        std::int32_t num = 0;
        // Binding a BlobSize asks for the length of the blob without giving a buffer for its
        // bytes.
        orq::BlobSize size;
        q.addResultObject(chunk, &c, 0);
        q.addResultProperty(prop(chunk, "ChunkNum"), &num, 0);
        q.addResultProperty(prop(timeChunk, "BlobData"), &size, 1);
        q.addObjectConstraint(prop(chunk, "Signal"), true, sig, 0);
        // The reference sits in the child, so the join runs from slot 1 to slot 0, and each chunk
        // comes with its own time chunk.
        q.addSubObjectConstraint(prop(timeChunk, "Chunk"), orq::ClassHandle(), 1, 0);
        auto cur = q.execute();
        int n = 0;
        while (cur.getNextResult()) {
            // Chunk number, blob size and position are all equal to n for the same row, so a time
            // chunk paired with the wrong chunk would fail the size check.
            ++n;
            EXPECT_EQ(num, n);
            EXPECT_EQ(size.size, static_cast<std::uint32_t>(n));
            EXPECT_EQ(c.getID(), chunks[n - 1]);
        }
        EXPECT_EQ(n, 3);
    }
    // Signals that hold their own data: the reference names the row itself.
    auto holder = signalWith(1);
    holder.setPropertyValue(prop(signal, "IdOfSignalWhoHasMyData"), holder);
    // Both signals now have the reference set, but sig names holder and not itself, so a mere test
    // for a filled reference would find one row too many.
    sig.setPropertyValue(prop(signal, "IdOfSignalWhoHasMyData"), holder);
    orq::Query q(repo);
    orq::ObjectHandle h;
    q.addResultObject(signal, &h);
    // Giving the same slot twice turns the join into a condition on a single row: its reference
    // must equal its own id.
    q.addSubObjectConstraint(prop(signal, "IdOfSignalWhoHasMyData"), orq::ClassHandle(), 0, 0);
    EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{holder.getID()}));
}

TEST_F(QueryTest, BlobWalksOverAnIndexInAnotherOrderStillComeInIdOrder) {
    auto sig = signalWith(1), other = signalWith(2);
    std::vector<std::int32_t> made;
    // Chunk numbers fall while ids rise, so a walk by chunk number would deliver exactly the
    // reverse of the expected order. Alternating the owner also leaves gaps between the ids of the
    // chunks that belong to sig.
    for (int n = 5; n >= 1; --n) {
        for (auto owner : {sig, other}) {
            auto c = repo.createObject(chunk);
            c.setPropertyValue(prop(chunk, "Signal"), owner);
            c.setPropertyValue(prop(chunk, "ChunkNum"), n);
            auto t = repo.createObject(timeChunk);
            t.setPropertyValue(prop(timeChunk, "Chunk"), c);
            // Length and letter both depend on n, so each blob identifies its chunk: n = 5 gives
            // five times f, n = 1 a single b.
            std::string bytes(static_cast<std::size_t>(n), static_cast<char>('a' + n));
            t.setPropertyValue(prop(timeChunk, "BlobData"), orq::BlobView{static_cast<std::uint32_t>(n), bytes.data()});
            if (owner == sig) made.push_back(c.getID());
        }
    }
    orq::Query q(repo);
    orq::ObjectHandle c;
    char buf[8];
    std::uint32_t got = 0;
    std::int32_t signalId = sig.getID();
    q.addResultObject(chunk, &c, 0);
    // The buffer of 8 bytes is larger than the longest blob of 5, so got is the full length in
    // each row.
    q.addResultProperty(prop(timeChunk, "BlobData"), sizeof buf, buf, &got, 1);
    // A reference property can also be compared with a plain integer id, here in place of an
    // object handle.
    q.addConstraint(prop(chunk, "Signal"), orq::MatchEqual, &signalId, 0);
    q.addSubObjectConstraint(prop(timeChunk, "Chunk"), orq::ClassHandle(), 1, 0);
    std::vector<std::int32_t> seen;
    auto cur = q.execute();
    while (cur.getNextResult()) {
        // Counts down from the rows seen so far: 5 for the first row, 1 for the fifth. It has to
        // be worked out before the id is added to seen.
        int n = 5 - static_cast<int>(seen.size());
        EXPECT_EQ(got, static_cast<std::uint32_t>(n));
        EXPECT_EQ(buf[0], static_cast<char>('a' + n));
        seen.push_back(c.getID());
    }
    EXPECT_EQ(seen, made);
}

TEST_F(QueryTest, BlobsOfJoinedSlotsComeInIdOrderAndSurviveDeletion) {
    auto sig = signalWith(1);
    std::vector<std::int32_t> made;
    for (int n = 4; n >= 1; --n) {
        auto c = repo.createObject(chunk);
        c.setPropertyValue(prop(chunk, "Signal"), sig);
        c.setPropertyValue(prop(chunk, "ChunkNum"), n);
        auto t = repo.createObject(timeChunk);
        t.setPropertyValue(prop(timeChunk, "Chunk"), c);
        std::string bytes(static_cast<std::size_t>(n), static_cast<char>('a' + n));
        t.setPropertyValue(prop(timeChunk, "BlobData"), orq::BlobView{static_cast<std::uint32_t>(n), bytes.data()});
        made.push_back(c.getID());
    }
    // Signal, its chunks, their time chunks: the chunks' index is in chunk
    // number order, the rows must come in id order.
    orq::Query q(repo);
    orq::ObjectHandle c, t;
    char buf[8];
    std::int32_t got = 0, num = 0;
    // Slot 0 delivers nothing; it pins the signal, and the two joins lead from there to the chunks
    // in slot 1 and the time chunks in slot 2.
    q.addObjectConstraint(signal, sig, 0);
    q.addResultObject(chunk, &c, 1);
    q.addResultProperty(prop(chunk, "ChunkNum"), &num, 1);
    q.addResultObject(timeChunk, &t, 2);
    // The count goes into a signed integer here, where the test above binds an unsigned one; both
    // forms are accepted.
    q.addResultProperty(prop(timeChunk, "BlobData"), sizeof buf, buf, &got, 2);
    q.addSubObjectConstraint(prop(chunk, "Signal"), orq::ClassHandle(), 1, 0);
    q.addSubObjectConstraint(prop(timeChunk, "Chunk"), orq::ClassHandle(), 2, 1);
    std::vector<std::int32_t> seen;
    repo.performDictionaryFunction([&] {
        auto cur = q.execute();
        while (cur.getNextResult()) {
            int n = 4 - static_cast<int>(seen.size());
            EXPECT_EQ(num, n);
            EXPECT_EQ(got, n);
            EXPECT_EQ(buf[0], static_cast<char>('a' + n));
            // The id is noted before the row is deleted. The time chunk then goes before the chunk
            // it refers to, and the rows still to come must keep their numbers and bytes although
            // their predecessors are gone.
            seen.push_back(c.getID());
            t.deleteObject();
            c.deleteObject();
        }
    });
    EXPECT_EQ(seen, made);
}

TEST_F(QueryTest, AnyOfHoldsWhenOneMemberHoldsAcrossPropertiesAndSlots) {
    auto a = signalWith(1, 1), b = signalWith(2, 2), c = signalWith(3, 3);
    (void)b;
    orq::Query q(repo);
    orq::ObjectHandle h;
    q.addResultObject(signal, &h);
    orq::AnyOfCondition any;
    std::int32_t width = 3;
    // This form takes the value itself, fixed at 1, while the next line hands over an address. At
    // first a matches by its set id and c by its width of 3.
    any.addConstraintLegacy(prop(signal, "FK_SetID"), orq::MatchEqual, std::int32_t(1));
    any.addConstraint(prop(signal, "LineWidth"), orq::MatchEqual, &width);
    q.addConstraint(any);
    EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{a.getID(), c.getID()}));
    // The bound member is read at each run.
    width = 2;
    EXPECT_EQ(ids(q, h), (std::vector<std::int32_t>{a.getID(), b.getID()}));
    orq::Query none(repo);
    none.addResultObject(signal, &h);
    // A condition without members has none that could hold, so it selects nothing instead of
    // everything.
    none.addConstraint(orq::AnyOfCondition());
    EXPECT_TRUE(ids(none, h).empty());
}

TEST_F(QueryTest, ObjectConditionsRestrictASlotAndANewOneReplacesTheOld) {
    auto a = signalWith(1), b = signalWith(1);
    orq::Query q(repo);
    // Starting at -1 shows that a later 0 was really written by the query.
    std::int32_t count = -1, width = 0;
    q.addResultCount(&count);
    q.addResultProperty(prop(signal, "LineWidth"), &width);
    q.addObjectConstraint(signal, a);
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(count, 1);
    // The id lies far above those created here, so the handle names no existing row.
    q.addObjectConstraint(signal, repo.getObjectRef(b.getID() + 1000, signal));
    c = q.execute();
    // A count gives its one row even when nothing matches, with 0 in it, and the walk ends after
    // that.
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(c.getNextResult());
    // A bound object handle is read at each run.
    orq::Query bound(repo);
    orq::ObjectHandle which = a, out;
    bound.addResultObject(signal, &out);
    bound.addObjectConstraint(signal, &which);
    EXPECT_EQ(ids(bound, out), (std::vector<std::int32_t>{a.getID()}));
    which = b;
    EXPECT_EQ(ids(bound, out), (std::vector<std::int32_t>{b.getID()}));
}

TEST_F(QueryTest, TextConditionsCompareThePropertysTextForm) {
    auto h = repo.createObject(signal);
    h.setPropertyValue(prop(signal, "Name"), std::u16string(u"sig\u00e9"));
    orq::Query q(repo);
    orq::ObjectHandle out;
    q.addResultObject(signal, &out);
    // The name is stored from UTF-16 and compared as UTF-8: U+00E9 becomes the two bytes c3 a9, so
    // the match depends on the text and not on its encoding.
    std::string name8 = "sig\xc3\xa9";
    q.addConstraint(prop(signal, "Name"), orq::MatchEqual, &name8);
    EXPECT_EQ(ids(q, out), (std::vector<std::int32_t>{h.getID()}));
}

TEST_F(QueryTest, BlobResultsDeliverAtMostTheirCapacityWithTheCount) {
    auto h = repo.createObject(signal);
    h.setPropertyValue(prop(signal, "Color"), orq::BlobView{8, "abcdefgh"});
    orq::Query q(repo);
    // The fifth byte is a guard just past the capacity of 4 passed below; it must still be # after
    // the fetch.
    char buf[5] = {0, 0, 0, 0, '#'};
    std::uint32_t got = 0;
    q.addResultProperty(prop(signal, "Color"), 4, buf, &got);
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    // The count is the number of bytes delivered, 4, not the 8 that are stored.
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf, 5), "abcd#");
}

TEST_F(QueryTest, ACursorStaysCorrectWhileTheCallerDeletesRows) {
    std::vector<std::int32_t> made;
    // The widths run from 0 to 49 in id order, so a row's width is also its position in the walk.
    for (int i = 0; i < 50; ++i) made.push_back(signalWith(1, i).getID());
    orq::Query q(repo);
    orq::ObjectHandle h;
    std::int32_t width = 0;
    q.addResultObject(signal, &h);
    q.addResultProperty(prop(signal, "LineWidth"), &width);
    std::vector<std::int32_t> seen;
    repo.performDictionaryFunction([&] {
        auto c = q.execute();
        while (c.getNextResult()) {
            seen.push_back(h.getID());
            EXPECT_EQ(width, static_cast<std::int32_t>(seen.size() - 1));
            h.deleteObject();
            // Creating rows of the scanned class does not disturb the walk.
            if (seen.size() == 1) signalWith(2);
        }
    });
    EXPECT_EQ(seen, made);
    // Set 1 must be empty now. The filter is needed because the signal created during the walk, in
    // set 2, is still there.
    std::int32_t setId = 1;
    orq::Query left(repo);
    left.addResultObject(signal, &h);
    left.addConstraint(prop(signal, "FK_SetID"), orq::MatchEqual, &setId);
    EXPECT_TRUE(ids(left, h).empty());
}

TEST_F(QueryTest, TwoCursorsWalkAtOnceAndReExecutingKeepsTheOldCursor) {
    for (int i = 0; i < 3; ++i) signalWith(1, i);
    orq::Query q1(repo), q2(repo);
    std::int32_t w1 = 0, w2 = 0;
    q1.addResultProperty(prop(signal, "LineWidth"), &w1);
    q2.addResultProperty(prop(signal, "LineWidth"), &w2);
    // q1 keeps id order and gives widths 0, 1, 2; q2 gives 2, 1, 0. Fetching from them in turn
    // shows that neither cursor moves the other.
    q2.setOrderByProperty(prop(signal, "LineWidth"), orq::Query::Descending);
    auto c1 = q1.execute();
    auto c2 = q2.execute();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c1.getNextResult());
        ASSERT_TRUE(c2.getNextResult());
        EXPECT_EQ(w1, i);
        EXPECT_EQ(w2, 2 - i);
    }
    EXPECT_FALSE(c1.getNextResult());
    auto first = q1.execute();
    ASSERT_TRUE(first.getNextResult());
    // The second run starts while first stands on row 0. Both cursors write to w1, so each check
    // must directly follow its own fetch: first goes on to width 1, second begins again at 0.
    auto second = q1.execute();
    ASSERT_TRUE(first.getNextResult());
    EXPECT_EQ(w1, 1);
    ASSERT_TRUE(second.getNextResult());
    EXPECT_EQ(w1, 0);
}

TEST_F(QueryTest, MalformedQueriesAreRefused) {
    orq::ObjectHandle h;
    {
        // A query with no result and no condition has no slot to read from.
        orq::Query q(repo);
        EXPECT_EQ(raisedId([&] { q.execute(); }), "orq:store:InvalidQuery");
    }
    {
        orq::Query q(repo);
        q.addResultObject(signal, &h, 1);  // slot 0 left without a class
        EXPECT_EQ(raisedId([&] { q.execute(); }), "orq:store:InvalidQuery");
    }
    {
        orq::Query q(repo);
        std::int32_t v = 0;
        q.addResultObject(signal, &h, 0);
        // Slot 0 already holds signals, and the property belongs to another class. The mismatch is
        // reported by execute, not when the condition is added.
        q.addConstraint(prop(source, "PortIndex"), orq::MatchEqual, &v, 0);
        EXPECT_EQ(raisedId([&] { q.execute(); }), "orq:store:WrongClass");
    }
    {
        orq::Query q(repo);
        // This one is refused while the query is still being built, without any execute.
        EXPECT_EQ(raisedId([&] { q.addResultProperty(signal.findProperty("Nope"), &h); }), "orq:store:EmptyHandle");
    }
}

TEST_F(QueryTest, RepositoryFindObjectsTakesConditions) {
    auto a = signalWith(4), b = signalWith(5);
    std::vector<orq::ObjectHandle> out;
    repo.findObjects(signal, out);
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{a, b}));
    orq::Conditions cond;
    cond.addConstraintLegacy(prop(signal, "FK_SetID"), orq::MatchEqual, std::int32_t(5));
    // The vector still holds both signals from the call before; expecting b alone shows that its
    // contents are replaced, not added to.
    repo.findObjects(signal, cond, out);
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{b}));
}

}  // namespace
}  // namespace orqtest
