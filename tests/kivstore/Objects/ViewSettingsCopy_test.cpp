/*
 * Checks the copying of view settings from run a to run b: colour, line style, line width and the
 * plots a signal is shown in. Each CopyCase builds signals in both runs through its setUp, then
 * the shared parameterized test runs the copy and compares the seven output lists and the looks of
 * the signals. Matrices add a second step, in which the copy may expand an unexpanded target and
 * go over its new leaves. The last two tests cover the map of visible runs and the alignment
 * cache.
 */
#include <gtest/gtest.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <pnfeature/Registry.hpp>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TwoRunsFixture.hpp"
#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/Objects/AlignCacheMap.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using SignalPtr = boost::shared_ptr<Signal>;
using RunPtr = std::unique_ptr<kiv::Set>;
using Ids = std::vector<int>;
using Pairs = std::vector<std::pair<int, int>>;
using Plots = std::vector<std::uint8_t>;

// Registry switch that must be on for the copy to expand a target matrix; each case sets it for
// its own duration.
const char* const kManual = "KIVManualMatrixExpansion";
// What every list holds before a copy: new content goes in front of it
// (lists 1 to 4) or after it (list 6, the pairs).
constexpr int kGiven = -7;

// The six lists and the pairs of one copy.
struct Lists {
    // The list expanded starts empty, unlike the others, because its content on entry changes the
    // copy: with matrices already listed, no further ones are expanded.
    Ids matched{kGiven}, unmatched{kGiven}, plotted{kGiven}, unplotted{kGiven}, expanded, expandedOnlyHere{kGiven};
    Pairs pairs{{kGiven, kGiven}};
};

// By default all four settings are copied and the three options that alter matching or expansion
// are off.
struct Flags {
    bool movePlots = true, lineStyle = true, lineWidth = true, color = true, expandBeforeMatching = false,
         expandUnplotted = false, firstKeyOnly = false;
};

// The settings a signal shows.
struct Look {
    // All four fields are compared together, so a setting changed by mistake is noticed as well as
    // one left out.
    Signal::RGBColor color;
    Signal::LineStyle style;
    int width;
    Plots plots;
};

// Runs a (the source) and b (the target) of the calling thread's main
// repository, where the copy's alignment cache is read.
class ViewSettingsCopy : public TwoRunsTest {
public:
    // A signal found by its name from the other run.
    SignalPtr named(const RunPtr& run, const std::u16string& name,
                    const Look& look = Look{{0, 0, 1}, Signal::SOLID, 1, {}}) {
        SignalPtr s = in(run);
        // Block path, name and port are the same for equal names in both runs, and this is what
        // lets the copy align the two signals.
        s->setBlockPath({u"m", name});
        s->setName(name);
        s->setPortIndex(1);
        give(*s, look);
        return s;
    }
    // A 2 x 2 matrix of the run with its four channel leaves, or kept
    // unexpanded with its one placeholder leaf.
    struct Matrix {
        SignalPtr matrix;
        std::vector<SignalPtr> leaves;
    };
    // An expanded 2 x 2 matrix has four channel leaves. An unexpanded one has a single
    // placeholder, so leaves[0] is valid either way but the higher indexes are not.
    Matrix matrixIn(const RunPtr& run, bool expanded) {
        kiv::SignalCreationUtil::ResultTuples out;
        Matrix m;
        m.matrix = kiv::SignalCreationUtil::getCreator(repo())->createSignal(
            repo(), nullptr, kiv::FIXED_SIZE_DIMS, {2, 2}, kiv::REAL_SIGNAL, kiv::DISCRETE_SAMPLE_TIME, u"", 0, out,
            expanded ? Signal::logged : Signal::visualized, run->getID(), u"", expanded);
        // Both runs use the same path, so the matrices align with each other.
        m.matrix->setBlockPath({u"m", u"mat"});
        m.leaves = leavesOf(m.matrix);
        return m;
    }
    // Reads the leaves from the repository on each call, so a list taken before the copy can be
    // compared with the one after an expansion.
    std::vector<SignalPtr> leavesOf(const SignalPtr& parent) {
        boost::ptr_vector<kiv::ObjectRef> children;
        parent->getChildren(children);
        std::vector<SignalPtr> leaves;
        for (kiv::ObjectRef& child : children) {
            SignalPtr leaf;
            // A child that cannot be looked up fails the test but is still added as a null
            // pointer, so the list keeps one entry per child.
            EXPECT_TRUE(Signal::lookupSignal(child.getObjectID(), leaf, repo()));
            leaves.push_back(leaf);
        }
        return leaves;
    }

    static void give(Signal& s, const Look& look) {
        s.setColor(look.color);
        // The style is passed by pointer, and the look has to stay alive during the call.
        s.setLineStyle(&look.style);
        s.setLineWidth(look.width);
        s.setChecked(look.plots);
    }
    static Look lookOf(Signal& s) { return Look{s.getColor(), s.getLineStyle(), s.getLineWidth(), s.getChecked()}; }

    // Copies from a to b. The lists are both input and output, so their content on entry takes
    // part in what the tests compare.
    void copy(Lists& l, const Flags& f = Flags()) {
        a->copyViewSettingsToRun(b.get(), l.matched, l.unmatched, l.plotted, l.unplotted, l.expanded,
                                 l.expandedOnlyHere, l.pairs, f.movePlots, f.lineStyle, f.lineWidth, f.color,
                                 f.expandBeforeMatching, f.expandUnplotted, f.firstKeyOnly);
    }

};

// Plots are compared in order, so the same plots listed differently count as another look.
bool operator==(const Look& x, const Look& y) {
    return x.color == y.color && x.style == y.style && x.width == y.width && x.plots == y.plots;
}
// Lets a failed comparison show the look in words. Of the plots it prints just how many there are,
// so two looks that differ in plot numbers alone may print alike.
void PrintTo(const Look& l, std::ostream* os) {
    *os << "colour (" << std::get<0>(l.color) << "," << std::get<1>(l.color) << "," << std::get<2>(l.color)
        << ") style " << l.style << " width " << l.width << " plots " << l.plots.size();
}

// Red and blue differ in all four settings, so each setting that was or was not copied can be seen
// in the target.
const Look kRed{{1, 0, 0}, Signal::DASHED, 3, {2, 5}};
// What a red source looks like once its plots have moved to the target.
const Look kRedUnplotted{{1, 0, 0}, Signal::DASHED, 3, {}};
const Look kBlue{{0, 0, 1}, Signal::DOTTED, 1, {4}};
const Look kBlueUnplotted{{0, 0, 1}, Signal::DOTTED, 1, {}};

// ---- Set-ups of source and target signals ----

// What a set-up expects of the lists (unless they hold ids the copy makes,
// then only its own checks tell), and its own checks after the copy.
struct Expected {
    Lists lists;
    // Does nothing unless a case sets it, so the test can call it without asking first.
    std::function<void(const Lists&)> check = [](const Lists&) {};
    bool exactLists = true;
    // List 5 as the caller passes it in.
    Ids givenExpanded;
};

struct CopyCase {
    const char* what;
    Flags flags;
    // Signals cannot be made while the table of cases is built, since no fixture or repository is
    // ready then. Each case holds a function instead, which runs inside the test.
    std::function<Expected(ViewSettingsCopy&)> setUp;
    bool manualExpansion = false;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.what; }

class ViewSettingsCopies : public ViewSettingsCopy, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ViewSettingsCopies, ListWhatWasCopied) {
    const CopyCase& c = GetParam();
    // Must stay in scope until the copy is done, because the switch is read from the registry and
    // restored when this object goes.
    pnfeature::ScopedValue manual(kManual, c.manualExpansion ? 1 : 0);
    // The signals have to exist before the copy, and their ids are known only now, so the expected
    // lists are built here.
    Expected e = c.setUp(*this);
    Lists l;
    l.expanded = e.givenExpanded;
    copy(l, c.flags);
    // Runs before the early return, because for the matrix cases this is the whole test.
    e.check(l);
    if (!e.exactLists) return;
    EXPECT_EQ(l.matched, e.lists.matched);
    EXPECT_EQ(l.unmatched, e.lists.unmatched);
    EXPECT_EQ(l.plotted, e.lists.plotted);
    EXPECT_EQ(l.unplotted, e.lists.unplotted);
    EXPECT_EQ(l.expanded, e.lists.expanded);
    EXPECT_EQ(l.expandedOnlyHere, e.lists.expandedOnlyHere);
    EXPECT_EQ(l.pairs, e.lists.pairs);
}

// The target keeps its own plots and the source is not taken out of its plots.
Flags withoutPlots() {
    Flags f;
    f.movePlots = false;
    return f;
}
Flags nothingCopied() {
    Flags f;
    f.movePlots = f.lineStyle = f.lineWidth = f.color = false;
    return f;
}

// Asks for expansion even when no channel of the source is plotted.
Flags expandingUnplotted() {
    Flags f;
    f.expandUnplotted = true;
    return f;
}

// One source x (kRed) and its target (kBlue): the pair is listed, and each
// shows the given look after the copy.
Expected onePair(ViewSettingsCopy& t, const Look& target, const Look& source) {
    SignalPtr x = t.named(t.a, u"x", kRed);
    SignalPtr tx = t.named(t.b, u"x", kBlue);
    Expected e;
    // New entries go in front of the given one here but behind it in the pairs.
    e.lists.matched = {tx->getID(), kGiven};
    e.lists.pairs = {{kGiven, kGiven}, {x->getID(), tx->getID()}};
    // The pointers are captured by value, because the check runs after this function has returned.
    e.check = [=](const Lists&) {
        EXPECT_EQ(ViewSettingsCopy::lookOf(*tx), target);
        EXPECT_EQ(ViewSettingsCopy::lookOf(*x), source);
    };
    return e;
}

// ---- Matrix set-ups: source run a, target run b ----

// The target leaf of the same channel as the source leaf.
SignalPtr counterpart(ViewSettingsCopy& t, const SignalPtr& matrix, const SignalPtr& sourceLeaf) {
    for (const SignalPtr& leaf : t.leavesOf(matrix)) {
        // Matches by channel and not by position, since the two matrices need not list their
        // leaves in the same order.
        if (leaf->getChannel(false) == sourceLeaf->getChannel(false)) return leaf;
    }
    ADD_FAILURE() << "no leaf of the channel";
    return SignalPtr();
}

// An id that names no signal.
constexpr int kMissing = 999999;

// The target matrix is kept unexpanded while the source's is expanded;
// plotted names the source channel shown in plot 3 (-1: none). Listed on
// entry, the target matrix and a missing one are in list 5 from the start.
Expected unexpandedTarget(ViewSettingsCopy& t, int plotted, bool expands, bool listedOnEntry = false) {
    const ViewSettingsCopy::Matrix source = t.matrixIn(t.a, true);
    const ViewSettingsCopy::Matrix target = t.matrixIn(t.b, false);
    // All source channels start out of the plots, so the one given plot 3 below is the single
    // reason to expand.
    for (const SignalPtr& leaf : source.leaves) ViewSettingsCopy::give(*leaf, kRedUnplotted);
    if (plotted >= 0) source.leaves[static_cast<std::size_t>(plotted)]->setChecked({3});
    // Blue and shown in plot 4, so the placeholder's look after the copy tells which settings
    // arrived.
    ViewSettingsCopy::give(*target.leaves[0], kBlue);
    Expected e;
    // Expansion makes leaves whose ids cannot be known beforehand, so the lists are checked by the
    // function below.
    e.exactLists = false;
    if (listedOnEntry) e.givenExpanded = {target.matrix->getID(), kMissing};
    // The fixture is captured by reference, as it outlives the check; the matrices and arguments
    // belong to this call and are captured by value.
    e.check = [&t, source, target, plotted, expands, given = e.givenExpanded](const Lists& l) {
        // Read again after the copy: one leaf means the matrix was kept, four that it was
        // expanded.
        const std::vector<SignalPtr> leaves = t.leavesOf(target.matrix);
        EXPECT_EQ(l.expandedOnlyHere, Ids{kGiven});
        // The placeholder takes the settings of the first channel, in each pass.
        const SignalPtr placeholder = target.leaves[0];
        // Colour, style and width come from source channel 0. That channel is in no plot, even
        // when channel 1 is, so the placeholder stays in its own plot 4.
        EXPECT_EQ(ViewSettingsCopy::lookOf(*placeholder), (Look{{1, 0, 0}, Signal::DASHED, 3, {4}}));
        if (!expands) {
            EXPECT_EQ(l.expanded, given);
            EXPECT_EQ(leaves.size(), 1u);
            // The second pass runs over the leaves of the listed matrices.
            const int p = placeholder->getID();
            const int first = source.leaves[0]->getID();
            // With an empty list 5 there is one pass and one match. With the target listed on
            // entry the second pass meets the same placeholder again, so it and its pair appear
            // twice, while kMissing adds nothing.
            if (given.empty()) {
                EXPECT_EQ(l.matched, (Ids{p, kGiven}));
                EXPECT_EQ(l.pairs, (Pairs{{kGiven, kGiven}, {first, p}}));
            } else {
                EXPECT_EQ(l.matched, (Ids{p, p, kGiven}));
                EXPECT_EQ(l.pairs, (Pairs{{kGiven, kGiven}, {first, p}, {first, p}}));
            }
            return;
        }
        EXPECT_EQ(l.expanded, Ids{target.matrix->getID()});
        ASSERT_EQ(leaves.size(), 4u);
        // One entry given on entry, one for the placeholder in the first pass and four for the new
        // channel leaves in the second make 6; the pairs add up in the same way.
        EXPECT_EQ(l.matched.size(), 1u + 1u + 4u);
        EXPECT_EQ(l.pairs.size(), 1u + 1u + 4u);
        for (const SignalPtr& leaf : source.leaves) {
            EXPECT_EQ(ViewSettingsCopy::lookOf(*counterpart(t, target.matrix, leaf)).color,
                      (Signal::RGBColor{1, 0, 0}));
        }
        // When expansion was asked for without a plotted channel, no plot moves and the checks
        // below have nothing to look at.
        if (plotted < 0) return;
        const SignalPtr shown = source.leaves[static_cast<std::size_t>(plotted)];
        const SignalPtr moved = counterpart(t, target.matrix, shown);
        // Plot 3 leaves the source channel and arrives at the target leaf of the same channel, not
        // at the placeholder.
        EXPECT_EQ(moved->getChecked(), Plots{3});
        EXPECT_TRUE(shown->getChecked().empty());
        // The newest entry is in front, and the plot move happens after the expansion, so the
        // channel leaf comes first.
        EXPECT_EQ(l.plotted.front(), moved->getID());
        EXPECT_EQ(l.unplotted.front(), shown->getID());
    };
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewSettingsCopies,
    ::testing::Values(CopyCase{"target without leaves", Flags(),
                               [](ViewSettingsCopy& t) {
                                   // Run b holds no signals, so nothing can be paired: the lists
                                   // keep what they held and x keeps even its plots.
                                   SignalPtr x = t.named(t.a, u"x", kRed);
                                   Expected e;
                                   e.check = [x](const Lists&) { EXPECT_EQ(ViewSettingsCopy::lookOf(*x), kRed); };
                                   return e;
                               }},
                      CopyCase{
                          "each target in turn, the unmatched ones listed apart", Flags(),
                          [](ViewSettingsCopy& t) {
                              SignalPtr x = t.named(t.a, u"x", kRed);
                              SignalPtr y = t.named(t.a, u"y", kRedUnplotted);
                              SignalPtr tx = t.named(t.b, u"x", kBlue);
                              SignalPtr lone = t.named(t.b, u"lone", kBlue);
                              SignalPtr ty = t.named(t.b, u"y", kBlue);
                              Expected e;
                              // The targets are taken in the order tx, lone, ty. Each match goes
                              // in front, so ty ends up before tx, while the pairs are appended
                              // and keep the order x, y.
                              e.lists.matched = {ty->getID(), tx->getID(), kGiven};
                              e.lists.unmatched = {lone->getID(), kGiven};
                              // The source y is in no plot, so only the pair of x appears in the
                              // plot lists.
                              e.lists.plotted = {tx->getID(), kGiven};
                              e.lists.unplotted = {x->getID(), kGiven};
                              e.lists.pairs = {{kGiven, kGiven}, {x->getID(), tx->getID()}, {y->getID(), ty->getID()}};
                              e.check = [=](const Lists&) {
                                  // The plots move; a source in no plot leaves the target's own.
                                  EXPECT_EQ(ViewSettingsCopy::lookOf(*tx), kRed);
                                  EXPECT_EQ(ViewSettingsCopy::lookOf(*x), kRedUnplotted);
                                  EXPECT_EQ(ViewSettingsCopy::lookOf(*ty), (Look{{1, 0, 0}, Signal::DASHED, 3, {4}}));
                                  EXPECT_EQ(ViewSettingsCopy::lookOf(*lone), kBlue);
                              };
                              return e;
                          }},
                      CopyCase{"two targets aligned to one source", Flags(),
                               [](ViewSettingsCopy& t) {
                                   SignalPtr x = t.named(t.a, u"x", kRed);
                                   // Both targets have the same identity as x, but a source is
                                   // paired once: the first target takes it, and the second is
                                   // listed as unmatched and stays blue.
                                   SignalPtr first = t.named(t.b, u"x", kBlue);
                                   SignalPtr second = t.named(t.b, u"x", kBlue);
                                   Expected e;
                                   e.lists.matched = {first->getID(), kGiven};
                                   e.lists.unmatched = {second->getID(), kGiven};
                                   e.lists.plotted = {first->getID(), kGiven};
                                   e.lists.unplotted = {x->getID(), kGiven};
                                   e.lists.pairs = {{kGiven, kGiven}, {x->getID(), first->getID()}};
                                   e.check = [=](const Lists&) {
                                       EXPECT_EQ(ViewSettingsCopy::lookOf(*first), kRed);
                                       EXPECT_EQ(ViewSettingsCopy::lookOf(*second), kBlue);
                                   };
                                   return e;
                               }},
                      CopyCase{"plots kept where they are", withoutPlots(),
                               [](ViewSettingsCopy& t) {
                                   // The target turns red but stays in plot 4, and the source
                                   // remains in plots 2 and 5.
                                   return onePair(t, Look{{1, 0, 0}, Signal::DASHED, 3, {4}}, kRed);
                               }},
                      CopyCase{"nothing asked for but the pairing", nothingCopied(),
                               [](ViewSettingsCopy& t) { return onePair(t, kBlue, kRed); }},
                      CopyCase{"matrix expanded for its plotted channel", Flags(),
                               [](ViewSettingsCopy& t) { return unexpandedTarget(t, 1, true); }, true},
                      CopyCase{"matrix kept when no channel is plotted", Flags(),
                               [](ViewSettingsCopy& t) { return unexpandedTarget(t, -1, false); }, true},
                      CopyCase{"matrix expanded unplotted when asked", expandingUnplotted(),
                               [](ViewSettingsCopy& t) { return unexpandedTarget(t, -1, true); }, true},
                      CopyCase{"no expansion with the switch off", Flags(),
                               [](ViewSettingsCopy& t) { return unexpandedTarget(t, 1, false); }, false},
                      CopyCase{"no expansion with matrices listed on entry", Flags(),
                               [](ViewSettingsCopy& t) { return unexpandedTarget(t, 1, false, true); }, true},
                      CopyCase{"target expanded where the source is kept", Flags(),
                               [](ViewSettingsCopy& t) {
                                   // The reverse of the cases above: the target has four leaves
                                   // and the source one placeholder. Neither matrix is changed,
                                   // and the target's id goes behind the given entry of list 6.
                                   const ViewSettingsCopy::Matrix source = t.matrixIn(t.a, false);
                                   const ViewSettingsCopy::Matrix target = t.matrixIn(t.b, true);
                                   Expected e;
                                   e.exactLists = false;
                                   e.check = [&t, source, target](const Lists& l) {
                                       EXPECT_EQ(l.expandedOnlyHere, (Ids{kGiven, target.matrix->getID()}));
                                       EXPECT_TRUE(l.expanded.empty());
                                       EXPECT_EQ(t.leavesOf(source.matrix).size(), 1u);
                                       EXPECT_EQ(t.leavesOf(target.matrix).size(), 4u);
                                   };
                                   return e;
                               },
                               true}));

// ---- The visible runs and the alignment cache ----

TEST_F(ViewSettingsCopy, VisibleRunsAreTheShownRunsOfThisInstance) {
    // Three runs that must stay out, each for one reason alone: hidden, marked for deletion, or of
    // another instance.
    RunPtr hidden = std::make_unique<kiv::Set>(repo(), false);
    hidden->setVisible(false);
    RunPtr marked = std::make_unique<kiv::Set>(repo(), false);
    repo().findObject(marked->getID(), strings::DataSet)->setPropertyInt32(strings::MarkedForDelete, 1);
    RunPtr foreign = std::make_unique<kiv::Set>(repo(), false);
    foreign->setInstanceID(77);

    std::unordered_map<int, boost::shared_ptr<kiv::Set>> runs;
    const boost::shared_ptr<kiv::Set> stale(new kiv::Set(repo().findObject(a->getID(), strings::DataSet)));
    const boost::shared_ptr<kiv::Set> kept(new kiv::Set(repo().findObject(hidden->getID(), strings::DataSet)));
    // The map is not empty on entry. The entry of a visible run is replaced by a new object, while
    // a key that belongs to none of the runs, here -1, is left alone.
    runs[a->getID()] = stale;
    runs[-1] = kept;
    kiv::Set::getVisibleKIVRuns(runs, repo());

    // The entry under -1 and the two visible runs a and b make three.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs.at(-1), kept);
    EXPECT_NE(runs.at(a->getID()), stale);
    EXPECT_EQ(runs.at(a->getID())->getID(), a->getID());
    EXPECT_EQ(runs.at(b->getID())->getID(), b->getID());
}

TEST_F(ViewSettingsCopy, CacheOfOneRunTwiceHoldsItsIdentitiesInBothMaps) {
    SignalPtr x = named(a, u"x");
    SignalPtr y = named(a, u"y");
    // A signal of the same name in b must not get into a cache made for a alone.
    named(b, u"x");
    const std::unique_ptr<kiv::AlignCacheMap> cache = kiv::Set::getAlignedCacheMap(a->getID(), a->getID());
    EXPECT_TRUE(cache->filled);
    // With the same run given twice both maps are filled alike, with x and y under their ids, so
    // neither side is left empty.
    for (const kiv::SignalIdentityMap* map : {&cache->first, &cache->second}) {
        EXPECT_EQ(map->size(), 2u);
        EXPECT_EQ(map->count(x->getID()), 1u);
        EXPECT_EQ(map->count(y->getID()), 1u);
    }
}

}  // namespace
}  // namespace kivtest
