/*
 * Checks collections that keep no list of their own: the members are the children whose back
 * reference names the owner. Adding a child sets that reference and removing it clears the
 * reference, so a change made on either side shows on the other. The fixture makes two Signal
 * objects and takes the chunk collection of each, and the tests move chunks between them, search
 * them and join queries through them. The last test opens a database that still has a member table
 * and shows that the back references decide.
 */
#include <fstream>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// A signal and the collection of its chunks, with chunks numbered 1..n.
class CollectionTest : public StoreTest {
protected:
    void SetUp() override {
        // The base has to be set up first, since the repository and the class handles used below
        // come from it.
        StoreTest::SetUp();
        owner = repo.createObject(signal);
        other = repo.createObject(signal);
        // The handles are taken once, while the collections are empty. Later reads through them
        // see chunks added since, because membership is looked up on each call.
        owner.getPropertyValue(prop(signal, "Chunk"), chunks);
        other.getPropertyValue(prop(signal, "Chunk"), otherChunks);
    }

    // The new chunk is loose: it belongs to no signal until a test sets its back reference or
    // pushes it into a collection.
    orq::ObjectHandle chunkNumbered(int n) {
        auto c = repo.createObject(chunk);
        c.setPropertyValue(prop(chunk, "ChunkNum"), n);
        return c;
    }

    // Gives an empty handle when the chunk has no owner.
    orq::ObjectHandle backReferenceOf(const orq::ObjectHandle& c) {
        orq::ObjectHandle h;
        c.getPropertyValue(prop(chunk, "Signal"), h);
        return h;
    }

    // The result is in id order, which is the order the objects were made in, so the tests can
    // compare whole vectors.
    std::vector<orq::ObjectHandle> members(const orq::CollectionHandle& col) {
        std::vector<orq::ObjectHandle> out;
        col.getObjects(out);
        return out;
    }

    orq::ObjectHandle owner, other;
    orq::CollectionHandle chunks, otherChunks;
};

// The inverse leads from the collection to the single reference only. Asked of the back reference
// or of a plain value, it is empty.
TEST_F(CollectionTest, TheCollectionIsTheInverseOfTheChildsBackReference) {
    EXPECT_EQ(prop(signal, "Chunk").inverse(), prop(chunk, "Signal"));
    EXPECT_EQ(prop(dataSet, "Foos").inverse(), kiv.findClass("qtr.Foo").findProperty("Owner"));
    EXPECT_TRUE(prop(chunk, "Signal").inverse().isEmpty());
    EXPECT_TRUE(prop(signal, "LineWidth").inverse().isEmpty());
}

TEST_F(CollectionTest, AChildWhoseBackReferenceAloneIsSetIsAMember) {
    auto byHandle = chunkNumbered(1);
    byHandle.setPropertyValue(prop(chunk, "Signal"), owner);
    // Builders write rows the way chunk writers do: the back reference as an id.
    orq::ObjectBuilder b(chunk, repo);
    std::int32_t signalId = owner.getID();
    b.setPropertyValueSource(prop(chunk, "Signal"), &signalId);
    auto built = b.createObject();
    auto elsewhere = chunkNumbered(3);
    elsewhere.setPropertyValue(prop(chunk, "Signal"), other);

    EXPECT_EQ(members(chunks), (std::vector<orq::ObjectHandle>{byHandle, built}));
    EXPECT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks.contains(built));
    EXPECT_FALSE(chunks.contains(elsewhere));
    EXPECT_EQ(members(otherChunks), (std::vector<orq::ObjectHandle>{elsewhere}));
    // Changing the back reference moves the child.
    byHandle.setPropertyValue(prop(chunk, "Signal"), other);
    EXPECT_EQ(members(chunks), (std::vector<orq::ObjectHandle>{built}));
    EXPECT_EQ(members(otherChunks), (std::vector<orq::ObjectHandle>{byHandle, elsewhere}));
}

// Pushing c2 first and then again still gives c1, c2: the order comes from the ids, and a second
// push only sets the same reference once more.
TEST_F(CollectionTest, PushBackSetsTheBackReferenceAndKeepsEachMemberOnce) {
    auto c1 = chunkNumbered(1), c2 = chunkNumbered(2);
    chunks.push_back(c2);
    chunks.push_back(c1);
    chunks.push_back(c2);
    EXPECT_EQ(backReferenceOf(c1), owner);
    EXPECT_EQ(backReferenceOf(c2), owner);
    EXPECT_EQ(members(chunks), (std::vector<orq::ObjectHandle>{c1, c2}));
    // A child has one parent through its back reference: adding it elsewhere
    // takes it from the first.
    otherChunks.push_back(c1);
    EXPECT_EQ(backReferenceOf(c1), other);
    EXPECT_EQ(members(chunks), (std::vector<orq::ObjectHandle>{c2}));
}

// Removing acts only if the child's back reference names this very owner; otherwise it changes
// nothing and raises nothing.
TEST_F(CollectionTest, RemoveClearsOnlyABackReferenceNamingThisOwner) {
    auto mine = chunkNumbered(1), theirs = chunkNumbered(2), loose = chunkNumbered(3);
    chunks.push_back(mine);
    otherChunks.push_back(theirs);
    chunks.remove(mine);
    EXPECT_EQ(backReferenceOf(mine), orq::ObjectHandle());
    // Starts at -1 to show that reading a cleared reference as a number writes 0 and does not
    // leave the variable alone.
    std::int32_t id = -1;
    mine.getPropertyValue(prop(chunk, "Signal"), id);
    EXPECT_EQ(id, 0);
    // A child of another owner, a loose chunk and a missing object stay as they are.
    chunks.remove(theirs);
    chunks.remove(loose);
    chunks.remove(repo.getObjectRef(999999, chunk));
    EXPECT_EQ(backReferenceOf(theirs), other);
    EXPECT_EQ(members(otherChunks), (std::vector<orq::ObjectHandle>{theirs}));
    EXPECT_TRUE(members(chunks).empty());
}

TEST_F(CollectionTest, FindObjectsGivesTheChildrenMeetingTheConditionsInIdOrder) {
    std::vector<orq::ObjectHandle> made;
    // The numbers are out of order so that id order and number order differ. Those above 2 are 5,
    // 4 and 3, which are made[0], made[2] and made[4].
    for (int n : {5, 1, 4, 2, 3}) {
        made.push_back(chunkNumbered(n));
        chunks.push_back(made.back());
    }
    auto notMine = chunkNumbered(9);
    otherChunks.push_back(notMine);

    orq::Conditions cond;
    cond.addConstraintLegacy(prop(chunk, "ChunkNum"), orq::MatchGreater, std::int32_t(2));
    // Starts with a foreign chunk to show that findObjects replaces the contents of the vector and
    // does not append.
    std::vector<orq::ObjectHandle> out{notMine};
    chunks.findObjects(cond, out);
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{made[0], made[2], made[4]}));
    for (const auto& h : out) EXPECT_EQ(h.getClass(), chunk);

    // Bound values are read per call; alternatives combine with the rest.
    std::int32_t atMost = 4;
    // One of the alternatives has to hold together with the upper bound. With a bound of 4, the
    // choice of 1 or 5 leaves only the chunk numbered 1; with 5 it leaves both.
    orq::AnyOfCondition any;
    any.addConstraintLegacy(prop(chunk, "ChunkNum"), orq::MatchEqual, std::int32_t(1));
    any.addConstraintLegacy(prop(chunk, "ChunkNum"), orq::MatchEqual, std::int32_t(5));
    orq::Conditions mixed;
    mixed.addConstraint(any);
    // Takes the address of the bound, so the change to atMost below takes effect without building
    // the conditions again. The variable has to outlive them.
    mixed.addConstraint(prop(chunk, "ChunkNum"), orq::MatchLessOrEqual, &atMost);
    chunks.findObjects(mixed, out);
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{made[1]}));
    atMost = 5;
    chunks.findObjects(mixed, out);
    EXPECT_EQ(out, (std::vector<orq::ObjectHandle>{made[0], made[1]}));

    // The search knows only the slot of the children, so a condition on slot 1 is refused, as is
    // one on a property of another class.
    orq::Conditions otherSlot;
    otherSlot.addConstraintLegacy(prop(chunk, "ChunkNum"), orq::MatchEqual, std::int32_t(1), 1);
    EXPECT_EQ(raisedId([&] { chunks.findObjects(otherSlot, out); }), "orq:store:InvalidQuery");
    orq::Conditions wrongClass;
    wrongClass.addConstraintLegacy(prop(signal, "LineWidth"), orq::MatchEqual, std::int32_t(1));
    EXPECT_EQ(raisedId([&] { chunks.findObjects(wrongClass, out); }), "orq:store:WrongClass");
}

TEST_F(CollectionTest, DeletingAChildTakesItOutAndDeletingTheOwnerLeavesTheChildren) {
    auto c1 = chunkNumbered(1), c2 = chunkNumbered(2);
    chunks.push_back(c1);
    chunks.push_back(c2);
    c1.deleteObject();
    EXPECT_EQ(members(chunks), (std::vector<orq::ObjectHandle>{c2}));
    EXPECT_FALSE(chunks.contains(c1));
    // Deleting the owner does not cascade. The child remains and its back reference keeps the id
    // of the deleted owner, so code that follows it must expect a missing object.
    owner.deleteObject();
    EXPECT_TRUE(c2.exists());
    EXPECT_EQ(backReferenceOf(c2).getID(), owner.getID());
}

TEST_F(CollectionTest, WrongMembersOwnersAndPropertiesAreRefused) {
    EXPECT_EQ(raisedId([&] { chunks.push_back(repo.createObject(source)); }), "orq:store:WrongClass");
    EXPECT_EQ(raisedId([&] { chunks.push_back(repo.getObjectRef(999999, chunk)); }), "orq:store:NoSuchObject");
    EXPECT_EQ(raisedId([&] { chunks.push_back(orq::ObjectHandle()); }), "orq:store:NoSuchObject");
    // Without an owner nothing can be added, and nothing is a member: the
    // objects whose back reference is 0 belong to no one.
    auto loose = chunkNumbered(1);
    orq::CollectionHandle ownerless(orq::ObjectHandle(), prop(signal, "Chunk"));
    EXPECT_EQ(raisedId([&] { ownerless.push_back(loose); }), "orq:store:EmptyHandle");
    EXPECT_EQ(ownerless.size(), 0u);
    EXPECT_FALSE(ownerless.contains(loose));
    // Filled beforehand to show that the vector is emptied even when there is no owner.
    std::vector<orq::ObjectHandle> out{loose};
    ownerless.getObjects(out);
    EXPECT_TRUE(out.empty());
    // Removing without an owner does nothing, whereas adding without one raises.
    ownerless.remove(loose);
    // This property is a single reference, so a collection handle can be made for it but fails on
    // its first use.
    orq::CollectionHandle single(owner, prop(signal, "SignalSourceID"));
    EXPECT_EQ(raisedId([&] { single.size(); }), "orq:store:TypeMismatch");
    // Here the property is a collection, but of Signal and not of the class of the owner given.
    orq::CollectionHandle foreign(repo.createObject(dataSet), prop(signal, "Chunk"));
    EXPECT_EQ(raisedId([&] { foreign.size(); }), "orq:store:WrongClass");
    // A handle without owner and property raises, unlike the one above that lacks only the owner
    // and counts 0 members.
    EXPECT_EQ(raisedId([&] { orq::CollectionHandle().size(); }), "orq:store:EmptyHandle");
    std::int32_t n = 0;
    EXPECT_EQ(raisedId([&] { owner.getPropertyValue(prop(signal, "Chunk"), n); }), "orq:store:TypeMismatch");
    EXPECT_EQ(raisedId([&] { owner.setPropertyValue(prop(signal, "Chunk"), loose); }), "orq:store:TypeMismatch");
}

// The back reference is called Owner here and not after the parent's class. One child joins by
// setting it and the other by push_back, and both must end up in the same collection.
TEST_F(CollectionTest, AnInverseAttributeNamesTheBackReference) {
    auto foo = kiv.findClass("qtr.Foo");
    auto run = repo.createObject(dataSet);
    orq::CollectionHandle foos;
    run.getPropertyValue(prop(dataSet, "Foos"), foos);
    auto a = repo.createObject(foo), b = repo.createObject(foo);
    a.setPropertyValue(foo.findProperty("Owner"), run);
    foos.push_back(b);
    EXPECT_EQ(members(foos), (std::vector<orq::ObjectHandle>{a, b}));
    orq::ObjectHandle back;
    b.getPropertyValue(foo.findProperty("Owner"), back);
    EXPECT_EQ(back, run);
}

TEST_F(CollectionTest, QueriesJoinAndTestThroughACollection) {
    auto c1 = chunkNumbered(1), c2 = chunkNumbered(2), c3 = chunkNumbered(3);
    chunks.push_back(c1);
    chunks.push_back(c3);
    otherChunks.push_back(c2);

    // Owner slot 0 joined to its members in slot 1.
    orq::Query join(repo);
    orq::ObjectHandle sig, member;
    join.addResultObject(signal, &sig, 0);
    join.addResultObject(chunk, &member, 1);
    // The two numbers are the slots: the owner is in slot 0 and the member in slot 1, matching the
    // result objects above.
    join.addSubObjectConstraint(prop(signal, "Chunk"), orq::ClassHandle(), 0, 1);
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    auto cur = join.execute();
    while (cur.getNextResult()) pairs.emplace_back(sig.getID(), member.getID());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                         {owner.getID(), c1.getID()}, {owner.getID(), c3.getID()}, {other.getID(), c2.getID()}}));

    // Owners whose collection holds (or does not hold) an object.
    orq::ObjectHandle probe = c2;
    orq::Query holds(repo);
    orq::ObjectHandle h;
    holds.addResultObject(signal, &h);
    // The address of the probe is bound, so setting it to c3 below asks the same query about
    // another chunk.
    holds.addObjectConstraint(prop(signal, "Chunk"), true, &probe);
    std::vector<orq::ObjectHandle> got;
    // Both queries write their result into h, so one helper serves them. It clears the earlier
    // results first.
    auto run = [&](orq::Query& q) {
        got.clear();
        auto c = q.execute();
        while (c.getNextResult()) got.push_back(h);
        return got;
    };
    EXPECT_EQ(run(holds), (std::vector<orq::ObjectHandle>{other}));
    probe = c3;
    EXPECT_EQ(run(holds), (std::vector<orq::ObjectHandle>{owner}));
    orq::Query lacks(repo);
    lacks.addResultObject(signal, &h);
    // Tests for owners that do not hold c1. It belongs to the first signal, so only the other one
    // is left.
    lacks.addObjectConstraint(prop(signal, "Chunk"), false, c1);
    EXPECT_EQ(run(lacks), (std::vector<orq::ObjectHandle>{other}));

    // The same condition on an updater's rows, where slots are table names.
    orq::ObjectUpdater u(signal, repo);
    std::int32_t width = 8;
    u.setPropertyValueSource(prop(signal, "LineWidth"), &width);
    u.addObjectConstraint(prop(signal, "Chunk"), true, c1);
    // Only the signal holding c1 meets the condition, so one of the two rows is changed.
    EXPECT_EQ(u.modifyObjects(), 1u);
    std::int32_t w = 0;
    owner.getPropertyValue(prop(signal, "LineWidth"), w);
    EXPECT_EQ(w, 8);
}

// A database written when collections had tables of their own opens, and
// its collections are read from the back references.
TEST(CollectionLayoutTest, ADatabaseOfTheEarlierLayoutOpens) {
    // Declared before the repositories, so it is destroyed after them, when no connection has the
    // database open any more.
    kivtest::TempDir dir;
    std::string db = dir.file("old.orq");
    std::int32_t sigId = 0, chunkId = 0;
    {
        // The block ends the life of this repository before the file is opened again below.
        orq::Repository r;
        r.open(db, schemaPath(), options());
        auto kiv = r.metamodel().findPackage("kiv");
        auto s = r.createObject(kiv.findClass("Signal"));
        auto c = r.createObject(kiv.findClass("Chunk"));
        c.setPropertyValue(kiv.findClass("Chunk").findProperty("Signal"), s);
        sigId = s.getID();
        chunkId = c.getID();
        auto& sql = r.getDB();
        sql.executeStatement("CREATE TABLE \"kiv.Signal#Chunk\"(owner INTEGER NOT NULL, member INTEGER NOT NULL, "
                             "PRIMARY KEY(owner, member)) WITHOUT ROWID");
        sql.executeStatement("CREATE INDEX \"kiv.Signal#Chunk#member\" ON \"kiv.Signal#Chunk\"(member)");
        // The old table names a member 12345 that was never made. A collection still read from
        // this table would give that id in place of the real chunk's.
        sql.executeStatement("INSERT INTO \"kiv.Signal#Chunk\" VALUES(" + std::to_string(sigId) + ", 12345)");
        // Replaces the stored fingerprint, so the next opening meets a value that it did not write
        // itself.
        sql.executeStatement("UPDATE \"orq#meta\" SET value = 42 WHERE key = 'fingerprint'");
    }
    orq::Repository r;
    r.open(db, schemaPath(), options());
    auto kiv = r.metamodel().findPackage("kiv");
    auto sig = kiv.findClass("Signal");
    orq::CollectionHandle col;
    r.getObjectRef(sigId, sig).getPropertyValue(sig.findProperty("Chunk"), col);
    std::vector<orq::ObjectHandle> out;
    col.getObjects(out);
    // Exactly one member, the chunk whose back reference names the signal; the row in the old
    // table adds nothing.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getID(), chunkId);
    // Ids go on from those already in the file, and across classes: a new Signal gets an id above
    // that of the existing Chunk.
    EXPECT_GT(r.createObject(sig).getID(), chunkId);
}

}  // namespace
}  // namespace orqtest
