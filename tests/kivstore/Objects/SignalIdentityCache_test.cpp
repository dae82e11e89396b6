/*
 * Checks the pair of identity maps that getAlignedCacheMap builds for two runs, and how
 * findMatchingSignal uses them to find the counterpart in run a of a signal in run b. A test first
 * writes its signals, then calls pair() for a snapshot, and then either reads records by signal id
 * or asks matchOf() for the matched id. That order matters: a signal written after pair() has no
 * record in that snapshot, so a test that adds signals has to take a new pair.
 */
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TwoRunsFixture.hpp"
#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/Objects/AlignCacheMap.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using Texts = std::vector<std::u16string>;
using SignalPtr = boost::shared_ptr<Signal>;
using RunPtr = std::unique_ptr<kiv::Set>;

// Two runs of the calling thread's main repository, where the pair of
// identity maps is read: run a is searched, run b's signals are aligned.
class SignalIdentityCache : public TwoRunsTest {
protected:
    // An empty block path or name is left unwritten rather than stored as empty, so a test can
    // build signals that lack the field altogether. The port is written in each case, so signals
    // made here share port 1 unless told otherwise.
    SignalPtr logged(const RunPtr& run, const Texts& blockPath, const std::u16string& name, int port = 1) {
        SignalPtr s = in(run);
        if (!blockPath.empty()) s->setBlockPath(blockPath);
        if (!name.empty()) s->setName(name);
        s->setPortIndex(port);
        return s;
    }
    // A leaf of parent sharing its source row, as matrix leaves do.
    SignalPtr leafOf(const RunPtr& run, const SignalPtr& parent, const std::vector<std::uint64_t>& channel) {
        // The leaf gets no path, name or port of its own. RecordsCarryTheIdentityOfTheirRows
        // relies on this: the values it expects in the leaf's record were set on the parent only.
        SignalPtr leaf = in(run, parent);
        leaf->setSignalSourceID(parent->getSignalSourceID());
        leaf->setChannel(channel);
        return leaf;
    }

    // The first map holds the records of run a and the second those of run b, each keyed by signal
    // id. The ids are read from the members at call time, so a test that replaces a or b must do
    // so before calling this.
    std::unique_ptr<kiv::AlignCacheMap> pair() { return kiv::Set::getAlignedCacheMap(a->getID(), b->getID()); }

    // The id of x's match in run a through the pair; 0 for none.
    int matchOf(const SignalPtr& x, kiv::AlignCacheMap& cache, bool blockPathAndPNIDOnly = false) {
        // The search goes one way, from a signal of run b into run a, so x should come from b.
        // With the last flag set, a match by name or by data source no longer counts.
        SignalPtr match = x->findMatchingSignal(a->getID(), false, cache, blockPathAndPNIDOnly);
        return match ? match->getID() : 0;
    }

};

// Empty maps alone don't tell an empty run from a run that could not be read, so the test checks
// filled in both situations.
TEST_F(SignalIdentityCache, EmptyRunGivesEmptyMapAndARefusedRunIsNotFilled) {
    std::unique_ptr<kiv::AlignCacheMap> empty = pair();
    EXPECT_TRUE(empty->filled);
    EXPECT_TRUE(empty->first.empty());
    EXPECT_TRUE(empty->second.empty());

    // Run b now has one record and run a still has none, so the lookup has a record to start from
    // and nothing to find.
    SignalPtr x = logged(b, {u"m"}, u"x");
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    EXPECT_EQ(cache->second.size(), 1u);
    EXPECT_EQ(matchOf(x, *cache), 0);

    // No run has this id, so the pair comes back with filled false instead of raising an error.
    std::unique_ptr<kiv::AlignCacheMap> missing = kiv::Set::getAlignedCacheMap(a->getID(), 999999);
    EXPECT_FALSE(missing->filled);
    EXPECT_TRUE(missing->second.empty());
}

TEST_F(SignalIdentityCache, RecordsCarryTheIdentityOfTheirRows) {
    // The path, name, port, PNID path and hierarchy reference are set on the parent, the remaining
    // fields below on the leaf, so the record shows which values come through the shared source
    // row.
    SignalPtr bus = logged(a, {u"top", u"sub/Gain"}, u"top.bus", 2);
    bus->setChannel({2});
    bus->setPNID({u"p1", u"p2"});
    bus->setHierarchyReference(u"ref");
    SignalPtr leaf = leafOf(a, bus, {1, 3});
    const std::u16string leafBus = u"bus.x";
    leaf->setLeafBusSignal(&leafBus);
    leaf->setDataSource(u"src");
    const std::string domain = "sim";
    leaf->setDomainType(&domain);
    const std::u16string subPath = u"inner";
    leaf->setBlockSubPath(&subPath);
    leaf->setIsImagPartOfComplex(true);

    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    // Stops here if the record is absent, since the at() call on the next line would throw.
    ASSERT_EQ(cache->first.count(leaf->getID()), 1u);
    const kiv::SignalIdentityRecord& r = cache->first.at(leaf->getID());
    EXPECT_EQ(r.parentID, bus->getID());
    EXPECT_EQ(r.runID, a->getID());
    EXPECT_EQ(r.signalSourceID, bus->getSignalSourceID());
    EXPECT_EQ(r.channel, (std::vector<std::uint64_t>{1, 3}));
    // The leaf's own channel comes first and the parent's is appended: {1, 3} followed by {2}.
    EXPECT_EQ(r.channelWithParent, (std::vector<std::uint64_t>{1, 3, 2}));
    EXPECT_EQ(r.blockPath, (Texts{u"top", u"sub/Gain"}));
    EXPECT_EQ(r.pnidPath, (Texts{u"p1", u"p2"}));
    EXPECT_EQ(r.name, u"top.bus");
    EXPECT_EQ(r.hierarchyReference, u"ref");
    EXPECT_EQ(r.portIndex, 2);
    EXPECT_EQ(r.leafBusSignal, leafBus);
    EXPECT_EQ(r.dataSource, u"src");
    EXPECT_EQ(r.domainType, "sim");
    EXPECT_EQ(r.blockSubPath, subPath);
    EXPECT_TRUE(r.isImagPart);
    EXPECT_FALSE(r.hasChildren);
    // The parent's record differs in two ways: it has children, and with no parent above it its
    // combined channel is just its own {2}.
    EXPECT_TRUE(cache->first.at(bus->getID()).hasChildren);
    EXPECT_EQ(cache->first.at(bus->getID()).channelWithParent, (std::vector<std::uint64_t>{2}));
}

// One row of the display name table. The build function runs only when the loop reaches its case,
// so the signals of later cases don't exist yet.
struct NameCase {
    const char* what;
    // Builds the signal in the run; returns the one whose name is read.
    std::function<SignalPtr()> build;
    std::u16string shown;
};

TEST_F(SignalIdentityCache, DisplayNamesFollowTheCacheRule) {
    auto withType = [&](const SignalPtr& s, Signal::SourceType type) {
        s->setSourceType(&type);
        return s;
    };
    // The three for-each cases differ in kind and name only. An iteration shows block, port, name
    // and channel, "Out:1" + "y" + "(1,2)"; a for-each parent shows the bare "y"; a signal that is
    // not for-each shows "m(1,2)".
    auto forEach = [&](std::int32_t kind, const std::u16string& name) {
        SignalPtr s = logged(a, {u"m/ForEach/Out"}, name, 1);
        s->getImplObjectRef()->setPropertyInt32(strings::IsForEach, kind);
        s->setChannel({1, 2});
        return s;
    };
    // A complex parent "p.z" with its parts; part 0 real, part 1 imaginary.
    auto complexPart = [&](bool imaginary, std::int32_t partComplexity) {
        // The parent and its parts have different dotted names so that each piece of the result
        // shows its origin. In "q.real(z)" the "q" is the part's text before its dot and the "z"
        // is the parent's text after its dot.
        SignalPtr whole = logged(a, {u"top"}, u"p.z");
        whole->getImplObjectRef()->setPropertyInt32(strings::Complexity, 1);
        SignalPtr real = in(a, whole);
        SignalPtr imag = in(a, whole);
        imag->setIsImagPartOfComplex(true);
        for (const SignalPtr& part : {real, imag}) {
            // The part's own complexity decides for the real part: with 0 it is shown as
            // "q.real(z)", with 1 it keeps "q.w". The imaginary part is renamed even with 1.
            part->getImplObjectRef()->setPropertyInt32(strings::Complexity, partComplexity);
            part->setName(u"q.w");
        }
        return imaginary ? imag : real;
    };
    const std::vector<NameCase> cases = {
        {"top-level name with a dot", [&] { return logged(a, {u"top"}, u"a.b"); }, u"a.b"},
        {"bus parent keeps the text after its last dot",
         [&] {
             // The child made on the next line is what turns the signal into a parent. Its handle
             // is dropped at once, but its row stays in the run, so "top.bus.sig" is shortened to
             // "sig".
             SignalPtr bus = logged(a, {u"top"}, u"top.bus.sig");
             in(a, bus);
             return bus;
         },
         u"sig"},
        {"comparison parent keeps its name",
         [&] {
             // This signal has a child too, so only the source type keeps "top.bus" from being
             // shortened to "bus".
             SignalPtr bus = withType(logged(a, {u"top"}, u"top.bus"), Signal::comparison);
             in(a, bus);
             return bus;
         },
         u"top.bus"},
        {"comparison source type shows its name as stored",
         [&] {
             // The channel is set to show that it is left out: the result is "d.e" and not
             // "d.e(3)".
             SignalPtr s = withType(logged(a, {u"top"}, u"d.e"), Signal::difference);
             s->setChannel({3});
             return s;
         },
         u"d.e"},
        {"leaf bus name",
         [&] {
             // The leaf bus name replaces the signal's own name "n" and is shown whole, dot
             // included.
             SignalPtr s = logged(a, {u"top"}, u"n");
             const std::u16string bus = u"a.b";
             s->setLeafBusSignal(&bus);
             return s;
         },
         u"a.b"},
        {"no name: block and port", [&] { return logged(a, {u"top/sub/Gain"}, u"", 2); }, u"Gain:2"},
        {"no name, port 0: block", [&] { return logged(a, {u"top/sub/Gain"}, u"", 0); }, u"Gain"},
        {"for-each iteration", [&] { return forEach(Signal::FOR_EACH_ITERATION, u"y"); }, u"Out:1y(1,2)"},
        {"for-each parent has no channel text", [&] { return forEach(Signal::FOR_EACH_PARENT, u"y"); }, u"y"},
        {"channel", [&] { return forEach(Signal::NOT_FOR_EACH, u"m"); }, u"m(1,2)"},
        {"real part of a complex parent", [&] { return complexPart(false, 0); }, u"q.real(z)"},
        {"imaginary part of a complex parent", [&] { return complexPart(true, 1); }, u"q.imag(z)"},
        {"real part of a composite complex value keeps its own name", [&] { return complexPart(false, 1); }, u"q.w"},
    };
    // Signals pile up in run a from case to case, so each case takes a new pair and looks up its
    // own signal by id.
    for (const NameCase& c : cases) {
        const SignalPtr s = c.build();
        std::unique_ptr<kiv::AlignCacheMap> cache = pair();
        ASSERT_EQ(cache->first.count(s->getID()), 1u) << c.what;
        EXPECT_EQ(cache->first.at(s->getID()).displayName, c.shown) << c.what;
    }
}

// The real part has no channel of its own. Its name "w" is kept because its complexity is 1, and
// the parent's {2, 1} is added, giving "w(2,1)".
TEST_F(SignalIdentityCache, CompositeRealPartOfAComplexMatrixTakesTheMatrixChannel) {
    SignalPtr whole = logged(a, {u"top"}, u"z");
    whole->getImplObjectRef()->setPropertyInt32(strings::Complexity, 1);
    whole->setChannel({2, 1});
    SignalPtr real = in(a, whole);
    real->getImplObjectRef()->setPropertyInt32(strings::Complexity, 1);
    real->setName(u"w");
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    EXPECT_EQ(cache->first.at(real->getID()).displayName, u"w(2,1)");
}

// Each field in turn: the signals of a run share only the field named.
TEST_F(SignalIdentityCache, MatchesByEachFieldInTurnAndTheFlagKeepsOnlyPaths) {
    // The builder is called once for each run. Its flag tells the sides apart, so that a case can
    // give them different block paths and leave one field in common.
    struct Case {
        const char* what;
        std::function<SignalPtr(const RunPtr&, bool)> build;  // (run, searched side)
        bool pathsOnly;                                       // found with blockPathAndPNIDOnly
    };
    const std::vector<Case> cases = {
        {"block path",
         [&](const RunPtr& run, bool) {
             return logged(run, {u"m", u"g"}, u"");
         },
         true},
        {"PNID path",
         [&](const RunPtr& run, bool searched) {
             // The block paths differ, "m" against "n", and there is no name, so the match can
             // only come from the PNID path.
             SignalPtr s = logged(run, {searched ? u"m" : u"n"}, u"");
             s->setPNID({u"p"});
             return s;
         },
         true},
        {"name", [&](const RunPtr& run, bool searched) { return logged(run, {searched ? u"m" : u"n"}, u"x"); }, false},
        {"data source",
         [&](const RunPtr& run, bool) {
             SignalPtr s = in(run);
             s->setDataSource(u"file.csv");
             return s;
         },
         false},
    };
    for (const Case& c : cases) {
        // New runs for each case keep the signals of earlier cases from becoming candidates.
        a = std::make_unique<kiv::Set>(repo(), false);
        b = std::make_unique<kiv::Set>(repo(), false);
        const SignalPtr target = c.build(a, true);
        const SignalPtr x = c.build(b, false);
        std::unique_ptr<kiv::AlignCacheMap> cache = pair();
        EXPECT_EQ(matchOf(x, *cache), target->getID()) << c.what;
        EXPECT_EQ(matchOf(x, *cache, true), c.pathsOnly ? target->getID() : 0) << c.what;
    }
}

TEST_F(SignalIdentityCache, SignalsMadeAfterTheFillMatchNothing) {
    logged(a, {u"m"}, u"x");
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    // This signal equals the one in run a in path, name and port, so only its missing record can
    // prevent the match.
    SignalPtr later = logged(b, {u"m"}, u"x");
    EXPECT_EQ(matchOf(later, *cache), 0) << "no record of the aligned signal";

    // Now the other side is tested: x has a record in the new pair, and its twin in run a is
    // written after the snapshot.
    SignalPtr x = logged(b, {u"n"}, u"y");
    cache = pair();
    logged(a, {u"n"}, u"y");
    // Its row is found by the refreshed hashes; only the snapshot lacks it.
    a->setSignalHashesCached(false);
    EXPECT_EQ(matchOf(x, *cache), 0) << "a candidate row without a record is skipped";
}

TEST_F(SignalIdentityCache, BlockSubPathSeparatesTwinsAndTheHigherIdWinsOtherwise) {
    auto withSubPath = [&](const RunPtr& run, const std::u16string& subPath) {
        SignalPtr s = logged(run, {u"m"}, u"x");
        s->setBlockSubPath(&subPath);
        return s;
    };
    // All five signals share path, name and port. For x, "p" singles out first; for y, both second
    // and third carry "q", and the higher id decides for third.
    SignalPtr first = withSubPath(a, u"p");
    SignalPtr second = withSubPath(a, u"q");
    SignalPtr third = withSubPath(a, u"q");
    SignalPtr x = withSubPath(b, u"p");
    SignalPtr y = withSubPath(b, u"q");
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    EXPECT_EQ(matchOf(x, *cache), first->getID());
    EXPECT_EQ(matchOf(y, *cache), third->getID());
    // Guards the check above, which could not tell the two twins apart if their ids were equal.
    EXPECT_NE(second->getID(), third->getID());
}

TEST_F(SignalIdentityCache, HierarchyReferenceLetsTheDisplayNameDecide) {
    auto referenced = [&](const RunPtr& run, const std::u16string& name) {
        SignalPtr s = logged(run, {u"m"}, name);
        s->setHierarchyReference(u"h");
        return s;
    };
    // The "v" signal is made after this one, so the higher id would favour it. The match on "u"
    // therefore has to come from the name.
    SignalPtr u = referenced(a, u"u");
    referenced(a, u"v");
    SignalPtr x = referenced(b, u"u");
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    EXPECT_EQ(matchOf(x, *cache), u->getID());
}

TEST_F(SignalIdentityCache, MatrixLeavesMatchByChannelAndParentsAreNoCandidates) {
    SignalPtr matrix = logged(a, {u"m"}, u"x");
    // The leaves of one matrix share path and name, so the channel alone has to pair {1} with {1}
    // and {2} with {2}.
    std::vector<SignalPtr> leaves = {leafOf(a, matrix, {1}), leafOf(a, matrix, {2})};
    SignalPtr other = logged(b, {u"m"}, u"x");
    std::vector<SignalPtr> xs = {leafOf(b, other, {1}), leafOf(b, other, {2})};
    std::unique_ptr<kiv::AlignCacheMap> cache = pair();
    EXPECT_EQ(matchOf(xs[0], *cache), leaves[0]->getID());
    EXPECT_EQ(matchOf(xs[1], *cache), leaves[1]->getID());
    // The matrix in run a has the same path and name as this signal, yet it has children and is
    // passed over.
    EXPECT_EQ(matchOf(other, *cache), 0);
}

}  // namespace
}  // namespace kivtest
