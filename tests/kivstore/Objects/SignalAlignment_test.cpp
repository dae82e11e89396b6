/*
 * These tests check how a signal finds its counterpart in other runs through hashes stored on the
 * signal rows. A refresh writes one hash each for block path, PNID and name, and marks the run as
 * current; a lookup computes the same hash from the wanted texts and queries for it. The free
 * functions recompute the hashes independently, and tests plant values in the rows to steer what a
 * query sees. Planting must follow the refresh, and the run must still count as current, or the
 * planted values are overwritten.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using Texts = std::vector<std::u16string>;

// The 64-bit combine step written out, so a change of the hashing library
// (which would orphan every stored hash) shows here.
std::uint64_t mix(std::uint64_t k) {
    // Unsigned arithmetic wraps modulo 2^64, which the mixing relies on. mix(0) is 0, so
    // combine(0, 0) leaves only the added constant 0xe6546b64.
    const std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    k *= m;
    k ^= k >> 47;
    return k * m;
}
// The order of arguments matters: h is the value so far and only k, the next item, is mixed.
std::uint64_t combine(std::uint64_t h, std::uint64_t k) { return (h ^ mix(k)) * 0xc6a4a7935bd1e995ULL + 0xe6546b64; }
std::uint64_t textHash(const std::u16string& text) {
    std::uint64_t h = 0;
    for (const char16_t c : text) h = combine(h, c);
    return h;
}
std::uint64_t listHash(const Texts& texts) {
    // An empty list hashes to 0, but a list of one empty text takes one step and gives 0xe6546b64,
    // so the two differ.
    std::uint64_t h = 0;
    for (const std::u16string& t : texts) h = combine(h, textHash(t));
    return h;
}
// Port-and-channel value of a top-level signal.
std::uint64_t topLevel(int port) {
    // The steps are the port, then 0 for the imaginary flag and 0 for the hash of an empty leaf
    // bus. There is no channel step, unlike for the leaves of a matrix.
    return combine(combine(combine(0, static_cast<std::uint64_t>(static_cast<std::int64_t>(port))), 0), 0);
}

class SignalAlignment : public SignalTest {
protected:
    using RunPtr = std::unique_ptr<kiv::Set>;

    SignalPtr logged(const RunPtr& run, const Texts& blockPath, const std::u16string& name, int port = 1) {
        SignalPtr s = make();
        // An empty path or name is left unset rather than stored as empty. A list holding one
        // empty text is not empty and is stored.
        if (!blockPath.empty()) s->setBlockPath(blockPath);
        if (!name.empty()) s->setName(name);
        s->setPortIndex(port);
        run->addElement(s);
        return s;
    }
    SignalPtr leafOf(const RunPtr& run, const SignalPtr& parent) {
        SignalPtr child = childOf(parent);
        // With the parent's source, the leaf takes over its block path and port; without any
        // source the refresh would skip it.
        child->setSignalSourceID(parent->getSignalSourceID());
        run->addElement(child);
        return child;
    }
    static double hashOf(Signal& s, const std::string& property) {
        return s.getImplObjectRef()->getPropertyReal64(property);
    }
    static void plant(Signal& s, const std::string& property, double value) {
        // Writes the row directly and leaves the run's cached flag alone, so the value survives
        // lookups as long as the run counts as current.
        s.getImplObjectRef()->setPropertyReal64(property, value);
    }
    void refresh(const RunPtr& run) { Signal::SignalImpl::updateHashesInRunIfNeeded(run->getID(), repo()); }
    std::vector<int> byAlignment(const RunPtr& run, Signal::AlignmentField field, const Texts& values, int port = 1) {
        Refs found;
        Signal::findSignalByAlignment(repo(), run->getID(), field, values, port, false, "", found);
        return idsOf(found);
    }
    // Turns "no signal" into 0, so a failed comparison prints ids instead of pointers.
    static int idOrZero(const SignalPtr& s) { return s ? s->getID() : 0; }
};

TEST_F(SignalAlignment, HashCodeFollowsTheCombineStep) {
    EXPECT_EQ(combine(0, 0), 0xe6546b64ULL);
    EXPECT_EQ(listHash({u""}), 0xe6546b64ULL);
    struct Case {
        std::uint64_t seed;
        Texts path;
        bool imag;
        std::string leafBus;
    };
    const std::vector<Case> cases = {
        {0, {}, false, ""}, {combine(0, 2), {u"top", u"Gain"}, false, ""}, {combine(0, 1), {u"m"}, true, "a.b"}};
    for (const Case& c : cases) {
        // The list hash is the value so far, and everything else is folded into one single item:
        // the seed, then the flag, then the leaf bus. The seed combine(0, 2) is what port 2
        // contributes.
        const std::uint64_t expected = combine(
            listHash(c.path),
            combine(combine(c.seed, c.imag ? 1 : 0), textHash(std::u16string(c.leafBus.begin(), c.leafBus.end()))));
        EXPECT_EQ(Signal::SignalImpl::getHashCode(c.seed, listHash(c.path), c.imag, c.leafBus), expected);
    }
}

TEST_F(SignalAlignment, RefreshWritesTheThreeHashesOfATopLevelSignal) {
    RunPtr run = newRun();
    SignalPtr s = logged(run, {u"top", u"Gain"}, u"speed", 2);
    s->setPNID({u"p1"});
    refresh(run);
    const std::uint64_t p = topLevel(2);
    // The column holds a double, so the expected 64-bit value is rounded in the same way and the
    // comparison can be exact.
    EXPECT_EQ(hashOf(*s, strings::BlockPathHash), static_cast<double>(combine(listHash({u"top", u"Gain"}), p)));
    EXPECT_EQ(hashOf(*s, strings::PNIDHash), static_cast<double>(combine(listHash({u"p1"}), p)));
    EXPECT_EQ(hashOf(*s, strings::NameHash), static_cast<double>(combine(textHash(u"speed"), p)));
    EXPECT_TRUE(run->areSignalHashesCached());
}

TEST_F(SignalAlignment, ABlockPathThatNamesNoBlockGetsNoPathHashesButIsFoundByName) {
    // Both no path and a path of one empty text count as naming no block, although their list
    // hashes differ.
    for (const Texts& path : {Texts{}, Texts{u""}}) {
        RunPtr run = newRun();
        RunPtr other = newRun();
        SignalPtr s = logged(run, path, u"speed");
        // The PNID is set on purpose: its hash stays 0 all the same, because it too requires a
        // block path.
        s->setPNID({u"p1"});
        SignalPtr x = logged(other, path, u"speed");
        refresh(run);
        EXPECT_EQ(hashOf(*s, strings::BlockPathHash), 0.0);
        EXPECT_EQ(hashOf(*s, strings::PNIDHash), 0.0);
        EXPECT_NE(hashOf(*s, strings::NameHash), 0.0);
        // With the path and PNID hashes at 0, only the name can lead to the match.
        EXPECT_EQ(idOrZero(x->findMatchingSignal(run->getID(), nullptr, nullptr, nullptr, 0, false)), s->getID());
    }
}

TEST_F(SignalAlignment, TopLevelHashesIgnoreChannelImaginaryFlagAndLeafBusWhileChildrenDiffer) {
    RunPtr run = newRun();
    SignalPtr plain = logged(run, {u"m"}, u"x");
    SignalPtr marked = logged(run, {u"m"}, u"x");
    marked->setChannel({2});
    marked->setIsImagPartOfComplex(true);
    const std::u16string bus = u"a.b";
    marked->setLeafBusSignal(&bus);
    Matrix m = matrixOf({3});
    m.matrix->setBlockPath({u"m"});
    m.matrix->setPortIndex(1);
    run->addElement(m.matrix);
    for (const SignalPtr& leaf : m.leaves) run->addElement(leaf);
    refresh(run);
    // Hashing the marked signal on its own, after the refresh of the run, must give the same
    // result.
    marked->getImpl()->updateAlignmentLookupHash(true);

    for (const std::string* property : {&strings::BlockPathHash, &strings::NameHash}) {
        EXPECT_EQ(hashOf(*marked, *property), hashOf(*plain, *property));
    }
    // Leaves inherit the matrix's path and port; a channel of all ones adds nothing, any other one its entries.
    const auto leafHash = [](std::uint64_t channel) {
        // Port 1, then the channel, then zeros for the flag and the leaf bus. Without the channel
        // step this would be topLevel(1), which is why the leaf of channel 1 equals the plain
        // signal.
        return static_cast<double>(combine(listHash({u"m"}), combine(combine(combine(combine(0, 1), channel), 0), 0)));
    };
    EXPECT_EQ(hashOf(*m.leaves[0], strings::BlockPathHash), hashOf(*plain, strings::BlockPathHash));
    EXPECT_EQ(hashOf(*m.leaves[1], strings::BlockPathHash), leafHash(2));
    EXPECT_EQ(hashOf(*m.leaves[2], strings::BlockPathHash), leafHash(3));
}

TEST_F(SignalAlignment, RefreshSkipsSourcelessSignalsAndCurrentRuns) {
    RunPtr run = newRun();
    SignalPtr sourceless = make();
    run->addElement(sourceless);
    // Had the refresh touched this signal, even by writing 0, the planted 5 would be gone.
    plant(*sourceless, strings::NameHash, 5.0);
    SignalPtr s = logged(run, {u"a"}, u"x");
    refresh(run);
    EXPECT_EQ(hashOf(*sourceless, strings::NameHash), 5.0);

    // A current run is not hashed again, not even after expansion...
    plant(*s, strings::NameHash, 7.0);
    refresh(run);
    EXPECT_EQ(hashOf(*s, strings::NameHash), 7.0);
    // ...except by the expansion refresh, which recomputes at once.
    s->updateLookupHashesAfterExpansion();
    // The recomputed hash replaces the planted value, and the run stays marked as current.
    EXPECT_NE(hashOf(*s, strings::NameHash), 7.0);
    EXPECT_TRUE(run->areSignalHashesCached());

    // A stale run stays stale.
    run->setSignalHashesCached(false);
    plant(*s, strings::NameHash, 7.0);
    s->updateLookupHashesAfterExpansion();
    EXPECT_EQ(hashOf(*s, strings::NameHash), 7.0);
    EXPECT_FALSE(run->areSignalHashesCached());
}

TEST_F(SignalAlignment, ValuesThatAllowNoLookupRunNoQuery) {
    RunPtr run = newRun();
    SignalPtr s = logged(run, {u"a"}, u"x");
    refresh(run);
    // Rows that the query of each unusable value would match, had it run.
    const std::uint64_t p = combine(combine(combine(0, 1), 0), 0);
    SignalPtr decoy = logged(run, {u"b"}, u"y");
    // Adding the decoy came after the refresh. Marking the run as current keeps a lookup from
    // hashing again and wiping out the planted values.
    run->setSignalHashesCached(true);
    plant(*decoy, strings::BlockPathHash, static_cast<double>(combine(listHash({}), p)));
    plant(*decoy, strings::PNIDHash, static_cast<double>(combine(listHash({u"", u""}), p)));
    plant(*decoy, strings::NameHash, static_cast<double>(combine(textHash(u""), p)));
    struct Case {
        Signal::AlignmentField field;
        Texts values;
    };
    const std::vector<Case> cases = {{Signal::BlockPath, {}},
                                     {Signal::PNID, {u"", u""}},
                                     {Signal::Name, {u""}},
                                     {Signal::Name, {}},
                                     {Signal::DataSource, {u""}}};
    for (const Case& c : cases) EXPECT_TRUE(byAlignment(run, c.field, c.values).empty()) << c.field;
    // The data source is compared as stored and has no hash, so setting it below is enough for the
    // next lookup to find the signal without a refresh.
    EXPECT_EQ(byAlignment(run, Signal::DataSource, {u"src"}), std::vector<int>{});
    s->setDataSource(u"src");
    EXPECT_EQ(byAlignment(run, Signal::DataSource, {u"src"}), std::vector<int>({s->getID()}));
}

TEST_F(SignalAlignment, FindSignalByAlignmentReturnsEveryRowOfEqualStoredValue) {
    RunPtr run = newRun();
    RunPtr other = newRun();
    SignalPtr a = logged(run, {u"a"}, u"x");
    SignalPtr b = logged(run, {u"b"}, u"x");
    logged(run, {u"c"}, u"y");
    logged(other, {u"a"}, u"x");
    SignalPtr c = logged(run, {u"c"}, u"z");
    refresh(run);
    // Two 64-bit values a unit apart round to one double: a collision the lookup does not test away.
    run->setSignalHashesCached(true);
    // The third signal is named z, yet with the hash of x it is returned along with the two real
    // matches; callers must compare the fields themselves.
    plant(*c, strings::NameHash, hashOf(*a, strings::NameHash));
    EXPECT_EQ(byAlignment(run, Signal::Name, {u"x"}), std::vector<int>({a->getID(), b->getID(), c->getID()}));
    EXPECT_EQ(byAlignment(run, Signal::BlockPath, {u"a"}), std::vector<int>({a->getID()}));
    // The port is part of the hash, so the same path on port 2 finds nothing.
    EXPECT_TRUE(byAlignment(run, Signal::BlockPath, {u"a"}, 2).empty());
}

// ---- Matching one signal against a run ----

TEST_F(SignalAlignment, TheFirstFieldThatFindsASignalDecides) {
    RunPtr mine = newRun();
    RunPtr theirs = newRun();
    SignalPtr x = logged(mine, {u"top", u"Gain"}, u"speed");
    SignalPtr byPath = logged(theirs, {u"top", u"Gain"}, u"other");
    logged(theirs, {u"elsewhere"}, u"speed");
    // One candidate shares only the path and the other only the name. The path is tried first and
    // finds a signal, so the name is never used, although its candidate has the higher id.
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), byPath->getID());
    // As the host asks: with the matrices of both runs expanded first.
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, true)), byPath->getID());
}

TEST_F(SignalAlignment, OfTwoPassingCandidatesTheHigherIdWinsAndTheSignalItselfNever) {
    RunPtr run = newRun();
    SignalPtr x = logged(run, {u"a"}, u"x");
    SignalPtr older = logged(run, {u"a"}, u"x");
    SignalPtr newer = logged(run, {u"a"}, u"x");
    EXPECT_EQ(idOrZero(x->findMatchingSignal(run->getID(), nullptr, nullptr, nullptr, 0, false)), newer->getID());
    // Seen from the newest signal, the newest itself is left out, and the higher of the two
    // remaining ids wins.
    EXPECT_EQ(idOrZero(newer->findMatchingSignal(run->getID(), nullptr, nullptr, nullptr, 0, false)), older->getID());
}

TEST_F(SignalAlignment, CandidatesMustBeLeavesOfTheSameShape) {
    const std::u16string bus = u"a.b";
    const std::string domain = "frequency";
    struct Case {
        const char* what;
        std::function<void(Signal&)> differ;
    };
    // Path, name and port stay equal in every case, so only the altered property can turn the
    // candidate down.
    const std::vector<Case> cases = {
        {"has children", [](Signal& k) { k.setHasChildren(true); }},
        {"channel", [](Signal& k) { k.setChannel({2}); }},
        {"imaginary", [](Signal& k) { k.setIsImagPartOfComplex(true); }},
        {"leaf bus", [&bus](Signal& k) { k.setLeafBusSignal(&bus); }},
        {"domain", [&domain](Signal& k) { k.setDomainType(&domain); }},
    };
    for (const Case& c : cases) {
        RunPtr mine = newRun();
        RunPtr theirs = newRun();
        SignalPtr x = logged(mine, {u"a"}, u"x");
        SignalPtr k = logged(theirs, {u"a"}, u"x");
        c.differ(*k);
        EXPECT_FALSE(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)) << c.what;
    }
}

TEST_F(SignalAlignment, HierarchyReferenceDecidesTheNameTest) {
    RunPtr mine = newRun();
    RunPtr theirs = newRun();
    // Without a block path only the name can match, which leaves the decision to the hierarchy
    // reference.
    SignalPtr x = logged(mine, {}, u"sig");
    x->setHierarchyReference(u"busB");
    SignalPtr sameBus = logged(theirs, {}, u"sig");
    sameBus->setHierarchyReference(u"busB");
    SignalPtr otherBus = logged(theirs, {}, u"sig");
    otherBus->setHierarchyReference(u"busA");
    // The signal on busA has the higher id and would win if the reference were not compared.
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), sameBus->getID());
    // An empty reference on the candidate rules nothing out, while busC in the next step differs
    // from busB and leaves no match at all.
    sameBus->setHierarchyReference(u"");
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), sameBus->getID());
    sameBus->setHierarchyReference(u"busC");
    EXPECT_FALSE(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false));
}

TEST_F(SignalAlignment, PortIndexZeroMeansTheSignalsOwn) {
    RunPtr mine = newRun();
    RunPtr theirs = newRun();
    SignalPtr x = logged(mine, {u"a"}, u"x", 2);
    SignalPtr k = logged(theirs, {u"a"}, u"x", 2);
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), k->getID());
    // A port other than 0 replaces the signal's own: port 3 is looked for, and the candidate on
    // port 2 is missed by path and by name.
    EXPECT_FALSE(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 3, false));
}

TEST_F(SignalAlignment, DataSourceMatchesWhenNoHashedFieldDoes) {
    RunPtr mine = newRun();
    RunPtr theirs = newRun();
    SignalPtr x = logged(mine, {u"a"}, u"x");
    x->setDataSource(u"file.csv");
    SignalPtr k = logged(theirs, {u"b"}, u"y");
    // Path and name both differ here, and the candidate has no data source yet.
    EXPECT_FALSE(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false));
    k->setDataSource(u"file.csv");
    EXPECT_EQ(idOrZero(x->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), k->getID());
    // A signal without a source row aligns by its data source alone.
    SignalPtr bare = make();
    bare->setDataSource(u"file.csv");
    mine->addElement(bare);
    EXPECT_EQ(idOrZero(bare->findMatchingSignal(theirs->getID(), nullptr, nullptr, nullptr, 0, false)), k->getID());
}

TEST_F(SignalAlignment, OverwriteRunMatchTakesTheMatchsViewSettings) {
    struct Case {
        std::vector<std::uint8_t> checked;
        bool wasChecked;
    };
    for (const Case& c : {Case{{1, 3}, true}, Case{{}, false}}) {
        RunPtr mine = newRun();
        RunPtr theirs = newRun();
        SignalPtr x = logged(mine, {u"a"}, u"x");
        x->setChecked({2});
        SignalPtr m = logged(theirs, {u"a"}, u"x");
        m->setChecked(c.checked);
        m->setColor(Signal::RGBColor(0.25, 0.5, 0.75));
        const Signal::LineStyle dotted = Signal::DOTTED;
        m->setLineStyle(&dotted);
        m->setLineWidth(3);
        int matched = -1;
        // Starting from the opposite of the expected value, and from -1 for the id, shows that
        // both outputs are really written.
        bool wasChecked = !c.wasChecked;
        x->updateSignalParamsForOverwriteRun(theirs->getID(), matched, wasChecked);
        EXPECT_EQ(matched, m->getID());
        EXPECT_EQ(wasChecked, c.wasChecked);
        // The list of the match replaces the old one as a whole: {2} becomes {1, 3} or empty and
        // is not merged. wasChecked is true when the match's list has entries.
        EXPECT_EQ(x->getChecked(), c.checked);
        EXPECT_EQ(x->getColor(), Signal::RGBColor(0.25, 0.5, 0.75));
        EXPECT_EQ(x->getLineStyle(), Signal::DOTTED);
        EXPECT_EQ(x->getLineWidth(), 3);
    }
}

TEST_F(SignalAlignment, OverwriteRunWithoutAMatchChangesNothing) {
    RunPtr mine = newRun();
    RunPtr theirs = newRun();
    SignalPtr x = logged(mine, {u"a"}, u"x");
    x->setLineWidth(2);
    logged(theirs, {u"b"}, u"y")->setLineWidth(5);
    // Neither start value may survive: without a match the id becomes 0 and the flag false, while
    // the line width keeps its own 2 instead of the other signal's 5.
    int matched = -1;
    bool wasChecked = true;
    x->updateSignalParamsForOverwriteRun(theirs->getID(), matched, wasChecked);
    EXPECT_EQ(matched, 0);
    EXPECT_FALSE(wasChecked);
    EXPECT_EQ(x->getLineWidth(), 2);
}

// ---- Search over several runs ----

class SignalAlignedSearch : public SignalAlignment {
protected:
    SignalPtr search(const Texts& blockPath, const std::u16string& name, bool descend = false,
                     const std::vector<std::uint64_t>& channel = {}) {
        // Each hit is added to aligned_ and is skipped from then on, so the searches of one test
        // build on each other. A test that wants the same signal again has to clear the set first.
        return Signal::findAlignedSignal(repo(), name, u"", channel, false, blockPath, {}, 1, runs_, aligned_, descend);
    }
    // Fills runs_ with the visible runs and brings their hashes up to date, so it has to run after
    // the signals are added and before the first search.
    void prepare() { Signal::getAllVisibleRunsAndPrepareForAlignment(repo(), runs_); }
    std::unordered_set<int> runs_;
    std::unordered_set<int> aligned_;
};

TEST_F(SignalAlignedSearch, NeverReturnsAnAlignedSignalTwice) {
    RunPtr first = newRun();
    RunPtr second = newRun();
    SignalPtr a = logged(first, {u"a"}, u"x");
    SignalPtr b = logged(second, {u"a"}, u"x");
    prepare();
    EXPECT_EQ(runs_, std::unordered_set<int>({first->getID(), second->getID()}));
    EXPECT_TRUE(first->areSignalHashesCached());
    // Both signals fit equally well. The later one is returned first, then the earlier one, and
    // the third search finds both already taken.
    EXPECT_EQ(idOrZero(search({u"a"}, u"x")), b->getID());
    EXPECT_EQ(idOrZero(search({u"a"}, u"x")), a->getID());
    EXPECT_FALSE(search({u"a"}, u"x"));
    EXPECT_EQ(aligned_, std::unordered_set<int>({a->getID(), b->getID()}));
}

TEST_F(SignalAlignedSearch, OnlyTheGivenRunsAndTheExactFieldCount) {
    RunPtr in = newRun();
    RunPtr out = newRun();
    SignalPtr a = logged(in, {u"a"}, u"x");
    logged(out, {u"a"}, u"x");
    prepare();
    // The signal of this run fits just as well and has the higher id, so leaving the run out of
    // the set is what keeps it from being returned.
    runs_.erase(out->getID());
    EXPECT_EQ(idOrZero(search({u"a"}, u"x")), a->getID());
    aligned_.clear();
    // Found by name once the path fails.
    EXPECT_EQ(idOrZero(search({u"elsewhere"}, u"x")), a->getID());
}

TEST_F(SignalAlignedSearch, AComplexCandidateWithDimensionsGivesItsFirstChild) {
    RunPtr run = newRun();
    SignalPtr whole = logged(run, {u"c"}, u"z");
    const kiv::complexity cplx = kiv::complexity(1);
    whole->setComplexity(&cplx);
    whole->setDimensions(std::vector<int>{1});
    SignalPtr real = leafOf(run, whole);
    SignalPtr imag = leafOf(run, whole);
    // The search asks for signals without the imaginary flag, so this child cannot be the direct
    // hit.
    imag->setIsImagPartOfComplex(true);
    prepare();
    // Hide the real part from the query: only the container's row leads to it.
    plant(*real, strings::BlockPathHash, 0.0);
    plant(*real, strings::NameHash, 0.0);
    EXPECT_EQ(idOrZero(search({u"c"}, u"z")), real->getID());
}

TEST_F(SignalAlignedSearch, BusParentsCountOnlyWhenDescending) {
    RunPtr run = newRun();
    SignalPtr bus = logged(run, {u"bus"}, u"b");
    SignalPtr leaf = leafOf(run, bus);
    prepare();
    // With its own hashes gone, the leaf can be reached only through the bus row, which counts as
    // a candidate only when descending is allowed.
    plant(*leaf, strings::BlockPathHash, 0.0);
    plant(*leaf, strings::NameHash, 0.0);
    EXPECT_FALSE(search({u"bus"}, u"b", false));
    EXPECT_EQ(idOrZero(search({u"bus"}, u"b", true)), leaf->getID());
    // A parent flag without a child row is skipped.
    aligned_.clear();
    SignalPtr empty = logged(run, {u"bus2"}, u"b2");
    empty->setHasChildren(true);
    // The second bus was added after the hashes were written. Marking the run as stale makes
    // prepare() hash it, so the search really meets this row and has to skip it.
    run->setSignalHashesCached(false);
    prepare();
    EXPECT_FALSE(search({u"bus2"}, u"b2", true));
}

TEST_F(SignalAlignedSearch, PreparationSkipsHiddenRuns) {
    RunPtr shown = newRun();
    RunPtr hidden = newRun();
    hidden->setVisible(false);
    prepare();
    EXPECT_EQ(runs_, std::unordered_set<int>({shown->getID()}));
    // A hidden run is not only left out of the set; its hashes are not computed either.
    EXPECT_FALSE(hidden->areSignalHashesCached());
}

// ---- Raw lookup by block-path hash ----

TEST_F(SignalAlignment, SignalsByPropertiesMatchPathPortFlagLeafBusAndConditions) {
    RunPtr run = newRun();
    RunPtr other = newRun();
    // The two signals that follow differ from this one only in port or only in run. The leaf
    // shares its path and port and is told apart by the leaf bus alone.
    SignalPtr top = logged(run, {u"m", u"bus"}, u"b", 2);
    logged(run, {u"m", u"bus"}, u"b", 3);
    logged(other, {u"m", u"bus"}, u"b", 2);
    SignalPtr leaf = leafOf(run, top);
    const std::u16string leafBus = u"a.b";
    leaf->setLeafBusSignal(&leafBus);
    const std::string domain = "frequency";
    leaf->setDomainType(&domain);
    auto find = [&](std::uint64_t port, const std::string& bus, const std::vector<kiv::FindConstraint>& conditions) {
        Refs out;
        Signal::getAllSignalsByProperties(repo(), run->getID(), {u"m", u"bus"}, port, false, bus, conditions, out);
        return idsOf(out);
    };
    EXPECT_EQ(find(2, "", {}), std::vector<int>({top->getID()}));
    EXPECT_EQ(find(2, "a.b", {}), std::vector<int>({leaf->getID()}));
    // The extra condition is applied on top of the hash: the leaf has the domain "frequency", so
    // asking for "time" removes the only hit.
    EXPECT_EQ(find(2, "a.b",
                   {kiv::FindConstraint(strings::DomainType, orq::ConstValue(std::string("time")), orq::MatchEqual)}),
              std::vector<int>{});
    // No refresh was called in this test, so the lookup itself must have brought the run's hashes
    // up to date.
    EXPECT_TRUE(run->areSignalHashesCached());
}

// The hash only narrows the search: a row that shares it without the path
// must not be taken even though its id is higher.
TEST_F(SignalAlignment, SignalFromPathTakesTheHigherIdOfExactMatchesNotHashTwins) {
    RunPtr run = newRun();
    const Texts path = {u"top", u"Gain"};
    logged(run, path, u"a", 2);
    SignalPtr newer = logged(run, path, u"b", 2);
    SignalPtr otherPort = logged(run, path, u"c", 3);
    SignalPtr twin = logged(run, {u"top", u"Other"}, u"d", 2);
    SignalPtr imported = logged(run, path, u"e", 2);
    const Signal::SourceType importedType = Signal::imported;
    imported->setSourceType(&importedType);
    refresh(run);
    // Planted after the refresh, which would otherwise overwrite it. The twin now agrees in hash,
    // port and source type and has the higher id, so only comparing the actual path can reject it.
    plant(*twin, strings::BlockPathHash, hashOf(*newer, strings::BlockPathHash));

    auto find = [&](const Texts& blockPath, int port, Signal::SourceType type) {
        std::unique_ptr<Signal> found = Signal::getSignalFromPath(repo(), run->getID(), blockPath, port, type);
        return found ? found->getID() : 0;
    };
    // The imported signal has the same path and port and a higher id than the expected one; the
    // source type keeps it out.
    EXPECT_EQ(find(path, 2, Signal::logged), newer->getID());
    EXPECT_EQ(find(path, 3, Signal::logged), otherPort->getID());
    EXPECT_EQ(find(path, 2, Signal::imported), imported->getID());
    // The twin's stored hash no longer names its own path.
    EXPECT_EQ(find({u"top", u"Other"}, 2, Signal::logged), 0);
    // The beginning of a path is not a match; the whole list must be equal.
    EXPECT_EQ(find({u"top"}, 2, Signal::logged), 0);
}

}  // namespace
}  // namespace kivtest
