/*
 * Checks how a signal's display name is built by comparing the single-signal query getName with
 * the batch getSignalNames over the same stored rows. The fixture creates a run before a test body
 * starts, and its helpers attach signals to that run by writing its id into FK_SetID. One table
 * holds the cases where the two rules agree and those where they differ. The other tests cover the
 * parts of a complex value, which ids the batch lists, handles that remember a name once built,
 * and parent links that form a loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

// Signals of one shown run of this instance, named by the two name rules:
// the query object (getName) and the batch (getSignalNames).
class SignalNames : public SignalTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, and the run must exist before a helper below reads its
        // id.
        SignalTest::SetUp();
        run = newRun();
    }

    // Attaches the signal by writing the run's id to FK_SetID and returns the same pointer, so
    // creation and attachment chain in one expression, as in inRun(make()).
    SignalPtr inRun(const SignalPtr& s) {
        setInt(*s, strings::FK_SetID, run->getID());
        return s;
    }
    SignalPtr named(const std::u16string& name) {
        SignalPtr s = inRun(make());
        s->setName(name);
        return s;
    }
    SignalPtr namedChildOf(const SignalPtr& parent, const std::u16string& name) {
        SignalPtr s = inRun(childOf(parent));
        s->setName(name);
        return s;
    }

    // Both maps are keyed by signal id. A missing key means the batch listed nothing, which
    // differs from an entry with an empty name, so tests look with find or count where absence
    // matters; operator[] would insert an entry.
    struct Batch {
        std::unordered_map<int, std::u16string> names;
        std::unordered_map<int, bool> leafBus;
    };
    // Starts from empty maps, so what they hold afterwards comes from this one call.
    Batch batch(const std::vector<int>& ids) {
        Batch b;
        kiv::Signal::getSignalNames(ids, repo(), b.names, &b.leafBus);
        return b;
    }

    std::unique_ptr<kiv::Set> run;
};

// kNoEntry: the batch lists nothing for the signal.
const std::u16string kNoEntry = u"<no entry>";

// The signal is built by a function rather than stored, so it is created when the loop reaches its
// case. The two expected names are separate because the rules differ for parents and for collapsed
// channels.
struct NameCase {
    const char* what;
    std::function<boost::shared_ptr<kiv::Signal>()> build;
    std::u16string shown;   // the query object's name
    std::u16string listed;  // the batch's name, or kNoEntry
};

TEST_F(SignalNames, BothRulesNameTheCasesOfTheTable) {
    // The expected name takes the last segment of the last path entry and adds the port only when
    // it is not 0: "top/sub/Gain" gives "Gain:2" for port 2 and plain "Gain" for port 0.
    auto withPath = [&](std::u16string name, std::u16string path, int port) {
        SignalPtr s = named(name);
        s->setBlockPath({u"top", path});
        s->setPortIndex(port);
        return s;
    };
    // Returns the parent, not the leaf. Having a child is what keeps it out of the batch, while
    // its TmMode decides whether getName cuts the name after the last dot: "top.bus.sig" becomes
    // "sig" for "none" and stays whole for "samples".
    auto busParent = [&](const std::u16string& tmMode) {
        SignalPtr bus = named(u"top.bus.sig");
        namedChildOf(bus, u"leaf");
        bus->setTmMode(tmMode);
        return bus;
    };
    // The channel {1, 2} should appear as "(1,2)" after the name unless a flag suppresses it.
    // IsForEach 1 drops it from both names, LazyExpand 1 only from the one getName gives.
    auto channelLeaf = [&](std::int32_t forEach, std::int32_t lazy) {
        SignalPtr leaf = named(u"m");
        leaf->setChannel({1, 2});
        setInt(*leaf, strings::IsForEach, forEach);
        setInt(*leaf, strings::LazyExpand, lazy);
        return leaf;
    };
    const std::vector<NameCase> cases = {
        {"plain name", [&] { return named(u"x"); }, u"x", u"x"},
        {"leaf-bus name wins",
         [&] {
             // The path is a local of the lambda and is gone before the name is read, so outside a
             // bulk update the setter has to use the pointed-to text during the call.
             SignalPtr s = named(u"x");
             const std::u16string bus = u"a.b";
             s->setLeafBusSignal(&bus);
             return s;
         },
         u"a.b", u"a.b"},
        {"bus parent with TmMode none", [&] { return busParent(u"none"); }, u"sig", kNoEntry},
        {"bus parent with another TmMode", [&] { return busParent(u"samples"); }, u"top.bus.sig",
         kNoEntry},
        {"block and port", [&] { return withPath(u"", u"top/sub/Gain", 2); }, u"Gain:2", u"Gain:2"},
        {"block without port", [&] { return withPath(u"", u"top/sub/Gain", 0); }, u"Gain", u"Gain"},
        {"escaped slash in the block", [&] { return withPath(u"", u"top/a//b", 0); }, u"a//b",
         u"a//b"},
        {"for-each iteration",
         [&] {
             // Block, port and stored name are joined without a separator: "Out", ":1" and "y"
             // give "Out:1y".
             SignalPtr s = withPath(u"y", u"m/ForEach/Out", 1);
             setInt(*s, strings::IsForEach, 2);
             return s;
         },
         u"Out:1y", u"Out:1y"},
        {"matrix channel", [&] { return channelLeaf(0, 0); }, u"m(1,2)", u"m(1,2)"},
        {"for-each parent shows no channel", [&] { return channelLeaf(1, 0); }, u"m", u"m"},
        {"collapsed: only the batch shows the channel", [&] { return channelLeaf(0, 1); }, u"m",
         u"m(1,2)"},
        {"no source row", [&] { return inRun(make()); }, u"", u""},
        {"comparison type keeps the stored name",
         [&] {
             // The same stored name and leaf-bus path as in the case where the path wins;
             // SourceType alone turns the result from "a.b" back to "x".
             SignalPtr s = named(u"x");
             const std::u16string bus = u"a.b";
             s->setLeafBusSignal(&bus);
             setInt(*s, strings::SourceType, kiv::Signal::difference);
             return s;
         },
         u"x", u"x"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        SignalPtr s = c.build();
        EXPECT_EQ(s->getName(), c.shown);
        Batch b = batch({s->getID()});
        auto found = b.names.find(s->getID());
        // The lookup uses find so that an absent id becomes kNoEntry. An empty string could not
        // stand for absence, because the signal without a source row is listed with exactly that
        // name.
        EXPECT_EQ(found == b.names.end() ? kNoEntry : found->second, c.listed);
    }
}

// The parts build their name from the parent's, so the parent is given a dotted name to show where
// its prefix is kept ("top.p") and where it is cut ("p").
TEST_F(SignalNames, ComplexPartsTakeTheirParentsShownName) {
    const ComplexScalar c = complexBelow(SignalPtr());
    for (const SignalPtr& s : {c.whole, c.real, c.imag}) inRun(s);
    c.whole->setName(u"top.p");
    c.real->setName(u"re.x");
    c.imag->setName(u"im");
    // A kiv run lists a composite complex value once: without the
    // designation its real part keeps its own name.
    EXPECT_EQ(c.real->getName(), u"re.x");
    // The designation replaces what follows the last dot of the part's own name: "re.x" keeps
    // "re." and gets "real(top.p)". The imaginary part's "im" has no dot, so all of it is
    // replaced.
    EXPECT_EQ(c.real->getNameWithComplexDesignation(), u"re.real(top.p)");
    EXPECT_EQ(c.imag->getName(), u"imag(top.p)");
    // The batch strips the parent's prefix whatever its TmMode.
    Batch b = batch({c.whole->getID(), c.real->getID(), c.imag->getID()});
    // The whole value is a parent, so it gets no entry although its id was requested.
    EXPECT_EQ(b.names.count(c.whole->getID()), 0u);
    EXPECT_EQ(b.names[c.real->getID()], u"re.real(p)");
    EXPECT_EQ(b.names[c.imag->getID()], u"imag(p)");
}

// Sends a mixed list of ids to the batch: a plain signal, one with a leaf-bus path, one from a
// second run and one without a source row. The signal named "z" is left out of the list on
// purpose.
TEST_F(SignalNames, BatchListsOnlyRequestedSignalsOfShownRunsWithTheirLeafBusFlag) {
    SignalPtr plain = named(u"x");
    SignalPtr bus = named(u"y");
    const std::u16string path = u"a.b";
    bus->setLeafBusSignal(&path);
    SignalPtr other = named(u"z");
    std::unique_ptr<kiv::Set> hidden = newRun();
    SignalPtr unseen = make();
    unseen->setName(u"w");
    setInt(*unseen, strings::FK_SetID, hidden->getID());
    repo().findObject(hidden->getID(), strings::DataSet)->setPropertyInt32(strings::Visible, 1);
    SignalPtr sourceless = inRun(make());

    Batch b;
    // An entry already in the caller's map must survive, which shows that the batch adds to the
    // map instead of clearing it. The size of 4 below is this entry plus the plain, bus and
    // sourceless signals.
    b.names[other->getID()] = u"kept";
    kiv::Signal::getSignalNames({plain->getID(), bus->getID(), unseen->getID(), sourceless->getID()}, repo(), b.names,
                                &b.leafBus);
    EXPECT_EQ(b.names.size(), 4u);
    EXPECT_EQ(b.names[other->getID()], u"kept");
    EXPECT_EQ(b.names.count(unseen->getID()), 0u);
    EXPECT_FALSE(b.leafBus[plain->getID()]);
    EXPECT_TRUE(b.leafBus[bus->getID()]);
    EXPECT_EQ(b.names[sourceless->getID()], u"");
    // at throws for a missing key, so this also requires that the flag was written for a signal
    // whose name is empty.
    EXPECT_FALSE(b.leafBus.at(sourceless->getID()));
}

// A handle caches by signal id: the rename to "after" is not seen through the first handle, but a
// new one reads it. Once ended, a handle answers with an empty name, as does a live handle asked
// for an unknown id.
TEST_F(SignalNames, AHandleKeepsTheNameItFirstBuilt) {
    SignalPtr s = named(u"before");
    const long handle = kiv::Signal::nameQueryStart(repo());
    EXPECT_EQ(kiv::Signal::nameQuery(handle, s->getID()), u"before");
    s->setName(u"after");
    EXPECT_EQ(kiv::Signal::nameQuery(handle, s->getID()), u"before");
    kiv::Signal::nameQueryEnd(handle);
    EXPECT_EQ(kiv::Signal::nameQuery(handle, s->getID()), u"");
    const long next = kiv::Signal::nameQueryStart(repo());
    EXPECT_EQ(kiv::Signal::nameQuery(next, s->getID()), u"after");
    EXPECT_EQ(kiv::Signal::nameQuery(next, 987654), u"");
    kiv::Signal::nameQueryEnd(next);
    kiv::Signal::nameQueryEnd(123);  // never returned: nothing happens
}

// The two signals are each other's parent, so a walk up the links that did not notice the loop
// would never return. Both must come back with their stored names.
TEST_F(SignalNames, AParentLinkCycleEndsTheWalk) {
    SignalPtr a = named(u"a");
    SignalPtr b = named(u"b.c");
    setInt(*a, strings::FK_Parent, b->getID());
    setInt(*b, strings::FK_Parent, a->getID());
    setInt(*b, strings::HasChildren, 1);
    EXPECT_EQ(a->getName(), u"a");
    EXPECT_EQ(b->getName(), u"b.c");
}

}  // namespace
}  // namespace kivtest
