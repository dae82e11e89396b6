/*
 * Checks the ways a signal's row, samples and companions reach another signal: createDeepCopy
 * within a repository, clone into the same or another one, clone of a whole run, and mergeSignals.
 * Tests write rows and chunks directly through the fixture, perform one operation, and read the
 * stored properties back rather than trusting the returned object alone. A recurring concern is
 * the holder, the signal whose chunks a leaf reads through: its id must end up naming a signal on
 * the copy's side. Clones into another repository and merges run inside a transaction of the
 * repository they write to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

const std::string kInternalError = "kivstore:kvr:InternalError";

// Signals of one run with chunks written directly, copied, cloned and merged
// the way the run operations and the host methods call it.
class SignalCopies : public SampleTest {
protected:
    void SetUp() override {
        SampleTest::SetUp();
        run_ = newRun();
    }

    // The signal belongs to the fixture's run, so tests that clone the run or follow its byte
    // total find it there. setParentSetID takes the id by address, hence the local.
    SignalPtr inRun() {
        SignalPtr s = make();
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        return s;
    }

    // Counts the Chunk rows that refer to this signal's own row. A leaf that reads through another
    // signal therefore counts 0, even though it has samples to read.
    std::size_t chunkCount(Signal& s) {
        Refs found;
        repo().findObjects(strings::Chunk, {}, found, {kiv::ObjectConstraint(strings::Signal, s.getImplObjectRef())});
        return found.size();
    }

    // A leaf of a composite record: element of 8 bytes at the offset of a
    // 16-byte record held by holder.
    static void leafOf(Signal& s, int holder, std::int32_t offset) {
        // The setter takes addresses. Two such leaves at offsets 0 and 8 fill the 16-byte record
        // exactly, which is how the real and imaginary parts are laid out below.
        const int size = 8, composite = 16;
        s.setLeafInfoForCompositeSignal(&size, &composite, &offset, &holder);
    }

    void inTx(const std::function<void()>& body) { inTransaction(repo(), body); }

    std::unique_ptr<kiv::Set> run_;
};

// Covers both meanings of the target argument: a null pointer asks for a new signal, while an
// existing one is overwritten in place and keeps its id.
TEST_F(SignalCopies, DeepCopyWithNullTargetMakesOneRowAndGivenTargetIsWritten) {
    SignalPtr source = inRun();
    source->setInterpMethod("linear");
    const std::size_t before = idsOfClass(strings::Signal).size();
    SignalPtr copy;
    source->createDeepCopy(copy, Signal::COPY_PROPERTIES);
    ASSERT_TRUE(copy);
    EXPECT_EQ(idsOfClass(strings::Signal).size(), before + 1);
    EXPECT_EQ(copy->getInterpMethod(), "linear");

    SignalPtr given = make();
    const int givenID = given->getID();
    // Counted after given was made, so its row is already included; any growth from here on would
    // mean the copy created a row instead of writing into the target.
    const std::size_t now = idsOfClass(strings::Signal).size();
    source->createDeepCopy(given, Signal::COPY_PROPERTIES);
    EXPECT_EQ(given->getID(), givenID);
    EXPECT_EQ(idsOfClass(strings::Signal).size(), now);
    EXPECT_EQ(given->getInterpMethod(), "linear");
}

// The plain settings of the row reach the copy as the source stores them,
// every kind of value alike; the alignment method in lower case and the
// direct-read mark reset.
TEST_F(SignalCopies, DeepCopyCarriesThePlainSettingsOfTheRow) {
    SignalPtr source = inRun();
    kiv::ObjectRef& from = *source->getImplObjectRef();
    // The property names are held by pointer so that one loop can write them, a second can compare
    // them, and a failure can print the name concerned. A new plain setting needs just one more
    // entry here.
    const std::vector<std::pair<const std::string*, std::int32_t>> ints = {
        {&strings::SourceType, 2},          {&strings::LineWidth, 3},       {&strings::Marker, 2},
        {&strings::SupportsThinning, 1},    {&strings::TmNumPoints, 77},    {&strings::IsTopLevelElement, 1},
        {&strings::IsImagPartOfComplex, 1}, {&strings::IsForEach, 1},       {&strings::HasDuplicateTimes, 1},
        {&strings::OverrideGlobalTol, 1},   {&strings::HasDataHierarchy, 1}};
    const std::vector<std::pair<const std::string*, double>> reals = {{&strings::Abs, 1e-3},
                                                                      {&strings::Rel, 2e-3},
                                                                      {&strings::TimeTol, 0.5},
                                                                      {&strings::ForwardTimeTol, 0.25},
                                                                      {&strings::BackwardTimeTol, 0.75},
                                                                      {&strings::TmSampleRate, 4.5},
                                                                      {&strings::TmSampleTime, 0.125},
                                                                      {&strings::TmStartTime, 1.5},
                                                                      {&strings::TmAvgSampleRate, 3.5},
                                                                      {&strings::TmMinTimeRange, -1.0},
                                                                      {&strings::TmMaxTimeRange, 9.0},
                                                                      {&strings::FixedIncr, 0.0625}};
    const std::vector<std::pair<const std::string*, std::u16string>> texts = {
        {&strings::TmSampleRateUnits, u"Hz"},  {&strings::TmSampleTimeUnits, u"s"}, {&strings::TmStartTimeUnits, u"ms"},
        {&strings::TmTimeVectorStr, u"[0 1]"}, {&strings::TmOrigin, u"log"},        {&strings::TmMode, u"fixed"}};
    for (const auto& c : ints) from.setPropertyInt32(*c.first, c.second);
    for (const auto& c : reals) from.setPropertyReal64(*c.first, c.second);
    for (const auto& c : texts) from.setPropertyUString(*c.first, c.second);
    // These two are kept out of the tables because the copy is meant to differ: \"Intersection\"
    // arrives as \"intersection\", and the direct-read mark goes from 1 to 0.
    from.setPropertyStdString(strings::TimeAlignmentMethod, "Intersection");
    from.setPropertyInt32(strings::MinMaxDirectReadOkay, 1);

    SignalPtr copy;
    source->createDeepCopy(copy, Signal::COPY_PROPERTIES);
    ASSERT_TRUE(copy);
    kiv::ObjectRef& to = *copy->getImplObjectRef();
    for (const auto& c : ints) EXPECT_EQ(to.getPropertyInt32(*c.first), c.second) << *c.first;
    // Exact comparison is right even for 1e-3, which has no exact binary form: the value is to be
    // carried over unchanged, not computed again.
    for (const auto& c : reals) EXPECT_EQ(to.getPropertyReal64(*c.first), c.second) << *c.first;
    for (const auto& c : texts) EXPECT_EQ(to.getPropertyUString(*c.first), c.second) << *c.first;
    EXPECT_EQ(to.getPropertyStdString(strings::TimeAlignmentMethod), "intersection");
    EXPECT_EQ(to.getPropertyInt32(strings::MinMaxDirectReadOkay), 0);
}

// What each mode gives a leaf of a composite record with chunks of its own
// and a compressed time.
TEST_F(SignalCopies, CopyModesGiveLeafDescriptionSamplesAndCompressedTime) {
    // The modes add up: properties alone give neither leaf description nor chunks, the leaf mode
    // adds the description, and the sample mode adds the chunks. Compressed time comes with the
    // samples, and then just when its increment is above 0.
    struct Case {
        Signal::CopyMode mode;
        double increment;
        std::size_t chunks;
        bool leafInfo;
        bool compressed;
    };
    for (const Case& c :
         {Case{Signal::COPY_PROPERTIES, 0.1, 0, false, false}, Case{Signal::COPY_LEAF_INFO, 0.1, 0, true, false},
          Case{Signal::COPY_SAMPLES, 0.1, 1, true, true}, Case{Signal::COPY_SAMPLES, 0.0, 1, true, false}}) {
        SignalPtr source = inRun();
        doubles(*source, 1, {0, 1});
        // The source is named as its own holder, at offset 8. A copy that kept this id as it
        // stands would go on reading the source's chunks, which the holder check further down
        // rules out.
        leafOf(*source, source->getID(), 8);
        kiv::ObjectRef& row = *source->getImplObjectRef();
        row.setPropertyReal64(strings::CompressedTimeStart, 2.0);
        // The start is 2.0 in each case. With an increment of 0.0 the copy must report a start of
        // 0.0 too, so a leftover start without a usable increment is not carried over.
        row.setPropertyReal64(strings::CompressedTimeInc, c.increment);
        SignalPtr copy;
        source->createDeepCopy(copy, c.mode);
        const std::string what = std::to_string(c.mode) + "/" + std::to_string(c.increment);

        EXPECT_EQ(chunkCount(*copy), c.chunks) << what;
        EXPECT_EQ(getInt(*copy, strings::ObservedElemSize), c.leafInfo ? 8 : 0) << what;
        EXPECT_EQ(getInt(*copy, strings::CompositeSigByteOffset), c.leafInfo ? 8 : 0) << what;
        // Its own holder: mode 1 without a sibling holder, mode 2 with its
        // own chunks.
        if (c.leafInfo) {
            EXPECT_EQ(getInt(*copy, strings::IdOfSignalWhoHasMyData), copy->getID()) << what;
        }
        double start = 0, increment = 0;
        copy->getCompressedTime(start, increment);
        EXPECT_EQ(increment, c.compressed ? 0.1 : 0.0) << what;
        EXPECT_EQ(start, c.compressed ? 2.0 : 0.0) << what;
    }
}

// A sample copy of a signal whose duplicate times are not known yet learns
// them from the chunks it copies: source and copy store what the walk over
// the samples gives a twin of the source. A leaf's samples are its holder's.
TEST_F(SignalCopies, SampleCopyStoresUnknownDuplicateTimesAsTheWalkFindsThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A chunk of explicit times, or of grid times when increment is above 0.
    struct Block {
        // For explicit times the other three fields are unused and left at 0. For a grid, times
        // stays empty and the points lie at origin plus a multiple of increment.
        std::vector<double> times;
        double increment;
        double origin;
        std::uint32_t points;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        bool leaf;
        std::int32_t expected;
    };
    // The walk compares neighbours within a chunk: {3, 3, 4} counts as a duplicate, but a 2 that
    // ends one chunk and starts the next does not. Two NaN times in a row do not count either,
    // since NaN is not equal to itself.
    const std::vector<Case> cases = {
        {"distinct", {{{0, 1, 2}, 0, 0, 0}, {{3, 4, 5}, 0, 0, 0}}, false, 0},
        {"equal in the second chunk", {{{0, 1, 2}, 0, 0, 0}, {{3, 3, 4}, 0, 0, 0}}, false, 1},
        {"equal across chunks only", {{{0, 1, 2}, 0, 0, 0}, {{2, 3, 4}, 0, 0, 0}}, false, 0},
        {"NaN pair skipped", {{{0, nan, nan, 1}, 0, 0, 0}}, false, 0},
        {"grid of distinct times", {{{}, 0.5, 0, 4}}, false, 0},
        // Steps of 1 vanish at 1e17: the grid's times come out equal.
        {"grid too coarse for its step", {{{}, 1.0, 1e17, 4}}, false, 1},
        {"leaf of a holder with equal times", {{{0, 1, 1}, 0, 0, 0}}, true, 1},
    };
    for (const Case& c : cases) {
        // Writes the blocks as chunks numbered from 1 and keeps the running number of points,
        // which a grid chunk needs to know where it begins.
        const auto fill = [&](Signal& s) {
            std::uint32_t before = 0;
            for (std::size_t i = 0; i < c.blocks.size(); ++i) {
                const Block& b = c.blocks[i];
                const auto num = static_cast<std::int32_t>(i + 1);
                if (b.increment <= 0.0) {
                    doubles(s, num, b.times);
                    before += static_cast<std::uint32_t>(b.times.size());
                    continue;
                }
                const std::vector<double> values(b.points, 1.0);
                kiv::ChunkObjectsInput in;
                in.chunkNum = num;
                in.numPoints = b.points;
                in.timeIncrement = b.increment;
                in.gridOrigin = b.origin;
                // The origin is that of the whole grid, not of this chunk, so the chunk's first
                // point is found by stepping over the points before it. With step 0.5, origin 0,
                // nothing before and 4 points the chunk runs from 0 to 1.5.
                in.pointsBefore = before;
                in.startTime = b.origin + before * b.increment;
                in.endTime = b.origin + (before + b.points - 1) * b.increment;
                // Passed as a bare pointer, so values has to stay alive until write has returned.
                in.values = values.data();
                in.valueBytes = static_cast<std::uint32_t>(values.size() * sizeof(double));
                write(s, in);
                before += b.points;
            }
        };
        // The signal copied, or the holder its leaf reads through.
        const auto source = [&]() {
            SignalPtr s = inRun();
            fill(*s);
            if (!c.leaf) {
                // -1 marks the answer as not known yet. It is set after the chunks are written, so
                // that whatever the writing stored cannot stand in for the result under test.
                setInt(*s, strings::HasDuplicateTimes, -1);
                return std::make_pair(s, s);
            }
            // The leaf gets no chunks of its own, and the unknown mark goes on the leaf rather
            // than on its holder. The copy has to look at the holder's times to settle it.
            SignalPtr leaf = inRun();
            leafOf(*leaf, s->getID(), 8);
            setInt(*leaf, strings::HasDuplicateTimes, -1);
            return std::make_pair(leaf, s);
        };
        // Each call of source builds new rows. The twin is kept apart from the signal that is
        // copied, because asking it for duplicates may settle its stored value, and the copy must
        // start from an unknown one.
        const SignalPtr twin = source().first;
        const std::int32_t walked = twin->getHasDuplicateTimes() ? 1 : 0;
        EXPECT_EQ(walked, c.expected) << c.name;

        const SignalPtr copied = source().first;
        SignalPtr copy;
        copied->createDeepCopy(copy, Signal::COPY_SAMPLES);
        ASSERT_TRUE(copy) << c.name;
        EXPECT_EQ(getInt(*copy, strings::HasDuplicateTimes), walked) << c.name;
        // The source is checked as well as the copy: what was learned while copying is stored on
        // both, so the source no longer holds -1.
        EXPECT_EQ(getInt(*copied, strings::HasDuplicateTimes), walked) << c.name;
    }
}

// The texts of the source row, the port, the data source, the description
// and the element paths reach a copy whether it gets a new source row (a new
// target, here or in another repository) or keeps the one it had.
TEST_F(SignalCopies, CopyCarriesTheSourceRowIntoANewOrAnExistingSourceRow) {
    const std::vector<std::pair<const std::string*, std::u16string>> texts = {
        {&strings::LoggedName, u"logged"},
        {&strings::OriginalSignalName, u"original"},
        {&strings::PropagatedName, u"propagated"},
        {&strings::TimeSource, u"clock"},
        {&strings::RootSource, u"root"},
        {&strings::RootDataSource, u"rootData"},
        {&strings::HierarchyReference, u"ref"},
        {&strings::Model, u"plant"},
        {&strings::Name, u"speed"}};
    SignalPtr source = inRun();
    // A reference into source's own implementation, so source has to outlive each use of from,
    // including the comparison of source row ids below.
    kiv::Signal::SignalImpl& from = *source->getImpl();
    for (const auto& t : texts) from.setSignalSourceProperty(*t.first, t.second);
    from.setSignalSourceProperty(strings::PortIndex, 3);
    from.setDataSource(u"logged data");
    from.setDescription(u"what it is");
    from.setBlockPath({u"top", u"sub"});
    from.setPNID({u"p1", u"p2"});

    // The same expectations serve all three targets. Each text is read into a fresh string, so a
    // getter that left its output alone would show up as empty instead of passing with the
    // previous value.
    const auto expectCarried = [&](Signal& copy, const char* what) {
        kiv::Signal::SignalImpl& to = *copy.getImpl();
        for (const auto& t : texts) {
            std::u16string got;
            to.getSignalSourceProperty(*t.first, got);
            EXPECT_EQ(got, t.second) << what << " " << *t.first;
        }
        int port = 0;
        to.getSignalSourceProperty(strings::PortIndex, port);
        EXPECT_EQ(port, 3) << what;
        EXPECT_EQ(to.getDataSource(true), u"logged data") << what;
        EXPECT_EQ(to.getDescription(), u"what it is") << what;
        EXPECT_EQ(to.getBlockPath(), (std::vector<std::u16string>{u"top", u"sub"})) << what;
        EXPECT_EQ(to.getPNID(), (std::vector<std::u16string>{u"p1", u"p2"})) << what;
    };

    SignalPtr fresh;
    source->createDeepCopy(fresh, Signal::COPY_PROPERTIES);
    ASSERT_TRUE(fresh);
    expectCarried(*fresh, "new target");
    // The copy must not share the source's row: if it did, a later change to the copy's texts
    // would show in the source as well.
    EXPECT_NE(fresh->getImpl()->getSignalSourceID(), from.getSignalSourceID()) << "a row of its own";

    SignalPtr given = make();
    // Writing a source property and a path first gives the target a source row with different
    // contents. The copy then has to replace \"other\" and \"elsewhere\" while leaving the id of
    // that row alone.
    given->getImpl()->setSignalSourceProperty(strings::Model, u"other");
    given->getImpl()->setBlockPath({u"elsewhere"});
    const int givenSource = given->getImpl()->getSignalSourceID();
    source->createDeepCopy(given, Signal::COPY_PROPERTIES);
    expectCarried(*given, "target with a source row");
    EXPECT_EQ(given->getImpl()->getSignalSourceID(), givenSource) << "the row it had";

    kiv::ObjectManager& other = open("other.orq");
    std::unordered_map<int, int> idMap;
    SignalPtr elsewhere;
    inTransaction(other, [&] { source->clone(elsewhere, nullptr, other, false, false, &idMap); });
    ASSERT_TRUE(elsewhere);
    expectCarried(*elsewhere, "clone in another repository");
}

// Within one repository the copy can refer to the same type row and to its source by id. In
// another repository those ids would mean other rows, so the type is cloned, the source links stay
// empty, and the origin is kept as a plain number.
TEST_F(SignalCopies, SameRepositorySharesTypeAndPointsAtSourceAnotherClonesAndMaps) {
    SignalPtr source = inRun();
    std::unique_ptr<kiv::ObjectRef> type = source->getDataType();
    ASSERT_TRUE(type);

    SignalPtr same;
    source->createDeepCopy(same, Signal::COPY_PROPERTIES);
    EXPECT_EQ(same->getDataType()->getObjectID(), type->getObjectID());
    ASSERT_TRUE(same->getSourceSignal());
    EXPECT_EQ(same->getSourceSignal()->getID(), source->getID());

    kiv::ObjectManager& other = open("other.orq");
    std::unordered_map<int, int> idMap;
    SignalPtr elsewhere;
    inTransaction(other, [&] { source->clone(elsewhere, nullptr, other, false, false, &idMap); });
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->getImplObjectManager(), &other);
    EXPECT_TRUE(elsewhere->getDataType());
    EXPECT_FALSE(elsewhere->getSourceSignal());
    EXPECT_FALSE(elsewhere->getSourceDataType());
    // The source's id in its own repository, kept as a number and not as a reference. Together
    // with the map, which must hold exactly the pair of old and new id, it ties the clone to its
    // origin.
    EXPECT_EQ(elsewhere->getImplObjectRef()->getPropertyInt32(strings::WorkerSignalID), source->getID());
    EXPECT_EQ(idMap, (std::unordered_map<int, int>{{source->getID(), elsewhere->getID()}}));
}

// Removing a copy removes the companions it names; a copy must name none.
TEST_F(SignalCopies, RemovingTheCopyLeavesTheSourcesCompanions) {
    // The source names its companions in three different forms: a property with the id, a text
    // with the id inside JSON, and a blob with the raw 32-bit id. The copy must drop each form, or
    // removing it would take the source's signals along.
    SignalPtr source = inRun();
    SignalPtr resampled = inRun();
    SignalPtr spectrogram = inRun();
    SignalPtr backup = inRun();
    source->setTmResampledSigID(resampled->getID());
    source->setMetaData("OxSpectrogramSigID", orq::ConstValue("{\"a\": " + std::to_string(spectrogram->getID()) + "}"));
    const std::int32_t backupID = backup->getID();
    orq::BlobView view;
    view.size = sizeof backupID;
    // The view just points at backupID, so the local must live until setMetaData has returned.
    view.data = &backupID;
    source->setMetaData("OxPreprocessBackupIDs", orq::ConstValue(view));

    SignalPtr copy;
    source->createDeepCopy(copy, Signal::COPY_PROPERTIES);
    EXPECT_EQ(copy->getTmResampledSigID(), -1);
    orq::Value value = orq::NoValue();
    EXPECT_EQ(copy->getMetaData("OxPersistenceSigID", value), 0) << "no new entries";
    // The checks after this line are the heart of the test: all four signals must still exist, and
    // the source must still name its resampled signal.
    copy->remove();

    for (const SignalPtr& s : {source, resampled, spectrogram, backup})
        EXPECT_TRUE(Signal::isValidSignalID(s->getID(), repo())) << s->getID();
    EXPECT_EQ(source->getTmResampledSigID(), resampled->getID());
}

TEST_F(SignalCopies, MetaDataCopyTakesEveryKindAndNothingFromAnEmptySource) {
    SignalPtr source = inRun();
    SignalPtr target = inRun();
    source->setMetaData("count", orq::ConstValue(std::int32_t{7}));
    source->setMetaData("label", orq::ConstValue(std::string("x")));
    const char bytes[] = {1, 2, 3};
    orq::BlobView view;
    view.size = sizeof bytes;
    view.data = bytes;
    source->setMetaData("raw", orq::ConstValue(view));
    // An entry with no bytes is still an entry. The copy has to keep it, which the nonzero result
    // of getMetaData shows further down, since the empty vector alone would look the same if the
    // entry were gone.
    source->setMetaData("empty", orq::ConstValue(orq::BlobView()));

    inTx([&] { target->copyMetaDataFrom(source); });

    orq::Value value = orq::NoValue();
    target->getMetaData("count", value);
    // boost::get throws when the value holds another type, so this checks the kind that was copied
    // as well as the number.
    EXPECT_EQ(boost::get<std::int32_t>(value), 7);
    target->getMetaData("label", value);
    EXPECT_EQ(boost::get<std::string>(value), "x");
    std::vector<char> copied;
    value = orq::NoValue();
    target->getBlobMetaData("raw", value, copied);
    EXPECT_EQ(copied, std::vector<char>(bytes, bytes + 3));
    copied.clear();
    value = orq::NoValue();
    target->getBlobMetaData("empty", value, copied);
    EXPECT_TRUE(copied.empty());
    EXPECT_NE(target->getMetaData("empty", value), 0);

    Refs before;
    // Counts the metadata rows of the whole repository. Copying from a signal without entries must
    // neither add rows nor clear those the target already has, so the number has to stay the same.
    repo().findObjects(strings::MetaData, {}, before);
    SignalPtr bare = inRun();
    inTx([&] { target->copyMetaDataFrom(bare); });
    Refs after;
    repo().findObjects(strings::MetaData, {}, after);
    EXPECT_EQ(after.size(), before.size());
}

// A complex scalar whose real part holds the record of both parts.
struct CompositeComplex {
    boost::shared_ptr<kiv::Signal> whole, real, imag;
};

class SignalClones : public SignalCopies {
protected:
    // Builds the scalar in the fixture's run. The chunk is written to the real part, which is its
    // own holder at offset 0; the imaginary part has no chunk and reads the same 16-byte record at
    // offset 8.
    CompositeComplex compositeComplex() {
        ComplexScalar c = complexBelow(nullptr);
        for (const SignalPtr& s : {c.whole, c.real, c.imag}) {
            const int runID = run_->getID();
            s->setParentSetID(&runID);
        }
        doubles(*c.real, 1, {0, 1});
        leafOf(*c.real, c.real->getID(), 0);
        leafOf(*c.imag, c.real->getID(), 8);
        return {c.whole, c.real, c.imag};
    }

    static std::vector<SignalPtr> childrenOf(const SignalPtr& s) {
        Refs rows;
        s->getChildren(rows);
        std::vector<SignalPtr> out;
        // Each child is loaded through the manager its row belongs to, so this works for a copy in
        // another repository too. The order is the one getChildren gives, and tests rely on it to
        // tell the parts apart.
        for (kiv::ObjectRef& r : rows) out.push_back(Signal::getSignalFromID(*r.getObjectManager(), r.getObjectID()));
        return out;
    }
};

TEST_F(SignalClones, ComplexScalarKeepsItsHolderInEitherRepository) {
    struct Case {
        const char* name;
        bool sameRepository;
        bool copySamples;
    };
    // The third case copies no samples, yet the holder must be translated all the same: the leaf
    // description stands on its own and does not depend on chunks being there.
    for (const Case& c : {Case{"same, samples", true, true}, Case{"other, samples", false, true},
                          Case{"other, no samples", false, false}}) {
        CompositeComplex source = compositeComplex();
        // The case name goes into the file name, so the two cases that need another repository do
        // not share one.
        kiv::ObjectManager& target = c.sameRepository ? repo() : open(std::string(c.name) + ".orq");
        std::unordered_map<int, int> idMap;
        SignalPtr copy;
        inTransaction(target,
                      [&] { source.whole->clone(copy, nullptr, target, c.sameRepository, c.copySamples, &idMap); });

        std::vector<SignalPtr> parts = childrenOf(copy);
        ASSERT_EQ(parts.size(), 2u) << c.name;
        const SignalPtr& real = parts[0];
        const SignalPtr& imag = parts[1];
        EXPECT_EQ(getInt(*real, strings::IdOfSignalWhoHasMyData), real->getID()) << c.name;
        // The imaginary copy must point at the real copy, not at the source's real part. In the
        // same repository the old id would still be valid and would quietly tie the copy to the
        // source's samples.
        EXPECT_EQ(getInt(*imag, strings::IdOfSignalWhoHasMyData), real->getID()) << c.name;
        EXPECT_EQ(getInt(*imag, strings::CompositeSigByteOffset), 8) << c.name;
        EXPECT_TRUE(imag->getIsImagPartOfComplex()) << c.name;
        Refs realChunks;
        target.findObjects(strings::Chunk, {}, realChunks,
                           {kiv::ObjectConstraint(strings::Signal, real->getImplObjectRef())});
        EXPECT_EQ(realChunks.size(), c.copySamples ? 1u : 0u) << c.name;
        if (!c.sameRepository) {
            // Three entries for the whole and its two parts: cloning a signal maps its children
            // too.
            EXPECT_EQ(idMap.size(), 3u) << c.name;
            EXPECT_EQ(idMap.at(source.imag->getID()), imag->getID()) << c.name;
            EXPECT_EQ(imag->getImplObjectRef()->getPropertyInt32(strings::WorkerSignalID), source.imag->getID())
                << c.name;
        }
    }
}

// Into another repository a holder's id must be translated: keeping the
// source's id or inventing 0 would read another signal's samples.
TEST_F(SignalClones, HolderMissingFromTheIdMapRaisesInternalError) {
    SignalPtr holder = inRun();
    doubles(*holder, 1, {0, 1});
    // The leaf is cloned without its holder, so the map has no entry for the holder's id. Both an
    // empty map and a null one must raise, the second even though no samples are to be copied.
    SignalPtr leaf = inRun();
    leafOf(*leaf, holder->getID(), 8);
    kiv::ObjectManager& other = open("other.orq");
    std::unordered_map<int, int> idMap;
    SignalPtr copy;
    EXPECT_EQ(raisedId([&] { inTransaction(other, [&] { leaf->clone(copy, nullptr, other, false, true, &idMap); }); }),
              kInternalError);
    SignalPtr bare;
    EXPECT_EQ(
        raisedId([&] { inTransaction(other, [&] { leaf->clone(bare, nullptr, other, false, false, nullptr); }); }),
        kInternalError);
}

TEST_F(SignalClones, RunCloneKeepsMatrixAndComplexScalarWithTheirHolders) {
    Matrix m = matrixOf({2, 2});
    const int runID = run_->getID();
    m.matrix->setParentSetID(&runID);
    // Four doubles of 8 bytes make a record of 32. The leaves sit at offsets 0, 8, 16 and 24, and
    // the first leaf holds the samples for all of them, so it alone gets a chunk.
    setInt(*m.matrix, strings::ObservedElemSize, 32);
    for (std::size_t i = 0; i < m.leaves.size(); ++i) {
        m.leaves[i]->setParentSetID(&runID);
        const int size = 8, composite = 32, offset = static_cast<int>(8 * i), holder = m.leaves[0]->getID();
        m.leaves[i]->setLeafInfoForCompositeSignal(&size, &composite, &offset, &holder);
    }
    doubles(*m.leaves[0], 1, {0, 1});
    CompositeComplex c = compositeComplex();

    std::unique_ptr<kiv::Set> copy = run_->clone(kiv::Set::kiv);
    ASSERT_TRUE(copy);
    Refs tops;
    copy->getAllSignals(kiv::Set::TopQuery, tops);
    ASSERT_EQ(tops.size(), 2u);
    // The matrix was made before the complex scalar, and the test expects the copied run to list
    // its top signals in that order. The dimensions check would fail if they came the other way
    // round.
    SignalPtr matrix = Signal::getSignalFromID(repo(), tops[0].getObjectID());
    SignalPtr whole = Signal::getSignalFromID(repo(), tops[1].getObjectID());
    EXPECT_EQ(matrix->getDimensions(), (std::vector<std::uint64_t>{2, 2}));

    std::vector<SignalPtr> leaves = childrenOf(matrix);
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(chunkCount(*leaves[0]), 1u);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        // Compared with the copied first leaf, so a holder id left over from the source run would
        // fail here. Offset and channel are checked beside it because a leaf with the right holder
        // and the wrong offset would read another element.
        EXPECT_EQ(leaves[i]->getIdOfSignalWhoHasMyData(), leaves[0]->getID()) << i;
        EXPECT_EQ(getInt(*leaves[i], strings::CompositeSigByteOffset), static_cast<int>(8 * i)) << i;
        EXPECT_EQ(leaves[i]->getChannel(false), m.leaves[i]->getChannel(false)) << i;
    }
    std::vector<SignalPtr> parts = childrenOf(whole);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]->getIdOfSignalWhoHasMyData(), parts[0]->getID());
    EXPECT_EQ(whole->getComplexity(), kiv::COMPLEX_SIGNAL);
}

// The merged signal's chunks replace those of the one that stays; they are not appended. Chunk 1
// of stays gives way to chunks 1 and 2 of other, so two chunks remain and not three.
TEST_F(SignalCopies, MergeTakesOverChunksChildrenAndCompressedTime) {
    SignalPtr stays = inRun();
    SignalPtr other = inRun();
    SignalPtr child = childOf(other);
    other->createSignalSource();
    doubles(*stays, 1, {0, 1});
    doubles(*other, 1, {5, 6});
    doubles(*other, 2, {7, 8, 9});
    other->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeStart, 5.0);
    other->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeInc, 0.5);
    std::unique_ptr<kiv::ObjectRef> runRow = repo().findObject(run_->getID(), strings::DataSet);
    // Set by hand after the chunks are written, to give round numbers that add up: 100 + 300 = 400
    // for the run. Dropping the 100 bytes of stays must leave 300 on stays, 0 on other and 300 on
    // the run.
    stays->getImplObjectRef()->setPropertyInt64(strings::TotalNumBytesWritten, 100);
    other->getImplObjectRef()->setPropertyInt64(strings::TotalNumBytesWritten, 300);
    runRow->setPropertyInt64(strings::TotalNumBytesWritten, 400);

    inTx([&] { stays->mergeSignals(other); });

    EXPECT_EQ(chunkCount(*stays), 2u);
    EXPECT_EQ(chunkCount(*other), 0u);
    EXPECT_EQ(idsOfClass(strings::TimeChunk).size(), 2u) << "the dropped chunk's parts go with it";
    EXPECT_EQ(idsOfClass(strings::DataChunk).size(), 2u);
    // The child row is moved to the new parent, and both signals' marks for having children must
    // follow, one switched on and the other off.
    EXPECT_EQ(getInt(*child, strings::FK_Parent), stays->getID());
    EXPECT_TRUE(stays->getHasChildren());
    EXPECT_FALSE(other->getHasChildren());
    double start = 0, increment = 0;
    stays->getCompressedTime(start, increment);
    EXPECT_EQ(start, 5.0);
    EXPECT_EQ(increment, 0.5);
    EXPECT_EQ(getInt(*stays, strings::LastChunkIndex), 2) << "bookkeeping rebuilt from the moved chunks";
    EXPECT_EQ(stays->getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten), 300);
    EXPECT_EQ(other->getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten), 0);
    EXPECT_EQ(runRow->getPropertyInt64(strings::TotalNumBytesWritten), 300);
}

// Both units are written in one update of the row: the display unit stands
// in for the unit only when the unit given is empty, whatever the row
// stored before.
TEST_F(SignalCopies, CopyAndMergeKeepTheUnitBesideTheDisplayUnit) {
    struct Case {
        const char* name;
        std::u16string unit, display;
        // Of the row the units are written to, before.
        std::u16string targetUnit;
        std::u16string expectedUnit;
    };
    for (const Case& c :
         {Case{"both", u"m", u"km", u"", u"m"}, Case{"both, target with a unit", u"m", u"km", u"s", u"m"},
          Case{"display only", u"", u"km", u"s", u"km"}, Case{"unit only", u"m", u"", u"", u"m"}}) {
        SignalPtr source = inRun();
        source->setDisplayUnits(c.display);
        source->setUnits(c.unit);
        // Copy and merge each get a fresh target with the same starting unit, so the second pass
        // cannot succeed on what the first one wrote.
        for (const bool merge : {false, true}) {
            SignalPtr target = inRun();
            target->setUnits(c.targetUnit);
            if (merge) {
                inTx([&] { target->mergeSignals(source); });
            } else {
                source->createDeepCopy(target, Signal::COPY_PROPERTIES);
            }
            const std::string what = std::string(c.name) + (merge ? ", merged" : ", copied");
            EXPECT_EQ(target->getUnits(), c.expectedUnit) << what;
            EXPECT_EQ(getInt(*target, strings::DisplayUnitsChecksum), Signal::unitsChecksumOf(c.display)) << what;
        }
    }
}

TEST_F(SignalCopies, MissingImaginaryPartIsRecreatedBehindTheRealPart) {
    ComplexScalar c = complexBelow(nullptr);
    const int runID = run_->getID();
    for (const SignalPtr& s : {c.whole, c.real}) s->setParentSetID(&runID);
    c.whole->createSignalSource();
    // Removes the row of the imaginary part directly, which leaves the whole with a real part that
    // still describes a 16-byte record of two elements.
    c.imag->getImpl()->row().removeObject();
    leafOf(*c.real, c.real->getID(), 0);
    // Set on the real part so that the recreated part can be seen to take it over; the run id is
    // expected to come across in the same way.
    setInt(*c.real, strings::WasNonExpanded, 1);

    // Called on the real part, not on the whole. It is an ASSERT because the checks below index
    // the second child, which exists only if the repair went through.
    ASSERT_EQ(raisedId([&] { c.real->fixComplexSignalWithoutImagPart(); }), kNothingRaised);

    Refs parts;
    c.whole->getChildren(parts);
    ASSERT_EQ(parts.size(), 2u);
    SignalPtr imag = Signal::getSignalFromID(repo(), parts[1].getObjectID());
    // The real element takes bytes 0 to 7 of the record, so the imaginary one starts at 8 with the
    // same size. Its holder is the real part, whose chunks contain both.
    EXPECT_EQ(getInt(*imag, strings::CompositeSigByteOffset), 8);
    EXPECT_EQ(getInt(*imag, strings::ObservedElemSize), 8);
    EXPECT_EQ(getInt(*imag, strings::IdOfSignalWhoHasMyData), c.real->getID());
    EXPECT_EQ(getInt(*imag, strings::FK_SetID), runID);
    EXPECT_EQ(getInt(*imag, strings::WasNonExpanded), 1);
    EXPECT_TRUE(imag->getIsImagPartOfComplex());
    EXPECT_EQ(imag->getComplexity(), kiv::COMPLEX_SIGNAL);
    EXPECT_NE(imag->getSignalSourceID(), c.whole->getSignalSourceID());
}

}  // namespace
}  // namespace kivtest
