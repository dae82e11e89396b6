/*
 * Checks which rows an object manager's queries return, in what order, and what happens to the
 * caller's list. SetUp stores five metrics and keeps their ids by row number; find runs a query
 * and returns ids, and pick turns expected row numbers into ids, so most cases compare the two
 * directly. Object conditions are tested with extra signals and chunks. The last two tests cover
 * the updater, deleter and builder factories, first with known classes and then with empty class
 * handles.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orq/BulkDeleter.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectUpdater.hpp>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kiv::FindConstraint;
using kivtest::kNothingRaised;
using kivtest::raisedId;
using kiv::ObjectConstraint;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

// Five metrics: Signal 0..4, Name "m0".."m4" (m2 is "x"), Value 0.5 * Signal.
class ObjectQueriesTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m = &open();
        // The five rows are created in one transaction and in row order, so ids[i] belongs to the
        // row whose Signal is i. Other tests rely on that mapping.
        inTransaction(*m, [&] {
            for (std::int32_t i = 0; i < 5; ++i) {
                const std::string name = i == 2 ? "x" : "m" + std::to_string(i);
                // Gives 0, 0.5, 1, 1.5 and 2, which binary floating point holds exactly, so
                // equality conditions on Value are reliable.
                const double value = 0.5 * i;
                // The specs hold addresses of i, name and value, which must stay alive until
                // createObject returns. Only the id is kept; the returned reference is dropped at
                // once.
                ids.push_back(m->createObject(names::SignalMetric,
                                              {kiv::PropertySpec(names::Signal, &i, kiv::PropInt32),
                                               kiv::PropertySpec(names::Name, &name, kiv::PropStdString),
                                               kiv::PropertySpec(names::Value, &value, kiv::PropReal64)},
                                              true)
                                  ->getObjectID());
            }
        });
    }

    // Runs a query without object conditions and returns the ids in result order, so comparisons
    // check sorting too. An empty sortProperty means order by id. Each result must also report the
    // class name exactly as it was asked for.
    std::vector<std::int32_t> find(const std::vector<FindConstraint>& constraints,
                                   const std::string& sortProperty = std::string(),
                                   orq::Query::SortOrder order = orq::Query::Ascending,
                                   const std::string& className = names::SignalMetric) {
        boost::ptr_vector<ObjectRef> out;
        m->findObjects(className, constraints, out, {}, sortProperty, order);
        std::vector<std::int32_t> found;
        for (ObjectRef& ref : out) {
            EXPECT_EQ(ref.getObjectType(), className);
            found.push_back(ref.getObjectID());
        }
        return found;
    }

    // Row numbers must lie within 0 to 4, as ids is indexed unchecked. An empty list gives an
    // empty vector, which stands for "no row matches".
    std::vector<std::int32_t> pick(std::initializer_list<int> rows) const {
        std::vector<std::int32_t> picked;
        for (int row : rows) picked.push_back(ids[row]);
        return picked;
    }

    ObjectManager* m = nullptr;
    std::vector<std::int32_t> ids;
};

TEST_F(ObjectQueriesTest, RelationsCompareTheStoredValueWithTheGivenOne) {
    struct Case {
        orq::MatchRelation relation;
        std::vector<std::int32_t> rows;
    };
    // The stored value is on the left: MatchGreater with 2 means Signal > 2 and gives rows 3 and
    // 4. With the sides swapped it would give 0 and 1.
    const std::vector<Case> cases = {
        {orq::MatchEqual, pick({2})},
        {orq::MatchNotEqual, pick({0, 1, 3, 4})},
        {orq::MatchGreater, pick({3, 4})},
        {orq::MatchGreaterOrEqual, pick({2, 3, 4})},
        {orq::MatchLess, pick({0, 1})},
        {orq::MatchLessOrEqual, pick({0, 1, 2})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find({FindConstraint(names::Signal, 2, c.relation)}), c.rows) << c.relation;
    }
}

TEST_F(ObjectQueriesTest, ConditionValuesOfEveryComparableKind) {
    struct Case {
        const char* what;
        FindConstraint constraint;
        std::vector<std::int32_t> rows;
    };
    // The numbers are chosen so that a conversion would show. Cut to 2, the value 2.5 would match
    // row 2 on equality and lose it on "less". 4294967298 is 2^32 + 2, which wrapped to 32 bits
    // would also match row 2. The last two kinds add no condition at all, so all five rows come
    // back.
    const std::vector<Case> cases = {
        {"int32", FindConstraint(names::Signal, std::int32_t(3), orq::MatchEqual), pick({3})},
        {"int64", FindConstraint(names::Signal, std::int64_t(3), orq::MatchEqual), pick({3})},
        {"uint32", FindConstraint(names::Signal, std::uint32_t(3), orq::MatchEqual), pick({3})},
        {"double", FindConstraint(names::Value, 1.5, orq::MatchEqual), pick({3})},
        {"string", FindConstraint(names::Name, std::string("m4"), orq::MatchEqual), pick({4})},
        {"ustring", FindConstraint(names::Name, std::u16string(u"m4"), orq::MatchEqual), pick({4})},
        {"char", FindConstraint(names::Name, 'x', orq::MatchEqual), pick({2})},
        // Widened, never dropped: dropping would return every row.
        {"bool", FindConstraint(names::Signal, true, orq::MatchEqual), pick({1})},
        {"int8", FindConstraint(names::Signal, std::int8_t(4), orq::MatchEqual), pick({4})},
        {"int16", FindConstraint(names::Signal, std::int16_t(4), orq::MatchEqual), pick({4})},
        {"uint16", FindConstraint(names::Signal, std::uint16_t(4), orq::MatchEqual), pick({4})},
        {"float", FindConstraint(names::Value, 0.5f, orq::MatchEqual), pick({1})},
        // Compared as given: not truncated or wrapped into the property's type.
        {"double on int32", FindConstraint(names::Signal, 2.5, orq::MatchEqual), pick({})},
        {"double below, on int32", FindConstraint(names::Signal, 2.5, orq::MatchLess), pick({0, 1, 2})},
        {"float on int32", FindConstraint(names::Signal, 2.5f, orq::MatchEqual), pick({})},
        {"int64 beyond int32", FindConstraint(names::Signal, std::int64_t(4294967298), orq::MatchEqual), pick({})},
        // Kinds that make no condition.
        {"none", FindConstraint(names::Signal, orq::ConstValue(), orq::MatchEqual), pick({0, 1, 2, 3, 4})},
        {"blob", FindConstraint(names::Signal, orq::BlobView{}, orq::MatchEqual), pick({0, 1, 2, 3, 4})},
    };
    for (const Case& c : cases) EXPECT_EQ(find({c.constraint}), c.rows) << c.what;
}

TEST_F(ObjectQueriesTest, RepeatedQueriesOfOneShapeReadTheirOwnValues) {
    // Only the value differs between these queries. If one kept the value of an earlier query,
    // Signal 1 would return row 0; the second round repeats each value after the others have been
    // used.
    for (int round = 0; round < 2; ++round) {
        for (std::int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(find({FindConstraint(names::Signal, i, orq::MatchEqual)}), pick({i}));
        }
    }
    std::unique_ptr<ObjectRef> first = m->createObject(names::Signal, false);
    std::unique_ptr<ObjectRef> second = m->createObject(names::Signal, false);
    std::unique_ptr<ObjectRef> chunk = m->createObject(names::Chunk, false);
    inTransaction(*m, [&] { chunk->setPropertyObject(names::Signal, *second); });
    // The same check for object conditions. The only chunk refers to the second signal, so the
    // counts must be 0, 1 and 0; going back to the first signal shows that the second one is not
    // remembered.
    for (ObjectRef* signal : {first.get(), second.get(), first.get()}) {
        boost::ptr_vector<ObjectRef> out;
        m->findObjects(names::Chunk, {}, out, {ObjectConstraint(names::Signal, signal)});
        EXPECT_EQ(out.size(), signal == second.get() ? 1u : 0u);
    }
}

TEST_F(ObjectQueriesTest, ConditionsAreConjunctive) {
    // Signal > 1 allows rows 2, 3 and 4, and Value < 2.0 allows rows 0 to 3. Rows 2 and 3 meet
    // both; row 4 drops out because its Value is exactly 2.0.
    EXPECT_EQ(find({FindConstraint(names::Signal, 1, orq::MatchGreater),
                    FindConstraint(names::Value, 2.0, orq::MatchLess)}),
              pick({2, 3}));
}

TEST_F(ObjectQueriesTest, ResultsAreOrderedByPropertyOrById) {
    inTransaction(*m, [&] {
        // Reverse the values against the ids.
        boost::ptr_vector<ObjectRef> all;
        m->findObjects(names::SignalMetric, {}, all);
        // Values become 10, 9, 8, 7 and 6 for rows 0 to 4. Before this, sorting by Value and by id
        // gave the same order, and the checks below could not have told them apart.
        for (std::size_t i = 0; i < all.size(); ++i) all[i].setPropertyReal64(names::Value, 10.0 - double(i));
    });
    EXPECT_EQ(find({}), pick({0, 1, 2, 3, 4}));
    // The direction applies to the order by id as well, when no sort property is named.
    EXPECT_EQ(find({}, std::string(), orq::Query::Descending), pick({4, 3, 2, 1, 0}));
    EXPECT_EQ(find({}, names::Value, orq::Query::Ascending), pick({4, 3, 2, 1, 0}));
    EXPECT_EQ(find({}, names::Value, orq::Query::Descending), pick({0, 1, 2, 3, 4}));
}

TEST_F(ObjectQueriesTest, ResultsReplaceTheListUnlessTheClassIsUnknown) {
    boost::ptr_vector<ObjectRef> out;
    // A leftover entry of another class, which the list owns. The query must drop it, leaving only
    // the one matching metric.
    out.push_back(m->createObject(names::Signal, false).release());
    m->findObjects(names::SignalMetric, {FindConstraint(names::Signal, 0, orq::MatchEqual)}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getObjectID(), ids[0]);

    for (const std::string unknown : {"NoSuchClass", "nopackage.SignalMetric"}) {
        // An unknown class or package raises nothing here and leaves the list alone, so the metric
        // from the query above is still in it. An empty result would clear the list instead.
        m->findObjects(unknown, {}, out);
        ASSERT_EQ(out.size(), 1u) << unknown;
        EXPECT_EQ(out[0].getObjectID(), ids[0]);
    }
}

TEST_F(ObjectQueriesTest, PackageQualifiedNamesResolveAndStayOnTheResults) {
    // The prefix changes nothing in the match, and find checks that each result carries the
    // qualified name.
    EXPECT_EQ(find({FindConstraint(names::Signal, 4, orq::MatchEqual)}, std::string(), orq::Query::Ascending,
                   "kiv.SignalMetric"),
              pick({4}));
    const std::int32_t result = m->createObject("qtr.ResultObject", false)->getObjectID();
    EXPECT_EQ(find({}, std::string(), orq::Query::Ascending, "qtr.ResultObject"), std::vector<std::int32_t>{result});
}

TEST_F(ObjectQueriesTest, ObjectConditionsSelectTheObjectsThatReferToIt) {
    std::unique_ptr<ObjectRef> first = m->createObject(names::Signal, false);
    std::unique_ptr<ObjectRef> second = m->createObject(names::Signal, false);
    std::vector<std::int32_t> ofFirst;
    inTransaction(*m, [&] {
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<ObjectRef> chunk = m->createObject(names::Chunk, false);
            // Even chunks refer to the first signal and odd ones to the second, so ofFirst holds
            // the ids of chunks 0 and 2 in creation order.
            chunk->setPropertyObject(names::Signal, i % 2 ? *second : *first);
            chunk->setPropertyInt32(names::ChunkNum, i);
            if (i % 2 == 0) ofFirst.push_back(chunk->getObjectID());
        }
    });

    boost::ptr_vector<ObjectRef> out;
    m->findObjects(names::Chunk, {}, out, {ObjectConstraint(names::Signal, first.get())});
    std::vector<std::int32_t> found;
    for (ObjectRef& ref : out) found.push_back(ref.getObjectID());
    EXPECT_EQ(found, ofFirst);

    // Value and object conditions must both hold. Chunk 2 is the second entry of ofFirst, and the
    // two results of the query before are replaced.
    m->findObjects(names::Chunk, {FindConstraint(names::ChunkNum, 2, orq::MatchEqual)}, out,
                   {ObjectConstraint(names::Signal, first.get())});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getObjectID(), ofFirst[1]);

    // A null object abandons the query and leaves the list.
    m->findObjects(names::Chunk, {}, out, {ObjectConstraint(names::Signal, nullptr)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getObjectID(), ofFirst[1]);
}

TEST_F(ObjectQueriesTest, FactoriesWorkOnTheManagersRepository) {
    orq::ClassHandle cls;
    std::unique_ptr<orq::ObjectUpdater> updater = m->createObjectModifier("kiv.SignalMetric", cls);
    ASSERT_FALSE(cls.isEmpty());
    // The handle reports the bare class name although the factory was given the package prefix.
    EXPECT_EQ(cls.name(), names::SignalMetric);
    // Handed over by address, so it is declared outside the lambda and outlives the modifyObject
    // call.
    const std::int32_t tagged = 77;
    inTransaction(*m, [&] {
        updater->setPropertyValueSource(cls.findProperty(names::Signal), &tagged);
        updater->modifyObject(m->getObjectRef(ids[1], cls));
    });
    // Row 1 had Signal 1 before, and no other row holds 77, so exactly this row was changed.
    EXPECT_EQ(find({FindConstraint(names::Signal, 77, orq::MatchEqual)}), pick({1}));

    orq::ClassHandle deleted;
    std::unique_ptr<orq::BulkDeleter> deleter = m->createObjectDeleter(names::SignalMetric, deleted);
    // With no condition set, the deleter removes every row of its class.
    inTransaction(*m, [&] { deleter->deleteObjects(); });
    EXPECT_TRUE(find({}).empty());
}

}  // namespace

// The factories check nothing: an unknown class comes back as an empty class
// handle with a writer, and the store refuses it only when the writer is used.
TEST_F(ObjectQueriesTest, FactoriesOfAnUnknownClassFailOnlyWhenTheirWriterIsUsed) {
    orq::ClassHandle modified;
    std::unique_ptr<orq::ObjectUpdater> updater;
    EXPECT_EQ(raisedId([&] { updater = m->createObjectModifier("NoSuchClass", modified); }), kNothingRaised);
    // Fatal on failure, because the updater is dereferenced below.
    ASSERT_TRUE(updater);
    EXPECT_TRUE(modified.isEmpty());
    std::string plainName;
    // Taken from the real class, so the property handle is valid and the EmptyHandle error below
    // must stem from the updater's missing class.
    const orq::PropertyHandle signal =
        m->getPackageAndClass(names::SignalMetric, plainName).findClass(plainName).findProperty(names::Signal);
    const std::int32_t value = 1;
    EXPECT_EQ(raisedId([&] { updater->setPropertyValueSource(signal, &value); }), "orq:store:EmptyHandle");
    // The object reference is built from the empty class handle inside the same lambda, so the
    // expected error covers that call as well as modifyObject.
    EXPECT_EQ(raisedId([&] { inTransaction(*m, [&] { updater->modifyObject(m->getObjectRef(ids[0], modified)); }); }),
              "orq:store:EmptyHandle");

    orq::ClassHandle deleted;
    std::unique_ptr<orq::BulkDeleter> deleter;
    EXPECT_EQ(raisedId([&] { deleter = m->createObjectDeleter("kiv.NoSuchClass", deleted); }), kNothingRaised);
    ASSERT_TRUE(deleter);
    EXPECT_EQ(raisedId([&] { inTransaction(*m, [&] { deleter->deleteObjects(); }); }), "orq:store:EmptyHandle");

    orq::ClassHandle none;
    std::unique_ptr<orq::ObjectBuilder> builder;
    // This factory takes a class handle as input instead of a name, so an empty handle plays the
    // part of the unknown class.
    EXPECT_EQ(raisedId([&] { builder = m->createObjectConstructor(none); }), kNothingRaised);
    ASSERT_TRUE(builder);
    EXPECT_EQ(raisedId([&] { inTransaction(*m, [&] { builder->createObject(); }); }), "orq:store:EmptyHandle");
    // The refused writers left the metrics as they were; in particular, the unconditional delete
    // removed none of the five, and the builder added none.
    EXPECT_EQ(find({}).size(), ids.size());
}
