/*
 * Tests finding an object by its id alone, through directory rows that pair an object id with a
 * class name. An object created with true gets its row at once; one created with false has none
 * until a lookup without a class name rebuilds the directory. The tests cover that rebuild, stale
 * rows, names from other packages and schemas, a full refill, and direct lookups of the rows.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kiv::FindConstraint;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

class ObjectIdDirectoryTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m = &open();
    }

    static bool describes(const std::vector<std::pair<std::int32_t, std::string>>& rows, std::int32_t id) {
        return std::any_of(rows.begin(), rows.end(), [id](const auto& row) { return row.first == id; });
    }

    ObjectManager* m = nullptr;
};

TEST_F(ObjectIdDirectoryTest, IdOnlyLookupRebuildsTheDirectoryAndFindsTheClass) {
    std::unique_ptr<ObjectRef> signal = m->createObject(names::Signal, false);
    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, false);
    ASSERT_TRUE(directoryRows(*m).empty());

    bool found = false;
    // The empty class name leaves the directory as the way to the class. It holds no row yet, so
    // this call has to write one before it can answer.
    std::unique_ptr<ObjectRef> ref = m->findObject(metric->getObjectID(), "", found);
    ASSERT_TRUE(found);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->getObjectType(), names::SignalMetric);
    EXPECT_EQ(ref->getClassRef(), metric->getClassRef());
    EXPECT_TRUE(describes(directoryRows(*m), metric->getObjectID()));

    // The prepared lookup answers for the new id, not the earlier one.
    ref = m->findObject(signal->getObjectID(), "", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ref->getObjectID(), signal->getObjectID());
    EXPECT_EQ(ref->getObjectType(), names::Signal);
}

TEST_F(ObjectIdDirectoryTest, RebuildStopsAtTheObjectItWasAskedFor) {
    // Signal precedes SignalMetric in the schema: a lookup of the signal
    // writes no row of the later class.
    std::unique_ptr<ObjectRef> signal = m->createObject(names::Signal, false);
    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, false);
    ASSERT_TRUE(m->findObject(signal->getObjectID(), ""));
    const auto rows = directoryRows(*m);
    EXPECT_TRUE(describes(rows, signal->getObjectID()));
    EXPECT_FALSE(describes(rows, metric->getObjectID()));
}

TEST_F(ObjectIdDirectoryTest, AnIdWithNoObjectAnywhereFindsNothing) {
    // Starts as true, so that the check below proves the call itself sets it to false.
    bool found = true;
    EXPECT_FALSE(m->findObject(999999, "", found));
    EXPECT_FALSE(found);
}

TEST_F(ObjectIdDirectoryTest, AStaleRowYieldsNoHandle) {
    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, true);
    // Deleted by a path that leaves the directory row.
    inTransaction(*m, [&] { metric->getObjRef().deleteObject(); });
    // Makes sure the row is really there; without it the lookup below would fail to find the
    // object for a different reason and the test would prove nothing about stale rows.
    ASSERT_TRUE(describes(directoryRows(*m), metric->getObjectID()));
    bool found = true;
    // The row still supplies a class for the id, but the object is gone, so the lookup has to
    // check the object before it hands out a reference.
    EXPECT_FALSE(m->findObject(metric->getObjectID(), "", found));
    EXPECT_FALSE(found);
}

TEST_F(ObjectIdDirectoryTest, OtherPackagesGetQualifiedRowsThatResolve) {
    // A class outside the kiv package is named with its package, and its type comes back in that
    // form, while kiv classes come back with the plain name.
    std::unique_ptr<ObjectRef> result = m->createObject("qtr.ResultObject", false);
    bool found = false;
    std::unique_ptr<ObjectRef> ref = m->findObject(result->getObjectID(), "", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ref->getObjectType(), "qtr.ResultObject");
    EXPECT_EQ(ref->getClassRef(), result->getClassRef());
}

TEST_F(ObjectIdDirectoryTest, EachSchemaRebuildsFromItsOwnClasses) {
    std::unique_ptr<ObjectRef> signal = m->createObject(names::Signal, false);
    // Runs a rebuild for the first schema before the second manager exists, so that class lists
    // kept from it, if shared, would mislead the second lookup.
    ASSERT_TRUE(m->findObject(signal->getObjectID(), ""));

    // The schema declares its own UUIDTypePair, because directory rows are objects of the very
    // repository they describe.
    const std::string schema = writeSchema("gadgets.xml", R"(
    <Class name="UUIDTypePair">
      <Property name="id" type="int32"/>
      <Property name="class" type="string"/>
    </Class>
    <Class name="Gadget"/>)",
                                           "xel");
    ObjectManager& gadgets = open("gadgets.orq", false, schema, "xel");
    std::unique_ptr<ObjectRef> gadget = gadgets.createObject("Gadget", false);
    bool found = false;
    std::unique_ptr<ObjectRef> ref = gadgets.findObject(gadget->getObjectID(), "", found);
    ASSERT_TRUE(found);
    // The type is qualified although xel is this manager's own package.
    EXPECT_EQ(ref->getObjectType(), "xel.Gadget");
}

TEST_F(ObjectIdDirectoryTest, ClearThenRebuildGivesOneRowPerObjectAndNoneForRows) {
    std::vector<std::int32_t> objects;
    for (const std::string& cls : {names::Signal, names::SignalMetric, std::string("qtr.ResultObject")}) {
        objects.push_back(m->createObject(cls, true)->getObjectID());
    }
    ASSERT_FALSE(directoryRows(*m).empty());

    m->clearUUIDTypePairTable();
    EXPECT_TRUE(directoryRows(*m).empty());

    // With 0 the refill does not stop at one object, unlike a lookup by id: the checks below
    // expect rows for all classes that hold objects.
    m->updateUUIDTypePairTable(0);
    const auto rows = directoryRows(*m);
    std::vector<std::int32_t> described;
    for (const auto& row : rows) {
        // Directory rows are objects with ids too; a refill that visited their class would make
        // the directory describe itself.
        EXPECT_NE(row.second, names::UUIDTypePair);
        described.push_back(row.first);
    }
    // Counts the id instead of just looking for it, so a second row for the same object is caught
    // as well.
    for (std::int32_t id : objects) EXPECT_EQ(std::count(described.begin(), described.end(), id), 1) << id;
    // The start-up records are described too.
    EXPECT_EQ(rows.size(), objectsOf(*m, names::Signal).size() + objectsOf(*m, names::SignalMetric).size() +
                               objectsOf(*m, "ResultObject", "qtr").size() +
                               objectsOf(*m, names::DatabaseProperties).size() +
                               objectsOf(*m, names::MinMaxOrderIndex).size() +
                               objectsOf(*m, names::InstanceID).size());
}

TEST_F(ObjectIdDirectoryTest, LookupsOfOneOrTwoConditionsAnswerTheirOwnQuestion) {
    // Two objects of one class whose rows differ in the stored name: this one is entered as
    // SignalMetric, the next as kiv.SignalMetric.
    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, true);
    std::unique_ptr<ObjectRef> qualified = m->createObject("kiv.SignalMetric", true);

    boost::ptr_vector<ObjectRef> rows;
    m->findUUIDTypePairObjects({FindConstraint(names::IDLower, metric->getObjectID(), orq::MatchEqual)}, rows, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getObjectType(), names::UUIDTypePair);

    // The same one-condition shape on another property is a new lookup.
    m->findUUIDTypePairObjects({FindConstraint(names::ClassLower, std::string("kiv.SignalMetric"), orq::MatchEqual)},
                               rows, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getPropertyInt32(names::IDLower), qualified->getObjectID());

    // Both conditions must hold for the same row. The row with this id stores kiv.SignalMetric,
    // which is not equal to the plain name, so nothing matches. The result must also replace the
    // row left in the vector by the previous lookup.
    m->findUUIDTypePairObjects({FindConstraint(names::IDLower, qualified->getObjectID(), orq::MatchEqual),
                                FindConstraint(names::ClassLower, names::SignalMetric, orq::MatchEqual)},
                               rows, false);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
