/*
 * Covers what removing signals must delete, what it must leave and what it reports. A removal
 * starts from a single signal, a list, a signal's companion entries, a sweep for signals without a
 * run, or new matrix dimensions; it can spread to children, to parents that become empty, to the
 * other complex part and to companions. The fixture gives each test a run and a recording host.
 * Tests then look up rows by ID or class and read the host's notices, whose order shows the path
 * the removal took. Lists of two run inside a transaction and send no notices.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

const char* const kPreDelete = "Pelorin.kiv.onPreSignalRunDelete";

// Runs the test's check in its removal hook.
class HookedSignal : public Signal {
public:
    // The hook is called from inside the removal, while getID can still be used. Hooks here
    // capture test locals by reference, so those have to outlive the signal's removal.
    HookedSignal(kiv::ObjectManager& manager, std::function<void(int, bool)> hook)
        : Signal(manager), hook_(std::move(hook)) {}
    void onRemove(bool withRun) override { hook_(getID(), withRun); }

private:
    std::function<void(int, bool)> hook_;
};

class SignalRemoval : public SampleTest {
protected:
    // The base SetUp runs first so that newRun finds the fixture ready. The host function gets its
    // answer before any removal, since a single remove() calls it.
    void SetUp() override {
        SampleTest::SetUp();
        run_ = newRun();
        host_.returnsNothing(kPreDelete);
    }

    bool exists(int id, const std::string& className = strings::Signal) {
        bool found = false;
        repo().findObject(id, className, found);
        return found;
    }

    SignalPtr inRun(SignalPtr s) {
        setInt(*s, strings::FK_SetID, run_->getID());
        return s;
    }

    // A signal with dimensions, which lets its removal take an emptied parent.
    SignalPtr dimensioned(const SignalPtr& parent) {
        SignalPtr s = inRun(parent ? childOf(parent) : make());
        s->setDimensions(std::vector<int>{1});
        return s;
    }

    // A metadata row finds its owner by the pair of ParentType and FK_ParentID, and kind says
    // which value property holds the content. Callers set the property that belongs to the kind:
    // StringValue for String, BlobValue for Blob.
    std::unique_ptr<kiv::ObjectRef> entry(Signal& s, const std::string& name, int kind) {
        std::unique_ptr<kiv::ObjectRef> e = repo().createObject(strings::MetaData, false);
        e->setPropertyStdString(strings::Name, name);
        e->setPropertyStdString(strings::ParentType, strings::Signal);
        e->setPropertyInt32(strings::FK_ParentID, s.getID());
        e->setPropertyInt32(strings::Type, kind);
        return e;
    }
    void textEntry(Signal& s, const std::string& name, const std::string& text) {
        entry(s, name, static_cast<int>(orq::ValueKind::String))->setPropertyStdString(strings::StringValue, text);
    }
    void idsEntry(Signal& s, const std::string& name, const std::vector<std::int32_t>& ids) {
        orq::BlobView view;
        // The IDs are stored as raw int32 values, so two IDs make a blob of 8 bytes. The view only
        // points at ids, which must stay alive until the property is set.
        view.size = static_cast<std::uint32_t>(ids.size() * sizeof(std::int32_t));
        view.data = ids.data();
        entry(s, name, static_cast<int>(orq::ValueKind::Blob))->setPropertyConstBlob(strings::BlobValue, view);
    }
    std::unique_ptr<kiv::ObjectRef> entryOf(Signal& s, const std::string& name) {
        std::unique_ptr<kiv::ObjectRef> e;
        s.getImpl()->getMetaDataReference(name, e);
        return e;
    }

    // Rows of a class whose int32 property holds the id.
    std::size_t countWithInt(const std::string& className, const std::string& property, int id) {
        Refs found;
        repo().findObjects(className,
                           {kiv::FindConstraint(property, orq::ConstValue(std::int32_t(id)), orq::MatchEqual)}, found);
        return found.size();
    }

    // Signal ids the host was told about, in order.
    std::vector<int> notices() {
        std::vector<int> ids;
        // Covers the calls since the last clearCalls. Each must carry "signal" and then an ID; a
        // different first argument fails the test, but the ID is still listed.
        for (const auto& call : host_.callsTo(kPreDelete)) {
            EXPECT_EQ(hxArrayToStdString(call.arg(0)), "signal");
            ids.push_back(static_cast<int>(hxGetScalarInt(call.arg(1))));
        }
        return ids;
    }

    std::int64_t runBytes() {
        return repo().findObject(run_->getID(), strings::DataSet)->getPropertyInt64(strings::TotalNumBytesWritten);
    }

    hostfn::RecordingInterpreter host_;
    std::unique_ptr<kiv::Set> run_;
};

// ---- What hangs on a signal ----

TEST_F(SignalRemoval, LeavesNothingThatHungOnTheSignalAndTakesItsBytesOffTheRun) {
    SignalPtr s = inRun(make());
    SignalPtr other = inRun(make());
    kiv::ObjectRef* first = doubles(*s, 1, {0, 1});
    kiv::ObjectRef* second = doubles(*s, 2, {2, 3});
    kiv::ObjectRef* kept = doubles(*other, 1, {0, 1});
    // Both signals get the same set of dependent rows. A deletion that went by class, or by
    // anything but the owner, would also hit other, and the counts below would drop too far.
    for (SignalPtr* owner : {&s, &other}) {
        Signal& x = **owner;
        repo().createObject(strings::TemporalMetaDataChunk, false)->setPropertyInt32(strings::Signal, x.getID());
        x.setBlockPath({u"model", u"block"});
        x.setPNID({u"pnid"});
        textEntry(x, "note", "text");
        std::unique_ptr<kiv::ObjectRef> metric = repo().createObject(strings::SignalMetric, false);
        metric->setPropertyInt32(strings::Signal, x.getID());
        metric->setPropertyStdString(strings::Name, "rms");
        std::unique_ptr<kiv::ObjectRef> observer = repo().createObject(strings::SignalObservers, false);
        observer->setPropertyObject(strings::SignalID, *x.getImplObjectRef());
        repo().createObject(strings::ObserverParams, false)->setPropertyObject(strings::SignalObserverID, *observer);
        x.setSharedMemoryWriters({{u"writer/a"}});
        repo()
            .createObject(strings::StringValueMapping, false)
            ->setPropertyObject(strings::Signal, *x.getImplObjectRef());
    }
    // IDs and counts are taken before the removal, while the rows can still be asked. pathRows
    // includes the rows of both signals, so half of it must be left.
    const int id = s->getID();
    const int sourceID = s->getSignalSourceID();
    const std::size_t pathRows = idsOfClass(strings::BlockPath).size();
    const std::size_t allObservers = idsOfClass(strings::SignalObservers).size();
    // The totals are set by hand: 12000 for the run less 5000 for the signal leaves 7000, whatever
    // the real chunks hold.
    s->getImplObjectRef()->setPropertyInt64(strings::TotalNumBytesWritten, 5000);
    repo().findObject(run_->getID(), strings::DataSet)->setPropertyInt64(strings::TotalNumBytesWritten, 12000);

    s->remove();

    EXPECT_FALSE(exists(id));
    EXPECT_FALSE(exists(first->getObjectID(), strings::Chunk));
    EXPECT_FALSE(exists(second->getObjectID(), strings::Chunk));
    EXPECT_EQ(idsOfClass(strings::Chunk), std::vector<int>({kept->getObjectID()}));
    EXPECT_EQ(idsOfClass(strings::TimeChunk).size(), 1u);
    EXPECT_EQ(idsOfClass(strings::DataChunk).size(), 1u);
    EXPECT_EQ(countWithInt(strings::TemporalMetaDataChunk, strings::Signal, id), 0u);
    EXPECT_FALSE(exists(sourceID, strings::SignalSource));
    EXPECT_EQ(idsOfClass(strings::BlockPath).size(), pathRows / 2);
    EXPECT_EQ(countWithInt(strings::MetaData, strings::FK_ParentID, id), 0u);
    EXPECT_EQ(countWithInt(strings::SignalMetric, strings::Signal, id), 0u);
    EXPECT_EQ(idsOfClass(strings::SignalObservers).size(), allObservers - 1);
    EXPECT_EQ(idsOfClass(strings::ObserverParams).size(), 1u);
    EXPECT_EQ(idsOfClass(strings::WriterBlockPath).size(), 1u);
    EXPECT_EQ(idsOfClass(strings::StringValueMapping).size(), 1u);
    EXPECT_EQ(runBytes(), 7000);
    EXPECT_EQ(notices(), std::vector<int>({id}));
    EXPECT_EQ(other->getBlockPath(), (std::vector<std::u16string>{u"model", u"block"}));
}

TEST_F(SignalRemoval, ListOfOneTellsTheHostAndListOfTwoDeletesAtTheCommitWithoutNotices) {
    std::vector<int> hooked;
    SignalPtr a, b;
    bool firstReadableAtSecondHook = false;
    const auto hook = [&](int id, bool withRun) {
        EXPECT_FALSE(withRun);
        hooked.push_back(id);
        // b is still null during the list of one, hence the test. In the list of two, finding a's
        // row from b's hook shows that a is not deleted before b's hook runs.
        if (b && id == b->getID()) firstReadableAtSecondHook = exists(a->getID());
    };
    SignalPtr only(new HookedSignal(repo(), hook));
    Signal::removeSignals(repo(), {only});
    EXPECT_EQ(notices(), std::vector<int>({only->getID()}));
    EXPECT_EQ(hooked, std::vector<int>({only->getID()}));
    EXPECT_FALSE(exists(only->getID()));

    host_.clearCalls();
    hooked.clear();
    // The hook refers to a and b themselves, so it sees the signals assigned here. The rows go
    // when the transaction around the list commits, so exists is asked only after it.
    a.reset(new HookedSignal(repo(), hook));
    b.reset(new HookedSignal(repo(), hook));
    inTransaction(repo(), [&] { Signal::removeSignals(repo(), {a, b}); });
    EXPECT_TRUE(firstReadableAtSecondHook);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(hooked, std::vector<int>({a->getID(), b->getID()}));
    EXPECT_FALSE(exists(a->getID()));
    EXPECT_FALSE(exists(b->getID()));
}

TEST_F(SignalRemoval, ListSkipsASignalAnEarlierOneTookWithIt) {
    std::vector<int> hooked;
    const auto hook = [&](int id, bool) { hooked.push_back(id); };
    SignalPtr node(new HookedSignal(repo(), hook));
    inRun(node)->setDimensions(std::vector<int>{1});
    SignalPtr leaf = dimensioned(node);
    // The node's bytes must leave the run once: 1000 - 100 = 900, where a second subtraction would
    // give 800. Only the node has a hook, and it must not run, since the node goes as an emptied
    // parent before its own turn.
    node->getImplObjectRef()->setPropertyInt64(strings::TotalNumBytesWritten, 100);
    repo().findObject(run_->getID(), strings::DataSet)->setPropertyInt64(strings::TotalNumBytesWritten, 1000);

    // The leaf's removal takes its emptied node; the node's own turn finds it gone.
    inTransaction(repo(), [&] { Signal::removeSignals(repo(), {leaf, node}); });

    EXPECT_FALSE(exists(node->getID()));
    EXPECT_TRUE(hooked.empty());
    EXPECT_EQ(runBytes(), 900);
}

// ---- The hierarchy around a removed signal ----

struct ParentCase {
    const char* name;
    bool asList;        // removed in a list of two, through the bulk deletion
    bool nodeHasOther;  // the node keeps another child
    bool topHasOther;   // the top signal keeps another child
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of ParentCase.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class SignalRemovalParents : public SignalRemoval, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(SignalRemovalParents, EmptiedParentsGoUpwardsUntilOneKeepsAChild) {
    const ParentCase& c = GetParam();
    // A chain of top, node and leaf, with extra children as the case asks. unrelated has no part
    // in the chain; it makes the list two long, which selects the bulk deletion.
    SignalPtr top = dimensioned(nullptr);
    SignalPtr node = dimensioned(top);
    SignalPtr leaf = dimensioned(node);
    SignalPtr nodeOther = c.nodeHasOther ? dimensioned(node) : SignalPtr();
    SignalPtr topOther = c.topHasOther ? dimensioned(top) : SignalPtr();
    SignalPtr unrelated = dimensioned(nullptr);

    if (c.asList) {
        inTransaction(repo(), [&] { Signal::removeSignals(repo(), {leaf, unrelated}); });
    } else {
        leaf->remove();
    }

    // The climb stops at the first parent that still has a child. With "top keeps a child", leaf
    // and node go and top stays; with "node keeps a child", top is never reached.
    const bool nodeGoes = !c.nodeHasOther;
    EXPECT_FALSE(exists(leaf->getID()));
    EXPECT_EQ(exists(node->getID()), !nodeGoes);
    EXPECT_EQ(exists(top->getID()), !(nodeGoes && !c.topHasOther));
    if (!c.asList) {
        std::vector<int> expected = {leaf->getID()};
        if (nodeGoes) expected.push_back(node->getID());
        if (nodeGoes && !c.topHasOther) expected.push_back(top->getID());
        EXPECT_EQ(notices(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalRemovalParents,
                         ::testing::Values(ParentCase{"single, only leaves", false, false, false},
                                           ParentCase{"single, top keeps a child", false, false, true},
                                           ParentCase{"single, node keeps a child", false, true, false},
                                           ParentCase{"list, only leaves", true, false, false},
                                           ParentCase{"list, top keeps a child", true, false, true},
                                           ParentCase{"list, node keeps a child", true, true, false}));

TEST_F(SignalRemoval, ComparisonSignalTakesItsChildrenAndLoggedOneKeepsThem) {
    for (const Signal::SourceType type : {Signal::comparison, Signal::logged}) {
        SignalPtr parent = inRun(make());
        // The source type alone differs between the two passes. A comparison signal takes its
        // children; a logged one leaves them in place, although their parent is gone.
        setInt(*parent, strings::SourceType, type);
        SignalPtr first = dimensioned(parent);
        SignalPtr second = dimensioned(parent);
        parent->setHasChildren(true);
        host_.clearCalls();

        parent->remove();

        const bool taken = type == Signal::comparison;
        EXPECT_FALSE(exists(parent->getID())) << type;
        EXPECT_EQ(exists(first->getID()), !taken) << type;
        EXPECT_EQ(exists(second->getID()), !taken) << type;
        // The children go last to first, and the parent is not taken twice.
        EXPECT_EQ(notices(), taken ? std::vector<int>({parent->getID(), second->getID(), first->getID()})
                                   : std::vector<int>({parent->getID()}))
            << type;
    }
}

TEST_F(SignalRemoval, RealPartOfCompositeComplexTakesItsImaginaryPartContainerAndEmptiedBusNodeOnce) {
    // The chain is bus, whole, then the two parts. Removing the real part takes the imaginary one,
    // which empties whole, and that in turn empties bus. The dimensions set on each of them are
    // what allows the climb. Four notices, one per signal, also show that the imaginary part does
    // not lead back to the real one.
    SignalPtr bus = dimensioned(nullptr);
    ComplexScalar c = complexBelow(bus);
    for (SignalPtr* s : {&c.whole, &c.real, &c.imag}) {
        inRun(*s);
        (*s)->setDimensions(std::vector<int>{1});
    }
    c.whole->setHasChildren(true);
    SignalPtr kept = dimensioned(nullptr);

    c.real->remove();

    for (SignalPtr* s : {&bus, &c.whole, &c.real, &c.imag}) EXPECT_FALSE(exists((*s)->getID()));
    EXPECT_TRUE(exists(kept->getID()));
    EXPECT_EQ(notices(), std::vector<int>({c.real->getID(), c.imag->getID(), c.whole->getID(), bus->getID()}));
}

TEST_F(SignalRemoval, PlottedComparisonRecordGoesOnlyWithItsSignal) {
    SignalPtr plotted = inRun(make());
    SignalPtr other = inRun(make());
    std::unique_ptr<kiv::ObjectRef> record = repo().createObject(strings::PlottedComparisonSignal, false);
    record->setPropertyInt64(strings::InstanceID, kInstance);
    // The record names its signal by this key, so the removal of other must leave it and the
    // removal of plotted must find it.
    record->setPropertyInt32(strings::FK_SignalID, plotted->getID());
    const int recordID = record->getObjectID();

    other->remove();
    EXPECT_TRUE(exists(recordID, strings::PlottedComparisonSignal));
    plotted->remove();
    EXPECT_FALSE(exists(recordID, strings::PlottedComparisonSignal));
}

TEST_F(SignalRemoval, HolderRemovedAfterItsReaderInAListDeletesItsChunksInsteadOfHandingThemOver) {
    SignalPtr holder = inRun(make());
    SignalPtr reader = inRun(make());
    doubles(*holder, 1, {0, 1});
    // The holder names itself as the owner of its data, and the reader names the holder. In a
    // list, the reader's row may still be found when the holder's turn comes, because rows go at
    // the commit; giving it the chunks would leave them behind with no signal. So all three chunk
    // classes have to end empty.
    setInt(*holder, strings::IdOfSignalWhoHasMyData, holder->getID());
    setInt(*reader, strings::IdOfSignalWhoHasMyData, holder->getID());

    inTransaction(repo(), [&] { Signal::removeSignals(repo(), {reader, holder}); });

    EXPECT_FALSE(exists(holder->getID()));
    EXPECT_FALSE(exists(reader->getID()));
    EXPECT_TRUE(idsOfClass(strings::Chunk).empty());
    EXPECT_TRUE(idsOfClass(strings::TimeChunk).empty());
    EXPECT_TRUE(idsOfClass(strings::DataChunk).empty());
}

// ---- Companion signals ----

TEST_F(SignalRemoval, ResampledCompanionGoesOnlyWhenItExists) {
    SignalPtr s = inRun(make());
    // -1 means no companion, and nothing happens. An ID whose signal has already been removed is
    // left as it is. Only a companion that exists is removed; the reference then returns to -1 and
    // the host is told of the companion alone.
    s->setTmResampledSigID(-1);
    s->removeOxResampledSignal();
    EXPECT_EQ(s->getTmResampledSigID(), -1);

    SignalPtr deleted = make();
    const int deletedID = deleted->getID();
    deleted->remove();
    s->setTmResampledSigID(deletedID);
    s->removeOxResampledSignal();
    EXPECT_EQ(s->getTmResampledSigID(), deletedID);

    SignalPtr companion = inRun(make());
    s->setTmResampledSigID(companion->getID());
    host_.clearCalls();
    s->removeOxResampledSignal();
    EXPECT_FALSE(exists(companion->getID()));
    EXPECT_EQ(s->getTmResampledSigID(), -1);
    EXPECT_EQ(notices(), std::vector<int>({companion->getID()}));
}

TEST_F(SignalRemoval, DomainEntriesRemoveTheirNumericMembersInNameOrderAndStayAsTheyWere) {
    SignalPtr s = inRun(make());
    SignalPtr a = inRun(make());
    SignalPtr b = inRun(make());
    SignalPtr c = make();  // without a run
    SignalPtr untouched = make();
    // Member b is written before a, yet a is removed first: within an entry the order is that of
    // the names, and the spectrogram entry is handled before the persistence entry.
    const std::string spectrogram =
        "{\"b\": " + std::to_string(b->getID()) + ", \"a\": " + std::to_string(a->getID()) + "}";
    // A malformed entry is passed over; the valid members of the others still go.
    const std::string persistence = "{\"x\": \"text\", \"y\": " + std::to_string(c->getID()) + "}";
    textEntry(*s, "OxSpectrogramSigID", spectrogram);
    textEntry(*s, "OxPersistenceSigID", persistence);
    // An array is not the expected object of named IDs, so its signal is not taken, even though
    // the ID is a real one.
    textEntry(*s, "OxScalogramSigID", "[" + std::to_string(untouched->getID()) + "]");

    s->removeOxDomainSignals();

    EXPECT_EQ(notices(), std::vector<int>({a->getID(), b->getID(), c->getID()}));
    EXPECT_TRUE(exists(untouched->getID()));
    EXPECT_EQ(entryOf(*s, "OxSpectrogramSigID")->getPropertyStdString(strings::StringValue), spectrogram);

    host_.clearCalls();
    SignalPtr empty = make();
    textEntry(*empty, "OxSpectrogramSigID", "{}");
    empty->removeOxDomainSignals();
    EXPECT_TRUE(notices().empty());
}

TEST_F(SignalRemoval, BackupsGoAndTheirEntryIsEmptiedAndCompanionsNamingEachOtherGoOnce) {
    SignalPtr s = inRun(make());
    SignalPtr first = make();
    SignalPtr second = inRun(make());
    idsEntry(*s, "OxPreprocessBackupIDs", {first->getID(), second->getID()});
    // Each names the other: the walk must not come back to a signal it is removing.
    second->setTmResampledSigID(s->getID());

    s->remove();

    EXPECT_FALSE(exists(s->getID()));
    EXPECT_FALSE(exists(first->getID()));
    EXPECT_FALSE(exists(second->getID()));
    // s is reported first, then its backups in stored order. second leads back to s, but s is not
    // reported again.
    EXPECT_EQ(notices(), std::vector<int>({s->getID(), first->getID(), second->getID()}));

    SignalPtr t = make();
    SignalPtr backup = make();
    idsEntry(*t, "OxPreprocessBackupIDs", {backup->getID()});
    // Called by itself, this removes the backup and keeps t, whose entry remains with an empty
    // blob.
    t->removeOxSignals();
    std::vector<char> blob;
    entryOf(*t, "OxPreprocessBackupIDs")->getPropertyBlob(strings::BlobValue, blob);
    EXPECT_TRUE(blob.empty());
    EXPECT_FALSE(exists(backup->getID()));
}

TEST_F(SignalRemoval, ResetClearsTheReferencesAndDeletesNothing) {
    SignalPtr s = inRun(make());
    SignalPtr companion = make();
    s->setTmResampledSigID(companion->getID());
    s->setTmResampledSigParentID(companion->getID());
    textEntry(*s, "OxPersistenceSigID", "{\"a\": " + std::to_string(companion->getID()) + "}");
    idsEntry(*s, "OxPreprocessBackupIDs", {companion->getID()});
    const std::size_t signals = idsOfClass(strings::Signal).size();

    s->resetOxSignals();

    EXPECT_EQ(idsOfClass(strings::Signal).size(), signals);
    EXPECT_EQ(s->getTmResampledSigID(), -1);
    EXPECT_EQ(s->getTmResampledSigParentID(), -1);
    // Only the persistence entry was written above. After the reset all three exist and hold an
    // empty object, so the reset also creates entries that were not there.
    for (const char* name : {"OxSpectrogramSigID", "OxPersistenceSigID", "OxScalogramSigID"}) {
        std::unique_ptr<kiv::ObjectRef> e = entryOf(*s, name);
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->getPropertyStdString(strings::StringValue), "{}") << name;
    }
    std::vector<char> blob;
    entryOf(*s, "OxPreprocessBackupIDs")->getPropertyBlob(strings::BlobValue, blob);
    EXPECT_TRUE(blob.empty());
    EXPECT_TRUE(notices().empty());
}

// ---- Orphans ----

TEST_F(SignalRemoval, OrphanSweepTakesThisInstancesSignalsWithoutARun) {
    // Four cases: no run at all, a run ID meant to name nothing, a real run, and no run but
    // another InstanceID. Only the first two go. The single chunk belongs to noRun, so the empty
    // chunk list shows that the sweep takes samples too. The sweep sends no notices.
    SignalPtr noRun = make();
    SignalPtr goneRun = make();
    setInt(*goneRun, strings::FK_SetID, 999999);
    SignalPtr withRun = inRun(make());
    SignalPtr foreign = make();
    foreign->getImplObjectRef()->setPropertyInt64(strings::InstanceID, kInstance + 1);
    doubles(*noRun, 1, {0, 1});

    Signal::removeOrphanedSignals(repo());

    EXPECT_FALSE(exists(noRun->getID()));
    EXPECT_FALSE(exists(goneRun->getID()));
    EXPECT_TRUE(exists(withRun->getID()));
    EXPECT_TRUE(exists(foreign->getID()));
    EXPECT_TRUE(idsOfClass(strings::Chunk).empty());
    EXPECT_TRUE(notices().empty());
}

// ---- New dimensions for a matrix ----

TEST_F(SignalRemoval, NewDimensionsReplaceTheLeavesAndKeepTheMatrixAndItsSource) {
    SignalPtr matrix = inRun(make());
    matrix->setDimensions(std::vector<int>{2, 2});
    matrix->createSignalSource();
    matrix->setBlockPath({u"model", u"matrix"});
    const int sourceID = matrix->getSignalSourceID();
    kiv::SignalCreationUtil::ResultTuples created;
    inTransaction(repo(), [&] { kiv::SignalCreationUtil::reExpandMatrixSignal(repo(), matrix->getID(), created); });
    ASSERT_FALSE(created.empty());
    // The second element of the last tuple lists the four leaves of the 2 x 2 matrix; the indexing
    // below relies on the size check.
    const std::vector<std::int64_t> oldLeaves = std::get<1>(created.back());
    ASSERT_EQ(oldLeaves.size(), 4u);
    // The first leaf holds the old composite samples the others, and the
    // matrix, read: they must not pass to the matrix, which stays.
    SignalPtr holder(Signal::getSignalFromID(repo(), static_cast<int>(oldLeaves[0])));
    doubles(*holder, 1, {0, 1});
    setInt(*matrix, strings::IdOfSignalWhoHasMyData, static_cast<int>(oldLeaves[0]));
    for (const std::int64_t id : oldLeaves) {
        repo()
            .findObject(static_cast<int>(id), strings::Signal)
            ->setPropertyInt32(strings::IdOfSignalWhoHasMyData, static_cast<int>(oldLeaves[0]));
    }

    std::vector<std::tuple<long, std::vector<long>, kiv::ContainerType>> out;
    // Extents go from {2, 2} to {3}, so four leaves are replaced by three. out receives a single
    // tuple for the matrix: its ID, the new child IDs and the container type.
    matrix->changeDimensionsAndReExpand({3}, out);

    for (const std::int64_t id : oldLeaves) EXPECT_FALSE(exists(static_cast<int>(id))) << id;
    EXPECT_TRUE(exists(matrix->getID()));
    EXPECT_TRUE(exists(sourceID, strings::SignalSource));
    EXPECT_EQ(matrix->getBlockPath(), (std::vector<std::u16string>{u"model", u"matrix"}));
    EXPECT_TRUE(idsOfClass(strings::Chunk).empty());
    EXPECT_EQ(matrix->getDimensions(), (std::vector<std::uint64_t>{3}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<0>(out[0]), matrix->getID());
    EXPECT_EQ(std::get<2>(out[0]), kiv::ContainerType::Matrix);
    Refs children;
    matrix->getChildren(children);
    const std::vector<int> childIDs = idsOf(children);
    // The child IDs are int and the tuple holds long, hence the copy into a new vector. The
    // comparison also fixes the order of the children.
    EXPECT_EQ(std::vector<long>(childIDs.begin(), childIDs.end()), std::get<1>(out[0]));
    EXPECT_EQ(childIDs.size(), 3u);
    EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace kivtest
