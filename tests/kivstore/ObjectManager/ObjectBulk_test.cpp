/*
 * Tests the calls of the object API that take many values or objects at once: creating an object
 * from a list of properties, holding back property writes until a commit, and deleting a marked
 * set. Property values are passed by address, so the tests change the variables between calls to
 * show when they are read. The deletion tests also follow the object-id directory, which must lose
 * the rows of the deleted objects.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kivtest::Raised;
using kivtest::raised;
using kiv::ObjectManager;
using kiv::ObjectRef;
using kiv::PropertySpec;
namespace names = kiv::strings;

class ObjectBulkTest : public kivtest::ObjectApiTest {};

TEST_F(ObjectBulkTest, PropertyListsBindEveryValueKind) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> other = m.createObject("Record", false);

    const std::int32_t i32 = -3;
    // 5 * 2^35 = 171798691840, which does not fit in 32 bits, so a value cut to int32 on the way
    // would show.
    const std::int64_t i64 = std::int64_t(5) << 35;
    const double r64 = 0.25;
    const std::string text = "text";
    const std::u16string utext = u"utext";
    const std::string bytes = "\x01\x02\x03";
    // Points into bytes without owning them, so the string has to outlive the createObject calls.
    const orq::BlobView blob{3, bytes.data()};
    const orq::ObjectHandle ref = other->getObjRef();
    // The three unsigned values lie above the signed maximum of their width (127, 2147483647 and
    // 9223372036854775807), so an unsigned kind handled as signed would show.
    const std::uint8_t u8 = 250;
    const std::uint32_t u32 = 3000000000u;
    const std::uint64_t u64 = 18000000000000000000ull;
    // Each entry gives a name, the address of a local and the kind that tells how to read it, so
    // kind and variable type must agree. The locals have to live as long as the list is in use,
    // here for two creations.
    const std::vector<PropertySpec> specs = {
        PropertySpec("I32", &i32, kiv::PropInt32),       PropertySpec("I64", &i64, kiv::PropInt64),
        PropertySpec("R64", &r64, kiv::PropReal64),      PropertySpec("Text", &text, kiv::PropStdString),
        PropertySpec("UText", &utext, kiv::PropUString), PropertySpec("Bytes", &blob, kiv::PropBlob),
        // Any value outside the list is an object reference.
        PropertySpec("Other", &ref, static_cast<kiv::ObjectConstructorPropType>(42)),
        PropertySpec("U8", &u8, kiv::PropUInt8),         PropertySpec("U32", &u32, kiv::PropUInt32),
        PropertySpec("U64", &u64, kiv::PropUInt64),
    };

    std::unique_ptr<ObjectRef> made;
    inTransaction(m, [&] { made = m.createObject("Record", specs, true); });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getObjectType(), "Record");
    inTransaction(m, [&] {
        EXPECT_EQ(made->getPropertyInt32("I32"), i32);
        EXPECT_EQ(made->getPropertyInt64("I64"), i64);
        EXPECT_EQ(made->getPropertyReal64("R64"), r64);
        EXPECT_EQ(made->getPropertyStdString("Text"), text);
        EXPECT_EQ(made->getPropertyUString("UText"), utext);
        EXPECT_EQ(made->getPropertyUInt8("U8"), u8);
        EXPECT_EQ(made->getPropertyUInt32("U32"), u32);
        EXPECT_EQ(made->getPropertyUInt64("U64"), u64);
    });
    std::vector<char> read;
    made->getPropertyBlob("Bytes", read);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    std::unique_ptr<ObjectRef> referred;
    made->getPropertyObject("Other", referred, "Record");
    ASSERT_TRUE(referred);
    EXPECT_EQ(referred->getObjectID(), other->getObjectID());

    // In the form with a list, false as the last argument yields no reference. The form without a
    // list returned one for the same flag when other was made.
    std::unique_ptr<ObjectRef> none;
    inTransaction(m, [&] { none = m.createObject("Record", specs, false); });
    EXPECT_FALSE(none);
}

TEST_F(ObjectBulkTest, OneBuilderPerListServesNewValuesAndSurvivesAReconnection) {
    ObjectManager& m = open();
    std::int32_t signal = 0;
    std::string name;
    // Copies the arguments into the same two variables each time, so the lists agree in names,
    // kinds and addresses and differ only in the values behind them. If the values were kept from
    // the first call, b would read 1 and "a" instead of 2 and "b".
    auto make = [&](std::int32_t s, const std::string& n) {
        signal = s;
        name = n;
        std::unique_ptr<ObjectRef> made;
        inTransaction(m, [&] {
            made = m.createObject(names::SignalMetric,
                                  {PropertySpec(names::Signal, &signal, kiv::PropInt32),
                                   PropertySpec(names::Name, &name, kiv::PropStdString)},
                                  true);
        });
        return made;
    };
    std::unique_ptr<ObjectRef> a = make(1, "a");
    std::unique_ptr<ObjectRef> b = make(2, "b");
    inTransaction(m, [&] {
        EXPECT_EQ(a->getPropertyInt32(names::Signal), 1);
        EXPECT_EQ(b->getPropertyInt32(names::Signal), 2);
        EXPECT_EQ(b->getPropertyStdString(names::Name), "b");
    });

    // Gives the manager a new connection. The third creation uses the same list shape as before,
    // so whatever was prepared on the old connection must not get in its way.
    m.disconnect();
    m.initializeObjectManager(std::string(), std::string());
    std::unique_ptr<ObjectRef> c = make(3, "c");
    inTransaction(m, [&] { EXPECT_EQ(c->getPropertyStdString(names::Name), "c"); });
}

TEST_F(ObjectBulkTest, AListNamingAPropertyTheClassLacksRaisesInvalidProperty) {
    ObjectManager& m = open();
    const std::int32_t value = 1;
    const Raised failure = raised([&] {
        m.createObject(names::SignalMetric, {PropertySpec("Missing", &value, kiv::PropInt32)}, false);
    });
    EXPECT_EQ(failure.id, "kivstore:kvr:InvalidProperty");
    EXPECT_EQ(failure.args, std::vector<std::string>{"Missing"});
}

TEST_F(ObjectBulkTest, BulkUpdateWritesTheValuesHeldAtCommitOnce) {
    ObjectManager& m = open();
    std::unique_ptr<ObjectRef> metric = m.createObject(names::SignalMetric, false);
    std::int32_t signal = 1;
    double value = 1.0;
    inTransaction(m, [&] {
        metric->beginBulkPropertyUpdate();
        metric->beginBulkPropertyUpdate();  // keeps the open one
        metric->setPropertyWithBulkSupport(names::Signal, &signal);
        metric->setPropertyWithBulkSupport(names::Value, &value);
        // Both variables change after their writes were queued. The commit reads through the
        // stored addresses, so 2 and 2.5 reach the object and 1 and 1.0 do not; the variables must
        // therefore live until the commit.
        signal = 2;
        value = 2.5;
        // The queued write has not touched the object yet, which still shows 0.
        EXPECT_EQ(metric->getPropertyInt32(names::Signal), 0);
        metric->commitBulkPropertyUpdate();
        EXPECT_EQ(metric->getPropertyInt32(names::Signal), 2);
        EXPECT_EQ(metric->getPropertyReal64(names::Value), 2.5);

        // Closed: later bulk writes go out at once, a second commit does nothing.
        signal = 3;
        metric->setPropertyWithBulkSupport(names::Signal, &signal);
        // 3 has already been written. If the second commit still used the address, it would store
        // 4 and the check below would fail.
        signal = 4;
        metric->commitBulkPropertyUpdate();
        EXPECT_EQ(metric->getPropertyInt32(names::Signal), 3);
    });
}

class BulkDeletionTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m = &open();
        metrics = m->getRepository()->metamodel().findPackage("kiv").findClass(names::SignalMetric);
    }

    ObjectManager* m = nullptr;
    // Names the set of marked objects that a begin or a commit works on.
    orq::ClassHandle metrics;
};

TEST_F(BulkDeletionTest, ManyMarkedObjectsGoWithTheirDirectoryRows) {
    std::vector<orq::ObjectHandle> marked;
    std::unique_ptr<ObjectRef> kept = m->createObject(names::SignalMetric, true);
    inTransaction(*m, [&] {
        // For i = 0, 3, 6 and so on i % 3 is 0, so 400 objects are made under the qualified name
        // and 800 under the plain one. The deletion has to find the rows of both spellings.
        for (int i = 0; i < 1200; ++i) {
            // Rows written with the plain and with the qualified name.
            marked.push_back(m->createObject(i % 3 ? names::SignalMetric : "kiv.SignalMetric", true)->getObjRef());
        }
    });
    // The 1200 marked objects and the kept one, all created with true and so entered in the
    // directory.
    ASSERT_EQ(directoryRows(*m).size(), 1201u);

    m->beginBulkObjectDeletion(metrics);
    for (orq::ObjectHandle& object : marked) m->addObjectForBulkDeletion(object);
    m->addObjectForBulkDeletion(marked.front());  // twice: deleted once
    for (orq::ObjectHandle& object : marked) ASSERT_TRUE(m->getIsMarkedForBulkDelete(object));
    orq::ObjectHandle keptHandle = kept->getObjRef();
    EXPECT_FALSE(m->getIsMarkedForBulkDelete(keptHandle));

    m->commitBulkObjectDeletion(metrics);
    for (orq::ObjectHandle& object : marked) {
        ASSERT_FALSE(exists(*m, object));
        ASSERT_FALSE(m->getIsMarkedForBulkDelete(object));
    }
    EXPECT_TRUE(exists(*m, keptHandle));
    // One row is left, that of the kept object, so no deleted object has left a row behind under
    // either spelling.
    EXPECT_EQ(directoryRows(*m), (std::vector<std::pair<std::int32_t, std::string>>{
                                     {kept->getObjectID(), names::SignalMetric}}));
}

TEST_F(BulkDeletionTest, ObjectsAddedWithoutABeginAreCollectedAndACommitWithoutASetDoesNothing) {
    m->commitBulkObjectDeletion(metrics);

    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, false);
    orq::ObjectHandle handle = metric->getObjRef();
    // No set was begun, so the first object added opens one. Marking alone deletes nothing: the
    // object exists until the commit.
    m->addObjectForBulkDeletion(handle);
    EXPECT_TRUE(m->getIsMarkedForBulkDelete(handle));
    EXPECT_TRUE(exists(*m, handle));
    // Commits inside a transaction of the caller, whereas the test above commits with none open
    // around it.
    inTransaction(*m, [&] { m->commitBulkObjectDeletion(metrics); });
    EXPECT_FALSE(exists(*m, handle));
    // The previous commit used up the set, so this one finds nothing to do and must return
    // normally.
    m->commitBulkObjectDeletion(metrics);
}

}  // namespace
