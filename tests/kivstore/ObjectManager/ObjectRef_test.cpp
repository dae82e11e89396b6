/*
 * Exercises ObjectRef, the handle through which one stored object is read, written and deleted.
 * Typed and bulk writes are made in one transaction and read back in another, so the checked
 * values have been through a commit. Bulk writes take a longer path: beginBulkPropertyUpdate opens
 * an update on one handle, setPropertyWithBulkSupport adds values to it, and they reach the store
 * at commitBulkPropertyUpdate. The closing tests turn to the life of the handle itself: an address
 * used twice, and memory freed on a thread other than the one that allocated it.
 */
#include "kivstore/ObjectManager/ObjectRef.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kivtest::Raised;
using kivtest::raised;
using kivtest::raisedId;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

class ObjectRefTest : public kivtest::ObjectApiTest {};

TEST_F(ObjectRefTest, HandleOfObjectIdZeroIsNull) {
    ObjectManager& m = openAllKinds();
    // Default-constructed handles carry id 0. The ref counts as null even though it has a class
    // name and a manager, and it still hands that manager back.
    ObjectRef ref(orq::ObjectHandle(), orq::ClassHandle(), "Record", m);
    EXPECT_TRUE(ref.isNull());
    EXPECT_EQ(ref.getObjectID(), 0);
    EXPECT_EQ(ref.getObjectManager(), &m);
}

TEST_F(ObjectRefTest, ObjectTypeIsTheNameAsTheCreatorSpelledIt) {
    ObjectManager& m = open();
    // One bare name and two with a package: getObjectType must return the exact string given to
    // createObject, neither adding nor stripping the package.
    for (const std::string name : {"Signal", "kiv.Signal", "qtr.ResultObject"}) {
        std::unique_ptr<ObjectRef> ref = m.createObject(name, false);
        EXPECT_FALSE(ref->isNull());
        EXPECT_EQ(ref->getObjectType(), name);
    }
}

TEST_F(ObjectRefTest, TypedWritesReadBackThroughTheHandle) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    inTransaction(m, [&] {
        ref->setPropertyInt32("I32", -7);
        // 1 << 40 does not fit in 32 bits, so a path that narrows the value on its way would read
        // back 0.
        ref->setPropertyInt64("I64", std::int64_t(1) << 40);
        ref->setPropertyReal64("R64", 2.5);
        ref->setPropertyStdString("Text", "plain");
        ref->setPropertyUString("UText", u"\u00e9t\u00e9");
        // The unsigned setters used here belong to the manager and take the ref as an argument.
        // 200, 4000000000 and 1 << 63 each exceed the signed maximum of their width (127,
        // 2147483647 and 2^63 - 1), so they come back right only if the top bit survives storage.
        m.setPropertyUInt8(*ref, "U8", 200);
        m.setPropertyUInt32(*ref, "U32", 4000000000u);
        m.setPropertyUInt64(*ref, "U64", std::uint64_t(1) << 63);
    });
    inTransaction(m, [&] {
        EXPECT_EQ(ref->getPropertyInt32("I32"), -7);
        EXPECT_EQ(ref->getPropertyInt64("I64"), std::int64_t(1) << 40);
        EXPECT_EQ(ref->getPropertyReal64("R64"), 2.5);
        EXPECT_EQ(ref->getPropertyStdString("Text"), "plain");
        EXPECT_EQ(ref->getPropertyUString("UText"), u"\u00e9t\u00e9");
        EXPECT_EQ(ref->getPropertyUInt8("U8"), 200);
        EXPECT_EQ(ref->getPropertyUInt32("U32"), 4000000000u);
        EXPECT_EQ(ref->getPropertyUInt64("U64"), std::uint64_t(1) << 63);
        orq::Value value;
        ref->getProperty("I32", value);
        // boost::get by reference throws when another type is held, so this also checks that the
        // generic read delivers a 32-bit integer and not a widened one.
        EXPECT_EQ(boost::get<std::int32_t>(value), -7);
    });
}

TEST_F(ObjectRefTest, GettersOfAnObjectThatIsGoneReadZeroAndEmpty) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    inTransaction(m, [&] {
        ref->setPropertyInt32("I32", 9);
        ref->setPropertyStdString("Text", "kept");
    });
    // The ref outlives its object. Since 9 and "kept" were committed before, zero and empty
    // results below can only be the getters' own defaults, not stored values.
    ref->removeObject();
    // The store leaves its output untouched for a missing object.
    inTransaction(m, [&] {
        EXPECT_EQ(ref->getPropertyInt32("I32"), 0);
        EXPECT_EQ(ref->getPropertyReal64("R64"), 0.0);
        EXPECT_EQ(ref->getPropertyUInt64("U64"), 0u);
        EXPECT_EQ(ref->getPropertyStdString("Text"), "");
    });
}

TEST_F(ObjectRefTest, TypedReadOfAPropertyTheClassLacksRaisesInvalidProperty) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    // A signed, a string and an unsigned getter are tried, all outside a transaction of the test.
    // Each must name the missing property as the single argument of the error.
    const std::vector<std::function<void()>> reads = {
        [&] { ref->getPropertyInt32("Missing"); },
        [&] { ref->getPropertyStdString("Missing"); },
        [&] { ref->getPropertyUInt64("Missing"); },
    };
    for (const auto& read : reads) {
        const Raised failure = raised(read);
        EXPECT_EQ(failure.id, "kivstore:kvr:InvalidProperty");
        EXPECT_EQ(failure.args, std::vector<std::string>{"Missing"});
    }
}

TEST_F(ObjectRefTest, ValueReadOfAPropertyTheClassLacksLeavesTheValue) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    // The generic read differs from the typed getters: an unknown name neither raises nor clears
    // the output. A caller has to preset the value to notice that nothing was read.
    orq::Value value = std::string("before");
    ref->getProperty("Missing", value);
    EXPECT_EQ(boost::get<std::string>(value), "before");
}

TEST_F(ObjectRefTest, WriteOfAPropertyTheClassLacksRaisesInvalidProperty) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    const std::vector<std::function<void()>> writes = {
        [&] { ref->setPropertyInt32("Missing", 1); },
        [&] { ref->setProperty("Missing", orq::ConstValue(2.0)); },
        [&] { ref->setPropertyObject("Missing", *ref); },
        [&] {
            const std::int32_t value = 3;
            ref->setPropertyWithBulkSupport("Missing", &value);
        },
        [&] {
            const std::int32_t value = 4;
            // No commit follows, so the error has to come while the value is being added to the
            // open update. The case before it has no open update and takes the direct write path.
            ref->beginBulkPropertyUpdate();
            ref->setPropertyWithBulkSupport("Missing", &value);
        },
    };
    for (const auto& write : writes) {
        // Every write runs in its own transaction, and the exception must pass through
        // inTransaction for raisedId to see its id.
        EXPECT_EQ(raisedId([&] { inTransaction(m, write); }), "kivstore:kvr:InvalidProperty");
    }
}

TEST_F(ObjectRefTest, BlobsReadBackWholeAndBounded) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    std::unique_ptr<ObjectRef> empty = m.createObject("Record", false);
    const std::string bytes = "0123456789";
    inTransaction(m, [&] {
        ref->setPropertyConstBlob("Bytes", orq::BlobView{static_cast<std::uint32_t>(bytes.size()), bytes.data()});
        empty->setPropertyConstBlob("Bytes", orq::BlobView{});
    });

    // The vector starts shorter than the blob, 3 against 10 characters, so the getter has to
    // resize it as well as overwrite it.
    std::vector<char> whole(3, 'x');
    ref->getPropertyBlob("Bytes", whole);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), bytes);

    // The reverse case: a blob of length zero must shrink the vector to nothing instead of leaving
    // the five old characters.
    std::vector<char> none(5, 'x');
    empty->getPropertyBlob("Bytes", none);
    EXPECT_TRUE(none.empty());

    char buffer[4] = {};
    std::int32_t delivered = -1;
    // The bounded form copies at most the given capacity. With 10 bytes stored and room for 4,
    // delivered becomes 4, the count copied and not the stored length; the initial -1 shows that
    // it was set.
    ref->getProperty("Bytes", 4, buffer, delivered);
    EXPECT_EQ(delivered, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_F(ObjectRefTest, ReferencePropertyYieldsTheReferredObjectOrLeavesThePointer) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> ref = m.createObject("Record", false);
    std::unique_ptr<ObjectRef> target = m.createObject("Record", false);

    // The out pointer starts with an unrelated object, so comparing addresses tells an untouched
    // pointer from one that was reset or replaced while the reference is still unset.
    std::unique_ptr<ObjectRef> out = m.createObject("Record", false);
    ObjectRef* const before = out.get();
    ref->getPropertyObject("Other", out, "Record");
    EXPECT_EQ(out.get(), before);

    inTransaction(m, [&] { ref->setPropertyObject("Other", *target); });
    ref->getPropertyObject("Other", out, "Record");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getObjectID(), target->getObjectID());
    EXPECT_EQ(out->getObjectType(), "Record");

    // An unknown name raises PropNameString here, unlike the typed getters and setters, which
    // raise InvalidProperty.
    EXPECT_EQ(raisedId([&] { ref->getPropertyObject("Missing", out, "Record"); }),
              "kivstore:kvr:PropNameString");
}

TEST_F(ObjectRefTest, RemoveObjectDeletesTheObjectAndOnlyItsFirstDirectoryRow) {
    ObjectManager& m = open();
    // The last argument decides whether the object also gets a directory row: plain has none,
    // listed has one. Removal has to cope with both.
    std::unique_ptr<ObjectRef> plain = m.createObject(names::SignalMetric, false);
    std::unique_ptr<ObjectRef> listed = m.createObject(names::SignalMetric, true);
    // A second row for the same (id, class).
    inTransaction(m, [&] {
        // PropertySpec is given addresses, so the id and the class name are named locals that stay
        // alive until createObject has returned.
        std::int32_t id = listed->getObjectID();
        const std::string cls = names::SignalMetric;
        m.createObject(names::UUIDTypePair,
                       {kiv::PropertySpec(names::IDLower, &id, kiv::PropInt32),
                        kiv::PropertySpec(names::ClassLower, &cls, kiv::PropStdString)},
                       false);
    });
    const auto rowsBefore = directoryRows(m);

    plain->removeObject();
    EXPECT_FALSE(exists(m, plain->getObjRef()));
    // The ref keeps its type name and id after the object is gone; the checks further down still
    // use listed's id.
    EXPECT_EQ(plain->getObjectType(), names::SignalMetric);
    EXPECT_EQ(directoryRows(m), rowsBefore);

    listed->removeObject();
    EXPECT_FALSE(exists(m, listed->getObjRef()));
    const auto rowsAfter = directoryRows(m);
    // Two rows named (id, SignalMetric) before the removal, and one must remain. The size check
    // shows in addition that no row of another object went with it.
    EXPECT_EQ(rowsAfter.size(), rowsBefore.size() - 1);
    EXPECT_EQ(std::count(rowsAfter.begin(), rowsAfter.end(), std::make_pair(listed->getObjectID(), names::SignalMetric)),
              1);
}

TEST_F(ObjectRefTest, BulkWritesThroughAnotherHandleOfTheObjectAreWrittenAtOnce) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> first = m.createObject("Record", false);
    // A second ref to the same stored object. An open bulk update belongs to the ref that began it
    // and not to the object, so this ref's write of 6 bypasses it.
    ObjectRef second(first->getObjRef(), first->getClassRef(), "Record", m);
    const std::int32_t pending = 5;
    const std::int64_t direct = 6;
    inTransaction(m, [&] {
        first->beginBulkPropertyUpdate();
        first->setPropertyWithBulkSupport("I32", &pending);
        second.setPropertyWithBulkSupport("I64", &direct);
    });
    inTransaction(m, [&] {
        // Ending the transaction does not flush the update: I32 still reads as the stored 0, even
        // through the ref that holds the pending 5.
        EXPECT_EQ(first->getPropertyInt32("I32"), 0);
        EXPECT_EQ(first->getPropertyInt64("I64"), 6);
    });
    // The update outlives the transaction it was begun in and can be committed in a later one.
    inTransaction(m, [&] { first->commitBulkPropertyUpdate(); });
    inTransaction(m, [&] { EXPECT_EQ(first->getPropertyInt32("I32"), 5); });
}

TEST_F(ObjectRefTest, AHandleDestroyedWithAnOpenUpdateTakesTheUpdateWithIt) {
    ObjectManager& m = openAllKinds();
    std::unique_ptr<ObjectRef> owner = m.createObject("Record", false);
    // Two handles in turn at one address: the second must not inherit the
    // first one's bindings.
    std::aligned_storage_t<sizeof(ObjectRef), alignof(ObjectRef)> storage;
    const std::int32_t stale = 11;
    const std::int64_t fresh = 22;
    inTransaction(m, [&] {
        auto* early = ::new (&storage) ObjectRef(owner->getObjRef(), owner->getClassRef(), "Record", m);
        early->beginBulkPropertyUpdate();
        early->setPropertyWithBulkSupport("I32", &stale);
        // An object built by placement new needs an explicit destructor call, and it must come
        // before the buffer is used again. Here it also has to discard the open update holding 11.
        early->~ObjectRef();

        auto* late = ::new (&storage) ObjectRef(owner->getObjRef(), owner->getClassRef(), "Record", m);
        // late never began an update, so 22 is written at once. If the update of early were still
        // found under this address, the commit below would store 11 in I32.
        late->setPropertyWithBulkSupport("I64", &fresh);
        late->commitBulkPropertyUpdate();
        late->~ObjectRef();
    });
    inTransaction(m, [&] {
        EXPECT_EQ(owner->getPropertyInt64("I64"), 22);
        EXPECT_EQ(owner->getPropertyInt32("I32"), 0);
    });
}

TEST_F(ObjectRefTest, HandlesMadeOnOneThreadMayBeFreedOnAnother) {
    ObjectManager& m = openAllKinds();
    inTransaction(m, [&] {
        for (int i = 0; i < 50; ++i) m.createObject("Record", false);
    });
    // Later rounds allocate after refs have been freed across threads, so harm done to the
    // allocator in one round can show in the next.
    for (int round = 0; round < 3; ++round) {
        boost::ptr_vector<ObjectRef> found;
        m.findObjects("Record", {}, found);
        ASSERT_EQ(found.size(), 50u);
        // Both handles are copied before the worker starts, because it clears found and a
        // reference into the front element would dangle.
        const orq::ObjectHandle object = found.front().getObjRef();
        const orq::ClassHandle cls = found.front().getClassRef();

        // Made here, freed there; made there, freed here.
        boost::ptr_vector<ObjectRef> madeThere;
        std::thread worker([&] {
            found.clear();
            for (int i = 0; i < 50; ++i) madeThere.push_back(new ObjectRef(object, cls, "Record", m));
        });
        // The worker captures locals by reference. Joining keeps them alive for it and makes its
        // writes to madeThere visible here; the refs in madeThere are then freed on this thread at
        // the end of the round.
        worker.join();
        ASSERT_EQ(madeThere.size(), 50u);
        EXPECT_EQ(madeThere.back().getObjectID(), object.getID());
    }
}

}  // namespace
