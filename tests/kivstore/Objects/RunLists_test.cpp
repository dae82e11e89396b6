/*
 * Checks which runs and signals the list, count and search functions of Set return, and in what
 * order. The fixtures write rows that differ in the properties the queries look at, and the tests
 * compare lists of IDs. Results are not sorted before the comparison, so their order counts as
 * much as their content. Run lists go by position, while signal lists are expected by ascending
 * ID, which is why the expected signal IDs are sorted first.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

// Runs of two instances and three applications, some hidden or marked.
class VisibleRuns : public RunsTest {
protected:
    void SetUp() override {
        RunsTest::SetUp();
        // The number in a run's name is its position. The rows are made out of that order, so
        // sorting by position and sorting by ID give different lists.
        kiv5 = addRunRow(kInstance, Set::kiv, 5);
        kiv1 = addRunRow(kInstance, Set::kiv, 1);
        kiv3 = addRunRow(kInstance, Set::kiv, 3);
        cmp4 = addRunRow(kInstance, Set::KIVComparison, 4);
        cmp0 = addRunRow(kInstance, Set::KIVComparison, 0);
        cmp2 = addRunRow(kInstance, Set::KIVComparison, 2);
        custom = addRunRow(kInstance, Set::CustomApp, -1);
        // Its position 2 lies between kiv1 and kiv3, so it would show up in the middle of the
        // lists if the flag were ignored.
        const int hidden = addRunRow(kInstance, Set::kiv, 2);
        row(hidden)->setPropertyInt32(strings::Visible, 1);
        const int marked = addRunRow(kInstance, Set::KIVComparison, 1);
        row(marked)->setPropertyInt32(strings::MarkedForDelete, 1);
        other = addRunRow(77, Set::kiv, 0);
    }

    // Instance 0 stands for the repository's own instance, which is why the run of instance 77 is
    // missing unless that instance is named.
    std::vector<int> listed(Set::Application application, bool descending = false, std::int64_t instance = 0) {
        Refs runs;
        if (descending) {
            Set::getAllVisibleRunsInDescendingOrder(repo(), application, runs, instance);
        } else {
            Set::getAllVisibleRuns(repo(), application, runs, instance);
        }
        return idsOf(runs);
    }

    int kiv5 = 0, kiv1 = 0, kiv3 = 0, cmp4 = 0, cmp0 = 0, cmp2 = 0, custom = 0, other = 0;
};

TEST_F(VisibleRuns, AllKIVListsInspectorRunsInTheAskedOrderThenComparisonRunsAscending) {
    EXPECT_EQ(listed(Set::AllKIV), (std::vector<int>{kiv1, kiv3, kiv5, cmp0, cmp2, cmp4}));
    EXPECT_EQ(listed(Set::AllKIV, true), (std::vector<int>{kiv5, kiv3, kiv1, cmp0, cmp2, cmp4}));
}

TEST_F(VisibleRuns, OneApplicationOrAllOfThemInOneSequence) {
    EXPECT_EQ(listed(Set::kiv), (std::vector<int>{kiv1, kiv3, kiv5}));
    EXPECT_EQ(listed(Set::KIVComparison, true), (std::vector<int>{cmp4, cmp2, cmp0}));
    EXPECT_EQ(listed(Set::AllApplications), (std::vector<int>{custom, cmp0, kiv1, cmp2, kiv3, cmp4, kiv5}));
    EXPECT_EQ(listed(Set::markwell), std::vector<int>{});
    // Three kiv runs, three comparison runs and one custom run make 7; the hidden, the marked and
    // the foreign run are not counted. AllKIV leaves out the custom one.
    EXPECT_EQ(Set::getRunCount(repo(), Set::AllApplications), 7);
    EXPECT_EQ(Set::getRunCount(repo(), Set::AllKIV), 6);
}

TEST_F(VisibleRuns, AnotherInstanceIsListedOnlyWhenAskedFor) {
    EXPECT_EQ(listed(Set::kiv, false, 77), std::vector<int>{other});
    EXPECT_EQ(listed(Set::kiv, false, kInstance), (std::vector<int>{kiv1, kiv3, kiv5}));
}

TEST_F(VisibleRuns, ResultsAreAppendedToTheList) {
    Refs runs;
    Set::getAllVisibleRuns(repo(), Set::CustomApp, runs, 0);
    Set::getAllVisibleRuns(repo(), Set::CustomApp, runs, 0);
    EXPECT_EQ(idsOf(runs), (std::vector<int>{custom, custom}));
}

TEST_F(VisibleRuns, RunIDsAreSortedByIDNotByPosition) {
    // The 99 is gone afterwards: this function replaces what the vector held, where the functions
    // that fill Refs append. IDs follow the order of creation, so the run at position 5 comes
    // first.
    std::vector<int> ids = {99};
    Set::getAllVisibleRunIDs(repo(), Set::kiv, ids);
    EXPECT_EQ(ids, (std::vector<int>{kiv5, kiv1, kiv3}));
}

// Two runs whose signals cover every query type: K of the inspector (its
// complex signals are listed once) and C of a custom application.
class RunSignals : public RunsTest {
protected:
    void SetUp() override {
        RunsTest::SetUp();
        k = addRunRow(kInstance, Set::kiv, 0);
        c = addRunRow(kInstance, Set::CustomApp, 1);
        named["top"] = addSignal(k, {{strings::HasChildren, 1}});
        const int top = named["top"];
        named["leafLogged"] = addSignal(k, {{strings::FK_Parent, top}, {strings::Checked, 1}}, u"resampled");
        named["leafStreamed"] =
            addSignal(k, {{strings::FK_Parent, top}, {strings::SourceType, 1}, {strings::Checked, 2}}, u"uniform");
        named["imported"] = addSignal(k, {{strings::SourceType, 2}});
        named["imag"] = addSignal(k, {{strings::FK_Parent, top}, {strings::IsImagPartOfComplex, 1}});
        named["hiddenLazy"] = addSignal(k, {{strings::HideInKIV, 1}, {strings::LazyExpand, 1}});
        named["nonExpanded"] = addSignal(k, {{strings::WasNonExpanded, 1}, {strings::HasChildren, 1}});
        named["cLeaf"] = addSignal(c);
        named["cImag"] = addSignal(c, {{strings::IsImagPartOfComplex, 1}});
        // These two signals name themselves in this property, which can be written only once the
        // row exists and has an ID.
        for (const char* owner : {"imported", "cLeaf"}) {
            row(named[owner], strings::Signal)->setPropertyInt32(strings::IdOfSignalWhoHasMyData, named[owner]);
        }
    }

    std::vector<int> ids(std::initializer_list<const char*> names) {
        std::vector<int> out;
        // operator[] enters an unknown name with ID 0, so a misspelt name shows up as a failing
        // comparison.
        for (const char* name : names) out.push_back(named[name]);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<int> listed(int type, int runID) {
        Refs signals;
        Set::getAllSignals(&repo(), static_cast<Set::SignalQueryType>(type), runID, signals);
        return idsOf(signals);
    }

    int k = 0;
    int c = 0;
    std::map<std::string, int> named;
};

TEST_F(RunSignals, EachQueryTypeListsItsSignals) {
    struct Case {
        int type;
        int run;
        std::vector<int> expected;
    };
    // Type 0 takes shown signals without a parent. Type 1 takes the leaves, where K drops the
    // imaginary part but the custom run C keeps it; type 12 brings it back for K. Among the
    // signals of type 2, SourceType separates type 4 (unset), type 5 (1) and type 8 (2), and type
    // 13 takes both set values. Type 15 pays no heed to the run, so K and 0 give the same list.
    // The value 99 gives the same list as type 2.
    const std::vector<Case> cases = {
        {0, k, ids({"top", "imported", "nonExpanded"})},
        {1, k, ids({"leafLogged", "leafStreamed", "imported"})},
        {1, c, ids({"cLeaf", "cImag"})},
        {2, k, ids({"top", "leafLogged", "leafStreamed", "imported", "nonExpanded"})},
        {3, k, ids({"leafLogged", "leafStreamed"})},
        {4, k, ids({"top", "leafLogged", "nonExpanded"})},
        {5, k, ids({"leafStreamed"})},
        {6, k, ids({"leafStreamed"})},
        {7, k, ids({"leafLogged"})},
        {8, k, ids({"imported"})},
        {9, k, ids({"leafStreamed"})},
        {10, k, ids({"hiddenLazy"})},
        {11, k, ids({"nonExpanded"})},
        {12, k, ids({"leafLogged", "leafStreamed", "imported", "imag"})},
        {13, k, ids({"leafStreamed", "imported"})},
        {14, k, ids({"top", "leafLogged", "leafStreamed", "imported", "imag", "nonExpanded"})},
        {15, k, ids({"imported", "cLeaf"})},
        {15, 0, ids({"imported", "cLeaf"})},
        {99, k, ids({"top", "leafLogged", "leafStreamed", "imported", "nonExpanded"})},
    };
    for (const Case& q : cases) {
        EXPECT_EQ(listed(q.type, q.run), q.expected) << "type " << q.type << " run " << q.run;
    }
}

TEST_F(RunSignals, CountsAreWhatTheListsHoldOfTheRunAndSumOverTheInstance) {
    for (int type = 0; type <= 16; ++type) {
        const auto queryType = static_cast<Set::SignalQueryType>(type);
        int sum = 0;
        for (const int run : {k, c}) {
            Refs listedSignals;
            Set::getAllSignals(&repo(), queryType, run, listedSignals);
            // Counting only the run's own signals matters for type 15, whose list crosses runs:
            // for K it holds two signals, but the count is 1.
            const auto ofRun = std::count_if(listedSignals.begin(), listedSignals.end(), [&](kiv::ObjectRef& s) {
                return s.getPropertyInt32(strings::FK_SetID) == run;
            });
            const int count = Set::getNumberOfSignals(repo(), queryType, run);
            EXPECT_EQ(count, ofRun) << "type " << type << " run " << run;
            sum += count;
        }
        // Run 0 means all runs of the instance, so its count has to equal the two added up. For
        // type 1 that is 3 of K and 2 of C, 5 in all.
        EXPECT_EQ(Set::getNumberOfSignals(repo(), queryType, 0), sum) << "type " << type;
    }
    boost::shared_ptr<Set> run;
    ASSERT_TRUE(Set::lookupSet(k, run, repo()));
    EXPECT_EQ(run->getNumberOfSignals(Set::LeafQuery), 3);
}

TEST_F(RunSignals, SignalsOfAnotherInstanceAreNotCountedOverAllRuns) {
    const int foreignRun = addRunRow(77, Set::kiv, 0);
    const int foreign = addSignal(foreignRun);
    row(foreign, strings::Signal)->setPropertyInt64(strings::InstanceID, 77);
    // K gives five signals, as its hidden one and the imaginary part are left out, and C gives
    // two, which makes 7. The foreign signal would make it 8; it is counted only when its run is
    // named.
    EXPECT_EQ(Set::getNumberOfSignals(repo(), Set::AllQuery, 0), 7);
    EXPECT_EQ(Set::getNumberOfSignals(repo(), Set::AllQuery, foreignRun), 1);
}

TEST_F(RunSignals, DomainListsTheShownSignalsOfOneDomain) {
    for (const char* name : {"leafStreamed", "hiddenLazy", "imported"}) {
        row(named[name], strings::Signal)->setPropertyStdString(strings::DomainType, "sim");
    }
    EXPECT_EQ(Set::getAllSignalIDsByDomain(repo(), k, "sim"), ids({"leafStreamed", "imported"}));
    EXPECT_EQ(Set::getAllSignalIDsByDomain(repo(), c, "sim"), std::vector<int>{});
}

TEST_F(RunSignals, CheckedSignalsComeFromTheVisibleRunsOfThisInstance) {
    const int hiddenRun = addRunRow(kInstance, Set::kiv, 0);
    row(hiddenRun)->setPropertyInt32(strings::Visible, 1);
    addSignal(hiddenRun, {{strings::Checked, 1}});
    const int foreignRun = addRunRow(77, Set::kiv, 0);
    addSignal(foreignRun, {{strings::Checked, 1}});
    const int checkedInC = addSignal(c, {{strings::Checked, 4}});
    addSignal(c, {{strings::Checked, 4}, {strings::HideInKIV, 1}});
    Refs checked;
    Set::getAllCheckedSignalsInVisibleRuns(repo(), checked);
    std::vector<int> expected = ids({"leafLogged", "leafStreamed"});
    // This signal was made after those of the fixture and has the highest ID of the three, so
    // adding it at the end keeps the list in ID order.
    expected.push_back(checkedInC);
    EXPECT_EQ(idsOf(checked), expected);
}

TEST_F(RunSignals, HierarchyTestsLookAtTheRunsSignals) {
    boost::shared_ptr<Set> runK;
    boost::shared_ptr<Set> runC;
    ASSERT_TRUE(Set::lookupSet(k, runK, repo()));
    ASSERT_TRUE(Set::lookupSet(c, runC, repo()));
    EXPECT_FALSE(runK->getRunHasCustomHierarchy());
    EXPECT_FALSE(runK->getRunHasDataHierarchy());
    // Each run gets one kind only, which keeps the two tests apart: the custom hierarchy is read
    // from the signal's source, the data hierarchy from a flag on the signal itself.
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> source = repo().createObject(strings::SignalSource, false);
        source->setPropertyUString(strings::HierarchyReference, u"bus.a");
        row(named["top"], strings::Signal)->setPropertyObject(strings::SignalSourceID, *source);
        row(named["cLeaf"], strings::Signal)->setPropertyInt32(strings::HasDataHierarchy, 1);
    });
    EXPECT_TRUE(runK->getRunHasCustomHierarchy());
    EXPECT_FALSE(runK->getRunHasDataHierarchy());
    EXPECT_FALSE(runC->getRunHasCustomHierarchy());
    EXPECT_TRUE(runC->getRunHasDataHierarchy());
}

// Signals found by name: the source's name, a bus leaf's name, or a block
// path and name written with points.
class SignalsByName : public RunsTest {
protected:
    // Builds the rows that the name search joins: the signal points to a source that holds the
    // name, and the block path, if one is given, is a row of its own pointing to that same source.
    // The signal itself holds neither text.
    int signalNamed(int runID, const std::u16string& name, const std::u16string& blockPath = u"",
                    const std::string& domain = "") {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> source = repo().createObject(strings::SignalSource, false);
            source->setPropertyUString(strings::Name, name);
            if (!blockPath.empty()) {
                std::unique_ptr<kiv::ObjectRef> path = repo().createObject(strings::BlockPath, false);
                path->setPropertyUString(strings::BlockPath, blockPath);
                path->setPropertyObject(strings::SignalSourceID, *source);
            }
            id = addSignal(runID);
            std::unique_ptr<kiv::ObjectRef> signal = row(id, strings::Signal);
            signal->setPropertyObject(strings::SignalSourceID, *source);
            signal->setPropertyStdString(strings::DomainType, domain);
        });
        return id;
    }

    std::vector<int> byName(const std::u16string& name, int runID, const std::string* domain = nullptr) {
        Refs found;
        if (domain) {
            Set::getSignalsByNameAndDomain(repo(), name, *domain, runID, found);
        } else {
            Set::getAllSignalsByName(repo(), name, runID, found);
        }
        return idsOf(found);
    }
};

TEST_F(SignalsByName, FindsBySourceNameLeafNameOrDottedBlockPath) {
    const int run = addRunRow(kInstance, Set::kiv, 0);
    const int y = signalNamed(run, u"y", u"x", "sim");
    const int r = signalNamed(run, u"r", u"p/q");
    const int dotted = signalNamed(run, u"a.b");
    const int leaf = signalNamed(run, u"other");
    row(leaf, strings::Signal)->setPropertyUString(strings::LeafBusSignal, u"bus.leaf");
    const std::string sim = "sim";
    const std::string logged = "logged";

    struct Case {
        std::u16string name;
        const std::string* domain;
        std::vector<int> expected;
    };
    // A text that is a full source or leaf name matches as it is, points included, as a.b does.
    // Otherwise the part after the last point is the name and what stands before it is the block
    // path, with points for slashes: p.q.r finds r under p/q. If either part is empty, as in .y
    // and x., nothing is found.
    const std::vector<Case> cases = {
        {u"y", nullptr, {y}},
        {u"x.y", nullptr, {y}},
        {u"p.q.r", nullptr, {r}},
        {u"a.b", nullptr, {dotted}},
        {u"bus.leaf", nullptr, {leaf}},
        {u"x.y", &sim, {y}},
        {u"x.y", &logged, {}},
        {u".y", nullptr, {}},
        {u"x.", nullptr, {}},
        {u"", nullptr, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(byName(c.name, run, c.domain), c.expected) << intl::to_string(c.name);
    }
    EXPECT_EQ(byName(u"y", run + 1000), std::vector<int>{});
}

TEST_F(SignalsByName, TheBlockPathSearchRunsOnlyForAnEmptyList) {
    const int run = addRunRow(kInstance, Set::kiv, 0);
    const int y = signalNamed(run, u"y", u"x");
    Refs found;
    Set::getAllSignalsByName(repo(), u"y", run, found);
    // The list already holds y, so the search by block path is not made and y is not added a
    // second time. With an empty list x.y does find it, as the table in the test above shows.
    Set::getAllSignalsByName(repo(), u"x.y", run, found);
    EXPECT_EQ(idsOf(found), std::vector<int>{y});
}

}  // namespace
}  // namespace kivtest
