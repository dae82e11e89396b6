/*
 * Checks how a signal keeps its origin data, such as names, model, port index and block path, in a
 * separate source row that the first written value brings into being. The tests write through
 * Signal or through the object behind getImpl(), then compare what the getters return with the
 * rows left in the repository. Block path and PNID elements have rows of their own that belong to
 * the source and go with it. Because several signals may link to one source, the later tests
 * follow when that row stays, is deleted, is marked in a bulk removal or is copied.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Adds a raw view of the stored path rows to the shared fixture. Reading them without
// getBlockPath() shows rows that a shorter path should have removed.
class SignalSource : public SignalTest {
protected:
    // (OrderingIndex, text) of the BlockPath rows, ascending id.
    std::vector<std::pair<int, std::u16string>> blockPathRows() {
        Refs rows;
        // The empty filter brings back the rows of all sources, so a test that compares the whole
        // list must account for the paths of each signal it made.
        repo().findObjects(strings::BlockPath, {}, rows);
        std::vector<std::pair<int, std::u16string>> out;
        for (kiv::ObjectRef& r : rows) {
            out.emplace_back(r.getPropertyInt32(strings::OrderingIndex), r.getPropertyUString(strings::BlockPath));
        }
        return out;
    }
    // Makes a new signal on each call, so table cases share no source. The hidden flag is written
    // even for an empty path, which lets a case combine the two.
    SignalPtr withBlockPath(const std::vector<std::u16string>& path, bool hidden = false) {
        SignalPtr s = make();
        s->setBlockPath(path);
        s->setIsHiddenBlock(hidden);
        return s;
    }
};

// Before the first write, list getters and derived texts answer with empty values, while a plain
// stored value such as the name raises an error. Callers have to handle both forms of "nothing
// there".
TEST_F(SignalSource, NewSignalHasNoSourceUntilAValueIsWritten) {
    SignalPtr s = make();
    EXPECT_EQ(s->getSignalSourceID(), 0);
    EXPECT_TRUE(s->getBlockPath().empty());
    EXPECT_TRUE(s->getPNID().empty());
    EXPECT_EQ(s->getBlockName(), u"");
    EXPECT_EQ(s->getDisplayBlockPath(), u"");
    const Raised failure = raised([&] { s->getSignalName(); });
    EXPECT_EQ(failure.id, "kivstore:kvr:PropertyNotSet");
    EXPECT_EQ(failure.args, std::vector<std::string>({"Name"}));
    // None of the reads above, including the one that failed, may create a source row as a side
    // effect.
    EXPECT_TRUE(idsOfClass(strings::SignalSource).empty());

    s->setName(u"speed");
    EXPECT_NE(s->getSignalSourceID(), 0);
    EXPECT_EQ(s->getSignalName(), u"speed");
    // Comparing the full id list with the signal's link shows that one row was made and that the
    // signal points at it.
    EXPECT_EQ(idsOfClass(strings::SignalSource), std::vector<int>({s->getSignalSourceID()}));
}

// The error argument is the stored property's name, which can differ from the getter's:
// getOrigSignalName() reports OriginalSignalName. The integer port index raises like the texts do,
// instead of returning 0.
TEST_F(SignalSource, SourceGettersWithoutASourceRaisePropertyNotSetWithTheirProperty) {
    struct Case {
        const char* property;
        std::function<void(Signal&)> get;
    };
    const std::vector<Case> cases = {
        {"Name", [](Signal& s) { s.getSignalName(); }},
        {"LoggedName", [](Signal& s) { s.getLoggedName(); }},
        {"OriginalSignalName", [](Signal& s) { s.getOrigSignalName(); }},
        {"PropagatedName", [](Signal& s) { s.getPropagatedName(); }},
        {"Model", [](Signal& s) { s.getModel(); }},
        {"TimeSource", [](Signal& s) { s.getTimeSource(); }},
        {"RootSource", [](Signal& s) { s.getRootSource(); }},
        {"RootDataSource", [](Signal& s) { s.getRootDataSource(); }},
        {"HierarchyReference", [](Signal& s) { s.getHierarchyReference(); }},
        {"PortIndex", [](Signal& s) { s.getPortIndex(); }},
    };
    // One signal serves all the cases, which relies on a failed read leaving it without a source.
    SignalPtr s = make();
    for (const Case& c : cases) {
        const Raised failure = raised([&] { c.get(*s); });
        EXPECT_EQ(failure.id, "kivstore:kvr:PropertyNotSet") << c.property;
        EXPECT_EQ(failure.args, std::vector<std::string>({c.property}));
    }
}

TEST_F(SignalSource, NamedValuesReadBackWhatWasWritten) {
    struct Case {
        const char* what;
        std::function<void(Signal&, const std::u16string&)> set;
        std::function<std::u16string(Signal&)> get;
    };
    // Lambdas adapt members whose parameters don't fit the table, such as setBlockSubPath(), which
    // takes the address of the text.
    const std::vector<Case> cases = {
        {"name", &Signal::setName, &Signal::getSignalName},
        {"logged name", &Signal::setLoggedName, &Signal::getLoggedName},
        {"propagated name", &Signal::setPropagatedName, &Signal::getPropagatedName},
        {"model", &Signal::setModel, &Signal::getModel},
        {"time source", &Signal::setTimeSource, &Signal::getTimeSource},
        {"root source", &Signal::setRootSource, &Signal::getRootSource},
        {"root data source", &Signal::setRootDataSource, &Signal::getRootDataSource},
        {"hierarchy reference", &Signal::setHierarchyReference, &Signal::getHierarchyReference},
        {"data source", &Signal::setDataSource, [](Signal& s) { return s.getDataSource(); }},
        {"description", [](Signal& s, const std::u16string& t) { s.setDescription(t); }, &Signal::getDescription},
        {"legend tooltip", [](Signal& s, const std::u16string& t) { s.setCustomLegendTooltip(t); },
         &Signal::getCustomLegendTooltip},
        {"block sub-path", [](Signal& s, const std::u16string& t) { s.setBlockSubPath(&t); }, &Signal::getBlockSubPath},
    };
    SignalPtr s = make();
    for (const Case& c : cases) {
        // Widens the label one char at a time, which is right for ASCII only. Each case gets its
        // own text, "text of model" for example, so a getter that read another case's property
        // would not match.
        const std::u16string text = u"text of " + std::u16string(c.what, c.what + std::char_traits<char>::length(c.what));
        c.set(*s, text);
        EXPECT_EQ(c.get(*s), text) << c.what;
    }
    s->setPortIndex(4);
    EXPECT_EQ(s->getPortIndex(), 4);
    // All source values of one signal live in one row.
    EXPECT_EQ(idsOfClass(strings::SignalSource).size(), 1u);

    // The order is logged, original, propagated. Three different words expose swapped arguments,
    // and the logged and propagated names replace those written by the loop.
    s->setExportNames(u"logged", u"original", u"propagated");
    EXPECT_EQ(s->getLoggedName(), u"logged");
    EXPECT_EQ(s->getOrigSignalName(), u"original");
    EXPECT_EQ(s->getPropagatedName(), u"propagated");

    // The loop left a non-empty hierarchy reference, which makes this true. Writing an empty one
    // turns it off.
    EXPECT_TRUE(s->ignoreParentsWhenGroupingByDataHierarhcy());
    s->setHierarchyReference(u"");
    EXPECT_FALSE(s->ignoreParentsWhenGroupingByDataHierarhcy());
}

TEST_F(SignalSource, WritingAShorterBlockPathReplacesTheElementRows) {
    SignalPtr s = make();
    s->setBlockPath({u"top", u"top/sub", u"top/sub/Gain"});
    EXPECT_EQ(s->getBlockPath(), std::vector<std::u16string>({u"top", u"top/sub", u"top/sub/Gain"}));
    s->setBlockPath({u"only"});
    // Had the old rows stayed, positions 1 and 2 would still be listed here beside the new
    // position 0.
    EXPECT_EQ(blockPathRows(), (std::vector<std::pair<int, std::u16string>>{{0, u"only"}}));
    EXPECT_EQ(s->getBlockPath(), std::vector<std::u16string>({u"only"}));
    s->setBlockPath({});
    EXPECT_TRUE(blockPathRows().empty());

    s->setPNID({u"id1", u"id2"});
    EXPECT_EQ(s->getPNID(), std::vector<std::u16string>({u"id1", u"id2"}));
    // PNID elements are kept apart from path elements, so writing two ids must not bring back a
    // block path.
    EXPECT_TRUE(s->getBlockPath().empty());
}

// setBlockPath() replaces the old rows, so the duplicate position has to be built by creating a
// row directly. The reader then returns one element for position 0, not two.
TEST_F(SignalSource, OfTwoElementRowsAtOnePositionTheLaterOneWins) {
    SignalPtr s = make();
    s->setBlockPath({u"first"});
    inTransaction(repo(), [&] {
        const orq::ObjectHandle source = repo().findObject(s->getSignalSourceID(), strings::SignalSource)->getObjRef();
        // PropertySpec is given addresses, so the values are named locals that outlive the
        // createObject() call.
        const std::u16string text = u"second";
        const std::int32_t index = 0;
        repo().createObject(strings::BlockPath,
                            {kiv::PropertySpec(strings::SignalSourceID, &source, kiv::PropObjectRef),
                             kiv::PropertySpec(strings::BlockPath, &text, kiv::PropUString),
                             kiv::PropertySpec(strings::OrderingIndex, &index, kiv::PropInt32)},
                            false);
    });
    EXPECT_EQ(s->getBlockPath(), std::vector<std::u16string>({u"second"}));
}

// A doubled slash is an escaped slash inside a name and stays doubled in the result. For
// "top/sub/a//b" the cut falls after "sub/", giving "a//b". Only the last path element counts, so
// {"top", "top/sub/Gain"} gives "Gain". A single slash doesn't split in every case: "m/a/b" gives
// "b", but "a/b" comes back whole.
TEST_F(SignalSource, BlockNameIsTheLastElementAfterItsLastUnescapedSlash) {
    struct Case {
        std::vector<std::u16string> path;
        std::u16string name;
    };
    const std::vector<Case> cases = {
        {{u"top", u"top/sub/Gain"}, u"Gain"},
        {{u"top/sub/a//b"}, u"a//b"},
        {{u"m/a//b"}, u"a//b"},
        {{u"m/a/b"}, u"b"},
        {{u"x"}, u"x"},
        {{u"a/b"}, u"a/b"},
        {{u"top//x"}, u"top//x"},
        {{u"//a//b"}, u"//a//b"},
        {{u"a//b"}, u"a//b"},
        {{}, u""},
    };
    for (const Case& c : cases) {
        // An empty path is tested first because back() on an empty vector is undefined. Narrowing
        // to char is enough for these ASCII paths.
        EXPECT_EQ(withBlockPath(c.path)->getBlockName(), c.name)
            << (c.path.empty() ? std::string("(empty)") : std::string(c.path.back().begin(), c.path.back().end()));
    }
}

// A later element loses the part before its slash, since that names the referenced model: "m/Ref"
// and "ref/Gain" join as "m/Ref/Gain". An element without a slash is appended as it is, with no
// separator. Hiding drops the last block, so a single-element path shows nothing.
TEST_F(SignalSource, DisplayBlockPathJoinsTheElementsAndDropsAHiddenBlock) {
    struct Case {
        const char* what;
        std::vector<std::u16string> path;
        bool hidden;
        std::u16string shown;
    };
    const std::vector<Case> cases = {
        {"model reference", {u"m/Ref", u"ref/Gain"}, false, u"m/Ref/Gain"},
        {"element without slash", {u"top/Ref", u"Gain"}, false, u"top/RefGain"},
        {"hidden single block", {u"m/sub/Blk"}, true, u""},
        {"hidden last block", {u"m/Ref", u"ref/Gain"}, true, u"m/Ref"},
        {"hidden block, no path", {}, true, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(withBlockPath(c.path, c.hidden)->getDisplayBlockPath(), c.shown) << c.what;
}

// Ports 0 and -1 can be stored but are shown as empty text. The positive cases come first, so an
// old "12" left on display would be noticed.
TEST_F(SignalSource, DisplayPortIndexShowsOnlyPositivePorts) {
    SignalPtr s = make();
    for (const auto& c : std::vector<std::pair<int, std::u16string>>{{3, u"3"}, {12, u"12"}, {0, u""}, {-1, u""}}) {
        s->setPortIndex(c.first);
        EXPECT_EQ(s->getDisplayPortIndex(), c.second) << c.first;
    }
}

TEST_F(SignalSource, SharedSourceStaysWhileAnotherSignalUsesIt) {
    SignalPtr a = make();
    a->setName(u"shared");
    a->setBlockPath({u"top/a"});
    SignalPtr b = make();
    b->setSignalSourceID(a->getSignalSourceID());
    EXPECT_EQ(b->getSignalName(), u"shared");

    // Only a's link is given up. The source and its path rows must survive because b still reads
    // them.
    a->getImpl()->removeSignalSource(false, false);
    EXPECT_EQ(idsOfClass(strings::SignalSource), std::vector<int>({b->getSignalSourceID()}));
    EXPECT_EQ(b->getBlockPath(), std::vector<std::u16string>({u"top/a"}));

    b->setSignalSourceID(0);  // names no source: the link stays
    EXPECT_EQ(b->getSignalName(), u"shared");
}

TEST_F(SignalSource, RemovingAnUnsharedSourceDeletesItsRowsAndLaterWritesMakeANewOne) {
    SignalPtr s = make();
    s->setName(u"own");
    s->setBlockPath({u"top", u"top/x"});
    s->setPNID({u"p"});
    // Read before the removal, as the signal reports 0 afterwards.
    const int removed = s->getSignalSourceID();
    s->getImpl()->removeSignalSource(false, false);
    EXPECT_TRUE(idsOfClass(strings::SignalSource).empty());
    EXPECT_TRUE(idsOfClass(strings::BlockPath).empty());
    EXPECT_TRUE(idsOfClass(strings::PNID).empty());
    EXPECT_EQ(s->getSignalSourceID(), 0);

    s->setName(u"again");
    // The table is empty by now, yet the new row gets a different id. An id held from before the
    // removal therefore doesn't name the new source.
    EXPECT_NE(s->getSignalSourceID(), removed);
    EXPECT_EQ(idsOfClass(strings::SignalSource), std::vector<int>({s->getSignalSourceID()}));
}

// Outside a bulk removal b would keep the source alive. Here b is already marked, so a counts as
// the last user and the source is marked too.
TEST_F(SignalSource, InABulkRemovalSharersAlreadyMarkedForDeletionDoNotKeepTheSource) {
    SignalPtr a = make();
    a->setName(u"shared");
    SignalPtr b = make();
    b->setSignalSourceID(a->getSignalSourceID());
    const int source = a->getSignalSourceID();

    // getPackageAndClass() fills this name for the findClass() call that follows, and it is reused
    // for the second class.
    std::string className;
    orq::ClassHandle signals = repo().getPackageAndClass(strings::Signal, className).findClass(className);
    orq::ClassHandle sources = repo().getPackageAndClass(strings::SignalSource, className).findClass(className);
    // Both classes need an open bulk deletion before anything is marked: signals for b's row,
    // sources for the row that removeSignalSource() adds.
    repo().beginBulkObjectDeletion(signals);
    repo().beginBulkObjectDeletion(sources);
    orq::ObjectHandle bRow = b->getORQObjectRef();
    repo().addObjectForBulkDeletion(bRow);

    a->getImpl()->removeSignalSource(false, true);
    orq::ObjectHandle sourceRow = repo().getObjectRef(source, sources);
    // Until the commit the source row can still be fetched and merely carries the mark. The rows
    // disappear at the commits below.
    EXPECT_TRUE(repo().getIsMarkedForBulkDelete(sourceRow));
    repo().commitBulkObjectDeletion(signals);
    repo().commitBulkObjectDeletion(sources);
    EXPECT_TRUE(idsOfClass(strings::SignalSource).empty());
}

TEST_F(SignalSource, RelinkingDeletesTheOldUnsharedSourceAndAMissingIdKeepsIt) {
    SignalPtr a = make();
    a->setName(u"a");
    SignalPtr b = make();
    b->setName(u"b");
    const int old = b->getSignalSourceID();

    // No source has this id in so small a repository. The link must be checked before the old
    // source is dropped, or b would lose its name.
    b->setSignalSourceID(old + 1000);
    EXPECT_EQ(b->getSignalSourceID(), old);
    EXPECT_EQ(b->getSignalName(), u"b");

    b->setSignalSourceID(a->getSignalSourceID());
    EXPECT_EQ(b->getSignalSourceID(), a->getSignalSourceID());
    EXPECT_EQ(b->getSignalName(), u"a");
    // The source b had before had no other user, so relinking deletes it and a's is the only row
    // left.
    EXPECT_EQ(idsOfClass(strings::SignalSource), std::vector<int>({a->getSignalSourceID()}));
    // Relinking to the source it has already changes nothing.
    b->setSignalSourceID(a->getSignalSourceID());
    EXPECT_EQ(b->getSignalName(), u"a");
}

TEST_F(SignalSource, CopyOfASourceTakesAllButTheExportNames) {
    SignalPtr from = make();
    from->setName(u"n");
    from->setModel(u"plant");
    from->setTimeSource(u"t");
    from->setRootSource(u"r");
    from->setRootDataSource(u"rd");
    from->setHierarchyReference(u"h");
    from->setPortIndex(2);
    from->setLoggedName(u"from logged");
    from->setDataSource(u"ds");
    from->setBlockPath({u"top", u"top/blk"});
    from->setPNID({u"p1"});
    SignalPtr to = make();
    // The target already has a logged name that differs from the origin's, so an overwrite by the
    // copy would show.
    to->setLoggedName(u"kept");

    from->getImpl()->copySignalSourceTo(to->getImpl());
    EXPECT_EQ(to->getSignalName(), u"n");
    EXPECT_EQ(to->getModel(), u"plant");
    EXPECT_EQ(to->getTimeSource(), u"t");
    EXPECT_EQ(to->getRootSource(), u"r");
    EXPECT_EQ(to->getRootDataSource(), u"rd");
    EXPECT_EQ(to->getHierarchyReference(), u"h");
    EXPECT_EQ(to->getPortIndex(), 2);
    EXPECT_EQ(to->getDataSource(), u"ds");
    // Element rows are copied as well as the plain values, so both lists must match in content and
    // order.
    EXPECT_EQ(to->getBlockPath(), from->getBlockPath());
    EXPECT_EQ(to->getPNID(), from->getPNID());
    EXPECT_EQ(to->getLoggedName(), u"kept");
}

// After the reset b starts from a's values in a row of its own. Writing b's name then proves the
// split, because with a shared row a's name would change too.
TEST_F(SignalSource, ResetWithCopyGivesASignalASourceOfItsOwn) {
    SignalPtr a = make();
    a->setName(u"shared");
    SignalPtr b = make();
    b->setSignalSourceID(a->getSignalSourceID());
    b->getImpl()->resetSignalSourceWithCopy(*a->getImpl());
    EXPECT_NE(b->getSignalSourceID(), a->getSignalSourceID());
    b->setName(u"own");
    EXPECT_EQ(a->getSignalName(), u"shared");
    EXPECT_EQ(b->getSignalName(), u"own");
}

TEST_F(SignalSource, RealPartOfACompositeComplexValueShowsItsParentsDataSource) {
    std::unique_ptr<kiv::Set> run = newRun();
    const ComplexScalar c = complexBelow(SignalPtr());
    // All three parts go into one run, since the run decides whether complex values stay
    // composite.
    for (const SignalPtr& s : {c.whole, c.real, c.imag}) setInt(*s, strings::FK_SetID, run->getID());
    c.whole->setDataSource(u"whole");
    c.real->setDataSource(u"real");
    EXPECT_EQ(c.real->getDataSource(), u"whole");
    // Passing true reads the real part's own stored value, which the lookup through the parent
    // hides but does not overwrite.
    EXPECT_EQ(c.real->getImpl()->getDataSource(true), u"real");
}

}  // namespace
}  // namespace kivtest
