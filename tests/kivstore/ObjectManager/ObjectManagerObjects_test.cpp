/*
 * Exercises how an object manager creates, finds, deletes and links stored objects, comparing ids,
 * types and raised errors with what was stored. Each test gets its manager from open(), and
 * property changes and links are made inside inTransaction. Failing calls go through raised or
 * raisedId, which turn an error into values that can be compared. The tests built on ChildrenTest
 * share one signal and three chunks that start unlinked, so a link seen there is one the test made
 * itself.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <intl/MessageCatalog.hpp>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kivtest::Raised;
using kivtest::raised;
using kivtest::raisedId;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

class ObjectManagerObjectsTest : public kivtest::ObjectApiTest {};

TEST_F(ObjectManagerObjectsTest, CreatingAnUnknownClassRaisesNoSuchObjectTypeWithTheName) {
    ObjectManager& m = open();
    // The three names fail in different ways: no such class under the default package, a real
    // class name under an unknown package, and a known package without the class. Both
    // createObject overloads must report the name exactly as given, prefix included.
    for (const std::string name : {"NoSuchClass", "nopackage.Signal", "qtr.NoSuchClass"}) {
        const Raised withDefaults = raised([&] { m.createObject(name, false); });
        EXPECT_EQ(withDefaults.id, "kivstore:kvr:NoSuchObjectType");
        EXPECT_EQ(withDefaults.args, std::vector<std::string>{name});

        const Raised withList = raised([&] { m.createObject(name, std::vector<kiv::PropertySpec>(), true); });
        EXPECT_EQ(withList.id, "kivstore:kvr:NoSuchObjectType");
        EXPECT_EQ(withList.args, std::vector<std::string>{name});
    }
}

TEST_F(ObjectManagerObjectsTest, RecordsAreFoundByOnePropertyAndDeletedAsBareRows) {
    ObjectManager& m = open();
    std::vector<std::int32_t> ids;
    inTransaction(m, [&] {
        // Two rows hold 2 and one holds 1, so the search for 2 must return the first and third ids
        // and skip the middle one. The spec takes the address of the loop variable, which is alive
        // until createObject has returned.
        for (const std::int32_t signal : {2, 1, 2}) {
            const kiv::PropertySpec spec(names::Signal, &signal, kiv::PropInt32);
            ids.push_back(m.createObject(names::SignalMetric, {spec}, true)->getObjectID());
        }
    });
    std::vector<std::int32_t> found;
    inTransaction(m, [&] {
        // The class is given with its package here and without it below; both forms must reach the
        // same rows.
        for (const orq::ObjectHandle& record : m.findRecords("kiv." + names::SignalMetric, names::Signal, 2)) {
            EXPECT_EQ(ObjectManager::getRecordProperty<std::int32_t>(record, names::Signal), 2);
            found.push_back(record.getID());
        }
        // Runs after the loop has collected its ids, so the deletion cannot disturb that result.
        // One of three rows goes, whichever comes first, which is why only the remaining count of
        // two is checked afterwards.
        m.deleteRecord(m.findRecords(names::SignalMetric).front());
    });
    EXPECT_EQ(found, (std::vector<std::int32_t>{ids[0], ids[2]}));
    inTransaction(m, [&] { EXPECT_EQ(m.findRecords(names::SignalMetric).size(), 2u); });

    const Raised noClass = raised([&] { inTransaction(m, [&] { m.findRecords("NoSuchClass"); }); });
    EXPECT_EQ(noClass.id, "kivstore:kvr:NoSuchObjectType");
    EXPECT_EQ(noClass.args, std::vector<std::string>{"NoSuchClass"});
    const Raised noProperty =
        raised([&] { inTransaction(m, [&] { m.findRecords(names::SignalMetric, "NoSuchProperty", 1); }); });
    EXPECT_EQ(noProperty.id, "kivstore:kvr:InvalidProperty");
    // The argument is the property name alone, although the class was named in the same call.
    EXPECT_EQ(noProperty.args, std::vector<std::string>{"NoSuchProperty"});
}

TEST_F(ObjectManagerObjectsTest, PackageAndClassSplitAtTheFirstDot) {
    ObjectManager& m = open();
    struct Case {
        const char* name;
        const char* package;  // nullptr: no such package
        const char* cls;
    };
    // A name without a dot falls to package kiv. Only the first dot separates, so "qtr.a.b" gives
    // package qtr and class "a.b".
    const Case cases[] = {
        {"Signal", "kiv", "Signal"},
        {"kiv.Signal", "kiv", "Signal"},
        {"qtr.ResultObject", "qtr", "ResultObject"},
        {"qtr.a.b", "qtr", "a.b"},
        {"nopackage.Signal", nullptr, "Signal"},
    };
    for (const Case& c : cases) {
        std::string cls;
        const orq::PackageHandle package = m.getPackageAndClass(c.name, cls);
        // Checked for the unknown package too: the class part is filled in even when the package
        // handle comes back empty.
        EXPECT_EQ(cls, c.cls) << c.name;
        if (c.package) {
            EXPECT_EQ(package.name(), c.package) << c.name;
        } else {
            EXPECT_TRUE(package.isEmpty()) << c.name;
        }
    }
}

TEST_F(ObjectManagerObjectsTest, FindObjectByIdAndClass) {
    ObjectManager& m = open();
    std::unique_ptr<ObjectRef> metric = m.createObject(names::SignalMetric, false);
    const std::int32_t id = metric->getObjectID();

    struct Case {
        std::int32_t id;
        std::string cls;
        bool found;
    };
    // An id is matched together with its class, so the metric's id under Signal finds nothing. An
    // unknown class is an ordinary miss here, whereas createObject raises an error for it.
    const Case cases[] = {
        {id, names::SignalMetric, true},
        {id, "kiv.SignalMetric", true},
        {id, names::Signal, false},  // the id belongs to another class
        {id, "NoSuchClass", false},
        {0, names::SignalMetric, false},
        {id + 1000, names::SignalMetric, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check passes only if findObject
        // really writes the flag, for hits and misses alike.
        bool found = !c.found;
        std::unique_ptr<ObjectRef> ref = m.findObject(c.id, c.cls, found);
        EXPECT_EQ(found, c.found) << c.cls << " " << c.id;
        EXPECT_EQ(static_cast<bool>(ref), c.found) << c.cls << " " << c.id;
        if (ref) {
            EXPECT_EQ(ref->getObjectID(), c.id);
            // The reference keeps the class name as the caller wrote it: a search for
            // "kiv.SignalMetric" reports the prefix as well.
            EXPECT_EQ(ref->getObjectType(), c.cls);
        }
        EXPECT_EQ(static_cast<bool>(m.findObject(c.id, c.cls)), c.found);
    }
}

TEST_F(ObjectManagerObjectsTest, FindObjectOfAClosedInstanceLeavesTheFlag) {
    ObjectManager& m = open();
    const std::int32_t id = m.createObject(names::SignalMetric, false)->getObjectID();
    kiv::KIVInstance::getInstance()->uninit();
    // Starts as true because an ordinary miss would set it to false; only an untouched flag is
    // still true after the call.
    bool found = true;
    EXPECT_FALSE(m.findObject(id, names::SignalMetric, found));
    EXPECT_TRUE(found);
}

TEST_F(ObjectManagerObjectsTest, RemoveObjectDeletesItOrRaisesNoSuchObject) {
    ObjectManager& m = open();
    std::unique_ptr<ObjectRef> metric = m.createObject(names::SignalMetric, false);
    m.removeObject(metric->getObjectID(), names::SignalMetric);
    EXPECT_FALSE(exists(m, metric->getObjRef()));
    // The reference still yields its id after the object is gone, so the second call asks for the
    // same id and must raise instead of passing silently.
    EXPECT_EQ(raisedId([&] { m.removeObject(metric->getObjectID(), names::SignalMetric); }),
              "kivstore:kvr:NoSuchObject");
}

TEST_F(ObjectManagerObjectsTest, DirectoryRowsAreWrittenWhenAskedOrAtACustomLocation) {
    struct Case {
        bool customLocation;
        bool directoryRow;
        std::size_t rows;
    };
    // The expected count is the logical or of the two switches, not their sum: with both set there
    // is still one row.
    const Case cases[] = {{false, false, 0}, {false, true, 1}, {true, false, 1}, {true, true, 1}};
    int n = 0;
    for (const Case& c : cases) {
        // A separate file name for each case, rows0.orq to rows3.orq, keeps the cases apart.
        ObjectManager& m = open("rows" + std::to_string(n++) + ".orq", c.customLocation);
        const auto before = directoryRows(m);
        std::unique_ptr<ObjectRef> made = m.createObject("kiv.SignalMetric", c.directoryRow);
        const auto after = directoryRows(m);
        // Must stop the test on failure, since the next check reads the last element of the list.
        ASSERT_EQ(after.size(), before.size() + c.rows);
        if (c.rows) {
            // The row pairs the object's id with the class name as passed, package prefix
            // included.
            EXPECT_EQ(after.back(), std::make_pair(made->getObjectID(), std::string("kiv.SignalMetric")));
        }

        // A property list never writes a row.
        inTransaction(m, [&] { m.createObject(names::SignalMetric, std::vector<kiv::PropertySpec>(), false); });
        EXPECT_EQ(directoryRows(m).size(), after.size());
    }
}

TEST_F(ObjectManagerObjectsTest, EstimatedRecordSizeCountsTextsAndNumbers) {
    const std::string schema = writeSchema("sizes.xml", R"(
    <Class name="Mixed">
      <Property name="U" type="ustring"/>
      <Property name="S" type="string"/>
      <Property name="I" type="int32"/>
      <Property name="B" type="blob"/>
    </Class>
    <Class name="Wide">
      <Property name="L" type="int64"/>
      <Property name="D" type="real64"/>
      <Property name="N" type="uint64"/>
      <Property name="R" type="Mixed"/>
    </Class>
    <Class name="Bare"/>)",
                                            "sizes");
    ObjectManager& m = open("sizes.orq", false, schema, "sizes");
    EXPECT_EQ(ObjectManager::getStdStringPropertyBytesEstimate(), 8u);
    // With 8 bytes for the string and 4 for the int32, 16 of the 28 remain for the ustring and the
    // blob together.
    EXPECT_EQ(m.estimateSizeOfOneRecordInBytes("Mixed"), 28u);
    // Three eight-byte numbers alone would make 24, so 16 shows that not every property adds its
    // width to the estimate.
    EXPECT_EQ(m.estimateSizeOfOneRecordInBytes("sizes.Wide"), 16u);
    EXPECT_EQ(m.estimateSizeOfOneRecordInBytes("Bare"), 0u);
}

// Gives each test a signal and three chunks with NumPoints 0, 10 and 20. The chunks do not refer
// to the signal yet; tests link them as they need.
class ChildrenTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m = &open();
        signal = m->createObject(names::Signal, false);
        for (int i = 0; i < 3; ++i) {
            chunks.push_back(m->createObject(names::Chunk, false));
            inTransaction(*m, [&] { chunks.back()->setPropertyInt32(names::NumPoints, 10 * i); });
        }
    }

    // Lists the signal's chunks through getChildren in a transaction of its own and returns their
    // ids in result order, so callers compare order as well as content. It must not be given
    // constraints on properties that chunks lack.
    std::vector<std::int32_t> childIDs(const std::vector<kiv::FindConstraint>& constraints = {}) {
        boost::ptr_vector<ObjectRef> out;
        inTransaction(*m, [&] { signal->getChildren(names::Chunk, constraints, out); });
        std::vector<std::int32_t> ids;
        for (ObjectRef& child : out) {
            EXPECT_EQ(child.getObjectType(), names::Chunk);
            ids.push_back(child.getObjectID());
        }
        return ids;
    }

    // Points at the manager that open() returns by reference; the fixture does not delete it.
    ObjectManager* m = nullptr;
    std::unique_ptr<ObjectRef> signal;
    std::vector<std::unique_ptr<ObjectRef>> chunks;
};

TEST_F(ChildrenTest, ChildrenAreAddedListedTestedAndRemoved) {
    std::unique_ptr<ObjectRef> otherSignal = m->createObject(names::Signal, false);
    inTransaction(*m, [&] {
        signal->addChild(*chunks[0]);
        signal->addChild(*chunks[2]);
        // Chunk writers make children by setting only the back reference.
        chunks[1]->setPropertyObject(names::Signal, *signal);
    });
    // Chunk 2 was linked before chunk 1, yet the list follows the order in which the chunks were
    // created.
    EXPECT_EQ(childIDs(), (std::vector<std::int32_t>{chunks[0]->getObjectID(), chunks[1]->getObjectID(),
                                                     chunks[2]->getObjectID()}));
    // NumPoints is 0, 10 and 20, so "at least 10" keeps chunks 1 and 2; the boundary value itself
    // counts.
    EXPECT_EQ(childIDs({kiv::FindConstraint(names::NumPoints, 10, orq::MatchGreaterOrEqual)}),
              (std::vector<std::int32_t>{chunks[1]->getObjectID(), chunks[2]->getObjectID()}));

    inTransaction(*m, [&] {
        // Adding a child writes its back reference, which isChild reads.
        EXPECT_TRUE(signal->isChild(*chunks[0]));
        EXPECT_TRUE(signal->isChild(*chunks[1]));
        EXPECT_FALSE(otherSignal->isChild(*chunks[0]));
        // Chunk 1 was linked by its back reference alone, and removal works for it just the same.
        signal->removeChild(*chunks[1]);
        EXPECT_FALSE(signal->isChild(*chunks[1]));
        // Another signal cannot take away a child that is not its own.
        otherSignal->removeChild(*chunks[0]);
        EXPECT_TRUE(signal->isChild(*chunks[0]));
    });
    EXPECT_EQ(childIDs(), (std::vector<std::int32_t>{chunks[0]->getObjectID(), chunks[2]->getObjectID()}));
}

TEST_F(ChildrenTest, ChildrenQueryAppendsToWhatTheListHolds) {
    inTransaction(*m, [&] { signal->addChild(*chunks[0]); });
    boost::ptr_vector<ObjectRef> out;
    // The list takes ownership of the released reference. This overload, which takes a parent
    // object, adds behind it, so the chunk is expected at index 1.
    out.push_back(m->createObject(names::Signal, false).release());
    inTransaction(*m, [&] { m->findObjects(*signal, names::Chunk, {}, out); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].getObjectID(), chunks[0]->getObjectID());
}

TEST_F(ChildrenTest, WrongParentOrChildIsRejectedAndNothingIsAdded) {
    // Both references have a valid class but an empty object handle, so they are refused as
    // objects, not for their type.
    ObjectRef none(orq::ObjectHandle(), signal->getClassRef(), names::Signal, *m);
    ObjectRef noChunk(orq::ObjectHandle(), chunks[0]->getClassRef(), names::Chunk, *m);
    // A real object of a class that cannot be a child of a signal, which leads to the other error,
    // InvalidProperty.
    std::unique_ptr<ObjectRef> metric = m->createObject(names::SignalMetric, false);

    // The expected arguments come from the message catalog, so the comparison does not depend on
    // the wording of its texts.
    const std::string parent = intl::MessageCatalog::get_message_string("kivstore:kvr", "ParentObject");
    const std::string child = intl::MessageCatalog::get_message_string("kivstore:kvr", "ChildObject");
    struct Case {
        std::function<void()> call;
        const char* id;
        std::string arg;
    };
    const std::vector<Case> cases = {
        {[&] { none.addChild(*chunks[0]); }, "kivstore:kvr:InvalidObject", parent},
        {[&] { signal->addChild(noChunk); }, "kivstore:kvr:InvalidObject", child},
        {[&] { signal->removeChild(noChunk); }, "kivstore:kvr:InvalidObject", child},
        {[&] { boost::ptr_vector<ObjectRef> out; none.getChildren(names::Chunk, {}, out); },
         "kivstore:kvr:InvalidObject", parent},
        {[&] { signal->addChild(*metric); }, "kivstore:kvr:InvalidProperty", "SignalMetric"},
        {[&] { boost::ptr_vector<ObjectRef> out; signal->getChildren(names::SignalMetric, {}, out); },
         "kivstore:kvr:InvalidProperty", "SignalMetric"},
    };
    for (const Case& c : cases) {
        // The error has to pass out through inTransaction before raised records it, and each call
        // gets its own transaction.
        const Raised failure = raised([&] { inTransaction(*m, c.call); });
        EXPECT_EQ(failure.id, c.id);
        EXPECT_EQ(failure.args, std::vector<std::string>{c.arg});
    }
    // One check after all the cases is enough: a link left behind by any of them would show up
    // here.
    EXPECT_TRUE(childIDs().empty());
}

}  // namespace
