/*
 * Tests the classes that write through bound variables: ObjectBuilder creates, ObjectUpdater
 * modifies and BulkDeleter deletes. Each is given the address of a variable for a property or
 * condition and reads it when the operation runs, not when it is bound. The variables must
 * therefore outlive the last operation, and changing one between two runs changes what the next
 * run does. Results are read back through object handles or counted.
 */
#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using WriterTest = StoreTest;

// Binds three variables once and changes them before each creation. The objects get set ids 10, 11
// and 12, names s0, s1 and s2, and colours of 0, 1 and 2 bytes.
TEST_F(WriterTest, ABuilderReadsItsBoundVariablesAtEachCreation) {
    orq::ObjectBuilder b(signal, repo);
    std::int32_t setId = 0;
    std::u16string name;
    orq::BlobView color;
    b.setPropertyValueSource(prop(signal, "FK_SetID"), &setId);
    b.setPropertyValueSource(prop(signal, "Name"), &name);
    b.setPropertyValueSource(prop(signal, "Color"), &color);
    std::vector<orq::ObjectHandle> made;
    const char bytes[] = "rgb";
    for (int i = 0; i < 3; ++i) {
        setId = 10 + i;
        name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        // The view takes only the first i bytes, so the first object covers an empty blob.
        color = orq::BlobView{static_cast<std::uint32_t>(i), bytes};
        made.push_back(b.createObject());
    }
    for (int i = 0; i < 3; ++i) {
        std::int32_t s = 0, width = 0;
        std::u16string n;
        // Reading into a BlobSize gives the length without fetching the bytes into a buffer here.
        orq::BlobSize size;
        made[i].getPropertyValue(prop(signal, "FK_SetID"), s);
        made[i].getPropertyValue(prop(signal, "Name"), n);
        made[i].getPropertyValue(prop(signal, "Color"), size);
        made[i].getPropertyValue(prop(signal, "LineWidth"), width);
        EXPECT_EQ(s, 10 + i);
        EXPECT_EQ(n, u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        EXPECT_EQ(size.size, static_cast<std::uint32_t>(i));
        EXPECT_EQ(width, 1);  // unbound: the schema default
        EXPECT_EQ(made[i].getClass(), signal);
    }
}

// A reference can be bound to an integer id or to an object handle. Binding the same property a
// second time replaces the first variable, so s2 refers to the second source.
TEST_F(WriterTest, ABuilderTakesIdsForReferencesAndRebindsToNewVariables) {
    auto src = repo.createObject(source);
    orq::ObjectBuilder b(signal, repo);
    std::int32_t first = src.getID();
    b.setPropertyValueSource(prop(signal, "SignalSourceID"), &first);
    auto s1 = b.createObject();
    orq::ObjectHandle second = repo.createObject(source);
    b.setPropertyValueSource(prop(signal, "SignalSourceID"), &second);
    auto s2 = b.createObject();
    orq::ObjectHandle r1, r2;
    s1.getPropertyValue(prop(signal, "SignalSourceID"), r1);
    s2.getPropertyValue(prop(signal, "SignalSourceID"), r2);
    EXPECT_EQ(r1, src);
    EXPECT_EQ(r2, second);
}

TEST_F(WriterTest, BuilderRefusesWhatItCannotStore) {
    orq::ObjectBuilder b(signal, repo);
    std::string text;
    // The type is checked when the variable is bound, before any object is created.
    EXPECT_EQ(raisedId([&] { b.setPropertyValueSource(prop(signal, "LineWidth"), &text); }),
              "orq:store:TypeMismatch");
    std::int32_t v = 0;
    // PortIndex is looked up on SignalSource, and a builder for Signal does not take a property of
    // another class.
    EXPECT_EQ(raisedId([&] { b.setPropertyValueSource(prop(source, "PortIndex"), &v); }), "orq:store:WrongClass");
    // A builder of an empty class is made; the class is refused when it is used.
    orq::ObjectBuilder bad(kiv.findClass("Nope"), repo);
    EXPECT_EQ(raisedId([&] { bad.setPropertyValueSource(prop(signal, "LineWidth"), &v); }), "orq:store:EmptyHandle");
    EXPECT_EQ(raisedId([&] { bad.createObject(); }), "orq:store:EmptyHandle");
}

// Shows both forms: modifyObject writes to one given object, modifyObjects to all that meet the
// conditions.
TEST_F(WriterTest, AnUpdaterWritesItsBoundValuesIntoOneOrManyObjects) {
    auto a = signalWith(1), b = signalWith(1), c = signalWith(2);
    orq::ObjectUpdater u(signal, repo);
    std::int32_t width = 9;
    double gain = 0.5;
    u.setPropertyValueSource(prop(signal, "LineWidth"), &width);
    u.setPropertyValueSource(prop(signal, "Gain"), &gain);
    u.modifyObject(a);
    std::int32_t w = 0;
    double g = 0;
    a.getPropertyValue(prop(signal, "LineWidth"), w);
    a.getPropertyValue(prop(signal, "Gain"), g);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(g, 0.5);
    // Ids rise and c is the newest Signal, so no object has an id 100 above it. Updating it is an
    // error, not a change of zero rows.
    EXPECT_EQ(raisedId([&] { u.modifyObject(repo.getObjectRef(c.getID() + 100, signal)); }),
              "orq:store:NoSuchObject");

    // The same property is tested and written: objects with set id 1 move to 3. That matches a and
    // b, while c with set id 2 stays as it is.
    orq::ObjectUpdater move(signal, repo);
    std::int32_t from = 1, to = 3;
    move.setPropertyValueSource(prop(signal, "FK_SetID"), &to);
    move.addConstraint(prop(signal, "FK_SetID"), orq::MatchEqual, &from);
    EXPECT_EQ(move.modifyObjects(), 2u);
    std::vector<orq::ObjectHandle> out;
    orq::Conditions inRun3;
    inRun3.addConstraintLegacy(prop(signal, "FK_SetID"), orq::MatchEqual, std::int32_t(3));
    repo.findObjects(signal, inRun3, out);
    // The comparison also fixes the order of the results: a was created before b.
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{a, b}));
}

// The widths run from 0 to 7 and the set id is the width modulo 2. The any-of condition picks 1,
// 2, 5 and 6, and the set id then keeps only the odd ones.
TEST_F(WriterTest, ABulkDeleterDeletesWhatMeetsAllItsConditions) {
    std::vector<orq::ObjectHandle> made;
    for (int i = 0; i < 8; ++i) made.push_back(signalWith(i % 2, i));
    orq::BulkDeleter d(signal, repo.defaultDataModel());
    orq::AnyOfCondition any;
    for (std::int32_t w : {1, 2, 5, 6}) any.addConstraintLegacy(prop(signal, "LineWidth"), orq::MatchEqual, w);
    std::int32_t setId = 1;
    d.addConstraint(any);
    d.addConstraint(prop(signal, "FK_SetID"), orq::MatchEqual, &setId);
    EXPECT_EQ(d.deleteObjects(), 2u);  // widths 1 and 5
    std::vector<orq::ObjectHandle> left;
    repo.findObjects(signal, left);
    EXPECT_EQ(left.size(), 6u);
    // The deleter holds the address of setId, so the same object now deletes the even widths.
    setId = 0;
    EXPECT_EQ(d.deleteObjects(), 2u);  // widths 2 and 6
    // Without conditions every remaining Signal goes: widths 0, 3, 4 and 7.
    orq::BulkDeleter all(signal, repo);
    EXPECT_EQ(all.deleteObjects(), 4u);
}

TEST_F(WriterTest, ABulkDeleterTakesDeletedChildrenOutAndLeavesTheChildrenOfDeletedOwners) {
    auto owner = signalWith(1), keptOwner = signalWith(2);
    auto c = repo.createObject(chunk), kept = repo.createObject(chunk);
    orq::CollectionHandle col, keptCol;
    owner.getPropertyValue(prop(signal, "Chunk"), col);
    keptOwner.getPropertyValue(prop(signal, "Chunk"), keptCol);
    col.push_back(c);
    keptCol.push_back(kept);
    orq::BulkDeleter chunks(chunk, repo);
    // Limits the deletion to the one chunk c; the chunk named kept must survive it.
    chunks.addObjectConstraint(chunk, c);
    EXPECT_EQ(chunks.deleteObjects(), 1u);
    // The collection handle was obtained before the deletion and still shows the new size.
    EXPECT_EQ(col.size(), 0u);
    orq::BulkDeleter signals(signal, repo);
    EXPECT_EQ(signals.deleteObjects(), 2u);
    EXPECT_TRUE(kept.exists());
    // Reads the reference as a plain id. It still names the deleted owner, because a bulk deletion
    // of owners does not touch their children.
    std::int32_t back = 0;
    kept.getPropertyValue(prop(chunk, "Signal"), back);
    EXPECT_EQ(back, keptOwner.getID());
}

}  // namespace
}  // namespace orqtest
