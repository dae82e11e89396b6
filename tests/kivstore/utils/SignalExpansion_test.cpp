/*
 * Exercises the expansion of collapsed matrix signals into one row per channel, against a
 * repository supplied by the base fixture. A test makes a matrix that stays collapsed, with a
 * placeholder row standing in as its first channel. It then runs an expansion and reads the stored
 * rows back by id. The result tuples carry a container id, the ids of its new rows and the
 * container type, and a matrix's tuple comes after the tuples of its complex channels. Run-wide
 * calls work on the fixture's current run, so a test that needs a clean slate replaces that run
 * first. Rows are read through fresh lookups instead of through the objects that created them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <pnfeature/Registry.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/utils/SignalCreationImpl.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;
using kiv::ContainerType;
using kiv::SignalCreationUtil;
using Tuples = SignalCreationUtil::ResultTuples;
using U64 = std::vector<std::uint64_t>;
using I64 = std::vector<std::int64_t>;
using I32 = std::vector<std::int32_t>;

// Tests that depend on the channel limit or on the manually collapsed flag hold this feature at 1
// for their own scope.
const char* const kManual = "KIVManualMatrixExpansion";
// The recording interpreter matches calls by this exact string, so it has to equal the name the
// expansion code calls.
const char* const kWarn = "Pelorin.kiv.internal.warnForForcedExpansion";
// Sample size in bytes that collapsed() writes to the row holding the data. The expected byte
// offsets below are multiples of it.
constexpr std::int32_t kElem = 8;

// Keeps the last reported value and counts the reports, so a test can tell nine steps from one
// jump to 9. The value and total members are inherited. setValue() reads through its pointer
// unchecked, so a report must pass a real value.
class CountingTracker : public kiv::AbstractProgressTracker {
public:
    CountingTracker() : AbstractProgressTracker({}, 0, false, false) {}
    void setValue(const std::uint64_t* v) override {
        value = *v;
        ++calls;
    }
    int calls = 0;
};

class SignalExpansion : public SignalTest {
protected:
    // Resetting the colours makes palette positions predictable: the colour test counts from entry
    // 0 and would depend on earlier tests without it. The reset has to come before any signal is
    // made.
    void SetUp() override {
        SignalTest::SetUp();
        kiv::Signal::resetColors();
        run_ = newRun();
    }

    std::int32_t runId() const { return run_->getID(); }

    // A matrix made collapsed (source type 1 collapses whatever the
    // switch), its placeholder laid out as the holder of composite samples.
    struct Collapsed {
        SignalPtr matrix;
        std::int64_t placeholder = 0;  // the first channel leaf
        std::int64_t dataLeaf = 0;     // the row holding the samples
    };
    // Creates the matrix through the normal creator and picks the ids out of its result tuples. A
    // run of 0 means the fixture's current run. The matrix tuple is the last one, and its first id
    // is the placeholder. For a complex matrix the first tuple belongs to the placeholder's own
    // parts, so its first id is the row that holds the samples.
    Collapsed collapsed(const U64& dims, kiv::complexity complex = kiv::REAL_SIGNAL, std::int32_t run = 0) {
        Tuples out;
        Collapsed c;
        c.matrix = SignalCreationUtil::getCreator(repo())->createSignal(
            repo(), nullptr, kiv::FIXED_SIZE_DIMS, dims, complex, kiv::DISCRETE_SAMPLE_TIME, u"m", 0, out,
            kiv::Signal::visualized, run ? run : runId(), u"sub", false);
        const Tuples::value_type& matrixTuple = out.back();
        c.placeholder = std::get<1>(matrixTuple).at(0);
        c.dataLeaf = complex == kiv::COMPLEX_SIGNAL ? std::get<1>(out.front()).at(0) : c.placeholder;
        // Expansion spaces the channels by this size, so it must be set before expanding. With 8,
        // the second real channel starts at byte 8 and the third at byte 16.
        setRowInt(c.dataLeaf, str::ObservedElemSize, kElem);
        return c;
    }

    // The result is dereferenced unchecked by the helpers below, so the id must belong to an
    // existing signal row. Ids in the tuples are 64-bit while the lookup takes 32 bits, hence the
    // cast.
    std::unique_ptr<kiv::ObjectRef> row(std::int64_t id) {
        return repo().findObject(static_cast<std::int32_t>(id), str::Signal);
    }
    std::int32_t intOf(std::int64_t id, const std::string& property) { return row(id)->getPropertyInt32(property); }
    void setRowInt(std::int64_t id, const std::string& property, std::int32_t value) {
        row(id)->setPropertyInt32(property, value);
    }
    // The channel is stored as packed 32-bit indices, one per dimension, so 8 bytes give two
    // indices. An empty blob gives an empty vector, and the copy is skipped then because data()
    // may be null.
    I32 channelOf(std::int64_t id) {
        std::vector<char> bytes;
        row(id)->getPropertyBlob(str::Channel, bytes);
        I32 channel(bytes.size() / sizeof(std::int32_t));
        if (!channel.empty()) std::memcpy(channel.data(), bytes.data(), channel.size() * sizeof(std::int32_t));
        return channel;
    }
    // Counts signal rows in the whole repository, not just in one run, so tests compare it with a
    // count taken beforehand.
    std::size_t signalCount() { return idsOfClass(str::Signal).size(); }

    // Reads the run id at the time of the call, so replacing run_ redirects later expansions to
    // the new run.
    std::int32_t expandRun(Tuples& out, bool explicitRequest = false, kiv::ForceExpansionMode mode = kiv::NotForced) {
        return SignalCreationUtil::expandMatrices(repo(), runId(), out, explicitRequest, mode);
    }

    std::unique_ptr<kiv::Set> run_;
};

// ---- One run ----

TEST_F(SignalExpansion, RealMatrixGetsItsOtherChannelsAsLeavesOfThePlaceholdersSamples) {
    // Six channels in total. The placeholder already stands for channel (1,1), so five rows are
    // expected.
    const Collapsed c = collapsed({2, 3});
    // Distinctive values on the placeholder, so that finding them on the new leaves proves they
    // were copied and are not defaults.
    row(c.placeholder)->setPropertyReal64(str::Abs, 0.25);
    row(c.placeholder)->setPropertyStdString(str::DomainType, "time");
    // Set beforehand so that the check near the end can show the expansion clearing it. New rows
    // make hashes computed earlier stale.
    run_->setSignalHashesCached(true);
    Tuples out;
    EXPECT_EQ(expandRun(out), 1);

    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<0>(out[0]), c.matrix->getID());
    EXPECT_EQ(std::get<2>(out[0]), ContainerType::Matrix);
    const I64 leaves = std::get<1>(out[0]);
    // Indices start at 1 and the first dimension runs fastest. Channel (1,1) is absent because the
    // placeholder keeps it.
    const std::vector<I32> channels = {{2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}};
    ASSERT_EQ(leaves.size(), channels.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(channelOf(leaves[i]), channels[i]);
        // The placeholder's sample sits at offset 0, so new leaf i is one element further on:
        // (2,1) is at byte 8 and (2,3) at byte 40.
        EXPECT_EQ(intOf(leaves[i], str::CompositeSigByteOffset), static_cast<std::int32_t>(i + 1) * kElem);
        // The leaves own no samples. Each one points at the placeholder and finds its value in the
        // composite sample through the offset.
        EXPECT_EQ(intOf(leaves[i], str::IdOfSignalWhoHasMyData), c.placeholder);
        EXPECT_EQ(intOf(leaves[i], str::FK_Parent), c.matrix->getID());
        EXPECT_EQ(intOf(leaves[i], str::UnitsChecksum), kiv::Signal::unitsChecksumOf(u"m"));
        EXPECT_EQ(intOf(leaves[i], str::HasChildren), 0);
        EXPECT_EQ(intOf(leaves[i], str::LazyExpand), 0);
        EXPECT_EQ(intOf(leaves[i], str::WasNonExpanded), 0);
        // Copied from the placeholder, references included.
        EXPECT_EQ(intOf(leaves[i], str::SignalSourceID), intOf(c.placeholder, str::SignalSourceID));
        EXPECT_EQ(intOf(leaves[i], str::SourceType), kiv::Signal::visualized);
        EXPECT_EQ(row(leaves[i])->getPropertyUString(str::BlockSubPath), u"sub");
        EXPECT_EQ(row(leaves[i])->getPropertyReal64(str::Abs), 0.25);
        EXPECT_EQ(row(leaves[i])->getPropertyStdString(str::DomainType), "time");
        EXPECT_EQ(row(leaves[i])->getPropertyInt64(str::InstanceID), kInstance);
    }
    EXPECT_EQ(intOf(c.matrix->getID(), str::LazyExpand), kiv::Signal::EXPANDED);
    EXPECT_EQ(intOf(c.placeholder, str::LazyExpand), kiv::Signal::EXPANDED);
    EXPECT_FALSE(run_->areSignalHashesCached());
    // Nothing is left to expand.
    EXPECT_EQ(expandRun(out), 0);
}

TEST_F(SignalExpansion, EveryNewRowTakesTheNextColour) {
    collapsed({3});  // the matrix and its placeholder take the first two
    Tuples out;
    expandRun(out);
    const std::vector<kiv::Signal::RGBColor>& palette = kiv::Signal::getDefaultKIVColors();
    // Three channels less the placeholder leave two leaves, which must take palette entries 2 and
    // 3 in the order they are listed.
    const I64 leaves = std::get<1>(out.at(0));
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        std::vector<char> bytes;
        row(leaves[i])->getPropertyBlob(str::Color, bytes);
        // A colour is stored as three doubles. Stopping here on any other size keeps the copy
        // below from reading past the blob.
        ASSERT_EQ(bytes.size(), 3 * sizeof(double));
        double rgb[3];
        std::memcpy(rgb, bytes.data(), sizeof(rgb));
        EXPECT_EQ(kiv::Signal::RGBColor(rgb[0], rgb[1], rgb[2]), palette.at(2 + i));
    }
}

// One row of the threshold table. The expanded field is the expected return value, 0 or 1, and is
// also used as a yes or no when choosing the expected state and row count.
struct ThresholdCase {
    const char* what;
    U64 dims;
    bool manuallyCollapsed;
    bool explicitRequest;
    kiv::ForceExpansionMode mode;
    std::int32_t expanded;
    bool warned;
};

TEST_F(SignalExpansion, ThresholdsHoldBackLargeAndManuallyCollapsedMatricesUnlessForcedOrExplicit) {
    pnfeature::ScopedValue manual(kManual, 1);
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kWarn);
    // Ten channels are held back and four are not, so the limit lies between them. The manually
    // collapsed cases use only three channels, which shows that the flag blocks expansion by
    // itself. A mode outside the named values, here 7, still forces the expansion but gives no
    // warning. An explicit request also passes both barriers, and it stays silent even under
    // ForcedWithWarning.
    const std::vector<ThresholdCase> cases = {
        {"10 channels", {10}, false, false, kiv::NotForced, 0, false},
        {"10 channels, forced with warning", {10}, false, false, kiv::ForcedWithWarning, 1, true},
        {"10 channels, forced silently", {10}, false, false, kiv::ForcedSilently, 1, false},
        {"10 channels, other forcing value", {10}, false, false, static_cast<kiv::ForceExpansionMode>(7), 1, false},
        {"10 channels, explicit", {10}, false, true, kiv::NotForced, 1, false},
        {"4 channels", {2, 2}, false, false, kiv::NotForced, 1, false},
        {"3 channels, manually collapsed", {3}, true, false, kiv::NotForced, 0, false},
        {"3 channels, manually collapsed, forced", {3}, true, false, kiv::ForcedWithWarning, 1, true},
        {"3 channels, manually collapsed, explicit", {3}, true, true, kiv::ForcedWithWarning, 1, false},
    };
    for (const ThresholdCase& t : cases) {
        SCOPED_TRACE(t.what);
        // Each case needs its own run. The first case leaves its matrix collapsed, and a forced
        // expansion of the same run would pick it up too and return 2 instead of 1.
        run_ = newRun();
        const Collapsed c = collapsed(t.dims);
        if (t.manuallyCollapsed) c.matrix->setWasManuallyCollapsed(true);
        // Drops the calls recorded by earlier cases, so the warning count below belongs to this
        // case alone.
        host.clearCalls();
        Tuples out;
        EXPECT_EQ(expandRun(out, t.explicitRequest, t.mode), t.expanded);

        // An explicit request leaves a different state from a run-wide expansion. The hierarchy
        // listing relies on that difference to leave such matrices out.
        const std::int32_t state = !t.expanded         ? kiv::Signal::COLLAPSED
                                   : t.explicitRequest ? kiv::Signal::EXPANDED_ON_REQUEST
                                                       : kiv::Signal::EXPANDED;
        EXPECT_EQ(intOf(c.matrix->getID(), str::LazyExpand), state);
        // The only two-dimensional case is 2 by 2, hence the fixed 4. A new case with other
        // two-dimensional sizes needs the real product here.
        const std::size_t channels = t.dims.size() == 2 ? 4 : t.dims[0];
        // One row fewer than the channel count, because the placeholder remains the first channel:
        // 10 channels give 9 new rows.
        EXPECT_EQ(out.empty() ? 0 : std::get<1>(out.back()).size(), t.expanded ? channels - 1 : 0);
        const auto calls = host.callsTo(kWarn);
        ASSERT_EQ(calls.size(), t.warned ? 1u : 0u);
        if (!t.warned) continue;
        // The warning takes one array of 32-bit matrix ids, so several forced matrices could share
        // a single call. Here it must hold just this one.
        const hxArray* ids = calls[0].arg(0);
        ASSERT_EQ(hxGetNumberOfElements(ids), 1u);
        EXPECT_EQ(static_cast<const std::int32_t*>(hxGetData(ids))[0], c.matrix->getID());
    }
}

// A host error while warning must neither reach the caller nor undo the rows. The count is
// declared outside the lambda so that it can be checked after the call, and the recorded call
// proves that the failing path was really taken.
TEST_F(SignalExpansion, AFailingWarningLeavesTheCommittedExpansion) {
    pnfeature::ScopedValue manual(kManual, 1);
    hostfn::RecordingInterpreter host;
    host.fails(kWarn, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    const Collapsed c = collapsed({10});
    Tuples out;
    std::int32_t expanded = 0;
    EXPECT_EQ(raisedId([&] { expanded = expandRun(out, false, kiv::ForcedWithWarning); }), kNothingRaised);
    EXPECT_EQ(expanded, 1);
    EXPECT_EQ(host.callCount(kWarn), 1u);
    EXPECT_EQ(intOf(c.matrix->getID(), str::LazyExpand), kiv::Signal::EXPANDED);
}

TEST_F(SignalExpansion, VariableSizeMatrixIsMarkedNotCollapsedAndNotCounted) {
    SignalPtr matrix = make();
    // This matrix is built by hand and gets no placeholder. Setting the run and the collapsed
    // state is what makes the run-wide call consider it.
    matrix->setDimensions(std::vector<int>{3});
    const kiv::dimsMode variable = kiv::VARIABLE_SIZE_DIMS;
    matrix->setDimMode(&variable);
    setInt(*matrix, str::FK_SetID, runId());
    setInt(*matrix, str::LazyExpand, kiv::Signal::COLLAPSED);
    const std::size_t before = signalCount();
    Tuples out;
    // The return value and the signal count stay as if nothing had happened, yet the stored state
    // changes.
    EXPECT_EQ(expandRun(out), 0);
    EXPECT_EQ(getInt(*matrix, str::LazyExpand), kiv::Signal::NOT_COLLAPSED);
    EXPECT_EQ(signalCount(), before);
}

TEST_F(SignalExpansion, ZeroChannelPlaceholderMakesNoRows) {
    // A matrix whose dimensions changed to none after it was collapsed.
    SignalPtr matrix = make();
    // 2 times 0 gives no channels at all, so subtracting the placeholder from the count must not
    // go below zero.
    matrix->setDimensions(std::vector<int>{2, 0});
    setInt(*matrix, str::FK_SetID, runId());
    setInt(*matrix, str::LazyExpand, kiv::Signal::COLLAPSED);
    SignalPtr leaf = childOf(matrix);
    leaf->setDimensions(std::vector<int>{2, 0});
    const std::size_t before = signalCount();
    Tuples out;
    // The matrix still counts as expanded and gets its tuple, but the list of new rows in it is
    // empty.
    EXPECT_EQ(expandRun(out), 1);
    EXPECT_EQ(signalCount(), before);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::get<1>(out[0]).empty());
}

// ---- Complex matrices ----

TEST_F(SignalExpansion, ComplexMatrixGetsItsChannelsWhenItsPlaceholderIsVisited) {
    const Collapsed c = collapsed({3}, kiv::COMPLEX_SIGNAL);

    // The matrix alone: its placeholder has parts, so nothing is made.
    const std::size_t before = signalCount();
    std::uint64_t threshold = 0;
    std::vector<std::int32_t> forced;
    Tuples direct;
    // Called directly with a threshold of 0 and no tracker. It reports success although no row is
    // added, so true does not mean that channels were made.
    EXPECT_TRUE(SignalCreationUtil::Impl::expandMatrixSignal(repo(), *c.matrix, direct, threshold, false,
                                                             kiv::NotForced, forced, nullptr));
    EXPECT_EQ(signalCount(), before);
    // Both rows go back to collapsed so that the run-wide call below finds them to expand,
    // whatever state the direct call left.
    setInt(*c.matrix, str::LazyExpand, kiv::Signal::COLLAPSED);
    setRowInt(c.placeholder, str::LazyExpand, kiv::Signal::COLLAPSED);

    Tuples out;
    expandRun(out);
    // Two channels, each with its two parts.
    EXPECT_EQ(signalCount(), before + 6);
    // Each new channel adds a complex tuple for its parts, and the matrix tuple closes the list:
    // two plus one.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::get<2>(out[2]), ContainerType::Matrix);
    EXPECT_EQ(std::get<0>(out[2]), c.matrix->getID());
    const I64 leaves = std::get<1>(out[2]);
    ASSERT_EQ(leaves.size(), 2u);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int64_t leaf = leaves[i];
        EXPECT_EQ(intOf(leaf, str::FK_Parent), c.matrix->getID());
        EXPECT_EQ(intOf(leaf, str::HasChildren), 1);
        // A complex channel is only a container. It has children and no data reference or offset,
        // since these belong to its parts.
        EXPECT_EQ(intOf(leaf, str::IdOfSignalWhoHasMyData), 0);
        EXPECT_EQ(intOf(leaf, str::CompositeSigByteOffset), 0);
        // Channel 1 is the placeholder, so the new channels start at 2.
        EXPECT_EQ(channelOf(leaf), (I32{static_cast<std::int32_t>(i + 2)}));
        EXPECT_EQ(std::get<0>(out[i]), leaf);
        EXPECT_EQ(std::get<2>(out[i]), ContainerType::Complex);
        const I64 parts = std::get<1>(out[i]);
        ASSERT_EQ(parts.size(), 2u);
        // Real and imaginary values alternate in the composite sample, so a channel spans two
        // elements. Channel 2 has its parts at bytes 16 and 24, channel 3 at 32 and 40. The
        // placeholder takes bytes 0 and 8.
        const std::int32_t realAt = 2 * static_cast<std::int32_t>(i + 1) * kElem;
        EXPECT_EQ(intOf(parts[0], str::CompositeSigByteOffset), realAt);
        EXPECT_EQ(intOf(parts[1], str::CompositeSigByteOffset), realAt + kElem);
        EXPECT_EQ(intOf(parts[0], str::IsImagPartOfComplex), 0);
        EXPECT_EQ(intOf(parts[1], str::IsImagPartOfComplex), 1);
        for (const std::int64_t part : parts) {
            EXPECT_EQ(intOf(part, str::FK_Parent), leaf);
            // Both parts, the imaginary one included, refer to the placeholder's real part,
            // because that row holds the samples of the whole matrix.
            EXPECT_EQ(intOf(part, str::IdOfSignalWhoHasMyData), c.dataLeaf);
            EXPECT_EQ(intOf(part, str::ObservedElemSize), kElem);
            EXPECT_EQ(intOf(part, str::HasChildren), 0);
            EXPECT_TRUE(channelOf(part).empty());
        }
    }
}

// ---- Lists of what expansion made ----

TEST_F(SignalExpansion, HierarchyListsTheNewLeavesOfMatricesExpandedRunWide) {
    const Collapsed real = collapsed({3});
    Tuples out;
    expandRun(out);
    // The listing gets only the repository and the run id, so it has to work from stored rows. It
    // must still equal the tuples from the expansion, order included.
    const Tuples listed = SignalCreationUtil::getIDHierarchyForExpandedSignals(repo(), runId());
    EXPECT_EQ(listed, out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::get<0>(listed[0]), real.matrix->getID());
    EXPECT_EQ(std::get<1>(listed[0]).size(), 2u);
}

// Children come before their container: both channel tuples precede the matrix tuple, just as the
// expansion itself reports them.
TEST_F(SignalExpansion, HierarchyOfAComplexMatrixGivesTheChannelPartsFirst) {
    const Collapsed c = collapsed({3}, kiv::COMPLEX_SIGNAL);
    Tuples out;
    expandRun(out);
    const Tuples listed = SignalCreationUtil::getIDHierarchyForExpandedSignals(repo(), runId());
    EXPECT_EQ(listed, out);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(std::get<2>(listed[0]), ContainerType::Complex);
    EXPECT_EQ(std::get<2>(listed[1]), ContainerType::Complex);
    EXPECT_EQ(std::get<0>(listed[2]), c.matrix->getID());
}

TEST_F(SignalExpansion, HierarchyLeavesOutMatricesExpandedOnRequest) {
    collapsed({3});
    Tuples out;
    // The expansion does take place and returns 1, so the empty listing comes from the on-request
    // state and not from a lack of rows.
    EXPECT_EQ(expandRun(out, true), 1);
    EXPECT_TRUE(SignalCreationUtil::getIDHierarchyForExpandedSignals(repo(), runId()).empty());
}

// ---- All runs ----

TEST_F(SignalExpansion, AllRunsFormListsTheRunsItExpandedLowestOrderIndexFirst) {
    // The runs are created in a different order from their order indices, so sorting by id would
    // fail the test. The run with the lowest index has no matrix and must not appear in the
    // result.
    std::unique_ptr<kiv::Set> late = newRun();
    std::unique_ptr<kiv::Set> early = newRun();
    std::unique_ptr<kiv::Set> untouched = newRun();
    late->setOrderIndex(20);
    early->setOrderIndex(10);
    untouched->setOrderIndex(5);
    const Collapsed second = collapsed({3}, kiv::REAL_SIGNAL, late->getID());
    const Collapsed first = collapsed({2}, kiv::REAL_SIGNAL, early->getID());
    Tuples out;
    EXPECT_EQ(SignalCreationUtil::expandMatrices(repo(), out, kiv::NotForced),
              (std::vector<std::int32_t>{early->getID(), late->getID()}));
    ASSERT_EQ(out.size(), 2u);
    // Two channels give one new row and three give two, so the sizes also show which run each
    // tuple belongs to.
    EXPECT_EQ(std::get<1>(out[0]).size(), 1u);
    EXPECT_EQ(std::get<1>(out[1]).size(), 2u);
    // The second matrix takes nothing over from the first one's template.
    for (const std::int64_t leaf : std::get<1>(out[1])) {
        EXPECT_EQ(intOf(leaf, str::FK_Parent), second.matrix->getID());
        EXPECT_EQ(intOf(leaf, str::IdOfSignalWhoHasMyData), second.placeholder);
        EXPECT_EQ(intOf(leaf, str::FK_SetID), late->getID());
    }
    EXPECT_EQ(intOf(std::get<1>(out[0]).at(0), str::IdOfSignalWhoHasMyData), first.placeholder);
    // The other overload returns the run ids without tuples. Both matrices are already expanded,
    // so it finds none.
    EXPECT_TRUE(SignalCreationUtil::expandMatrices(repo(), kiv::NotForced).empty());
}

// ---- Single matrices ----

TEST_F(SignalExpansion, SingleMatrixExpandsItsFirstChannelTooAndReportsProgress) {
    pnfeature::ScopedValue manual(kManual, 1);
    const Collapsed c = collapsed({10}, kiv::COMPLEX_SIGNAL);
    CountingTracker tracker;
    // Ten channels are held back in a run-wide call without forcing, but this call on the matrix
    // itself expands them.
    EXPECT_TRUE(SignalCreationUtil::expandMatrixSignal(*c.matrix, true, &tracker));
    boost::ptr_vector<kiv::ObjectRef> channels;
    c.matrix->getChildren(channels);
    EXPECT_EQ(channels.size(), 10u);
    // The total counts all ten channels, while progress is reported only for the nine that are
    // added, so the last value stays one below the total.
    EXPECT_EQ(tracker.total, 10u);
    EXPECT_EQ(tracker.calls, 9);
    EXPECT_EQ(tracker.value, 9u);
}

TEST_F(SignalExpansion, ReExpansionRunsTheContainerStepAgainAndIgnoresUnknownIds) {
    SignalPtr matrix = make();
    matrix->setDimensions(std::vector<int>{2, 2});
    setInt(*matrix, str::FK_SetID, runId());
    setInt(*matrix, str::SourceType, kiv::Signal::imported);
    // Filled with an unrelated tuple beforehand to show that the call replaces the list and does
    // not append to it.
    Tuples out = {std::make_tuple(std::int64_t{1}, I64{2}, ContainerType::Complex)};
    SignalCreationUtil::reExpandMatrixSignal(repo(), matrix->getID(), out);
    ASSERT_EQ(out.size(), 1u);
    const I64 leaves = std::get<1>(out[0]);
    // This matrix has no placeholder, so all four channels of the 2 by 2 are made, not three.
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(intOf(leaves[3], str::SourceType), kiv::Signal::imported);
    EXPECT_EQ(intOf(leaves[3], str::FK_SetID), runId());

    // An unknown id raises nothing, but it still empties the list left by the previous call.
    SignalCreationUtil::reExpandMatrixSignal(repo(), 99999, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(SignalExpansion, InstrumentedLeavesIncludeTheChannelsOfCollapsedMatrices) {
    const Collapsed c = collapsed({3});
    const std::int64_t uuid = 77;
    // Only the placeholder is given this id. Getting three leaves back requires the other two
    // channels to be made during the call.
    row(c.placeholder)->setPropertyInt64(str::InstrumentedSignalUUID, uuid);
    Refs out;
    kiv::Signal::getLeavesForInstrumentedSignalWithMatrixExpansion(repo(), runId(), uuid, out);
    EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace kivtest
