/*
 * Creates signals through SignalCreationUtil and checks the rows this writes: hierarchy, flags,
 * channels, colours, units, types and sources. Most tests fill a Shape and hand it to create,
 * while those needing other arguments call the creator directly; results are then reread from the
 * store by id. The result tuples run from the inside out, so the parts of a complex leaf are
 * listed before the matrix that holds the leaf. Feature switches, source type and the force flag
 * together decide whether a matrix gets all its leaves or one placeholder. Signals made in one
 * test share the run that runId creates on first use.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <pnfeature/Registry.hpp>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/utils/SignalCreationImpl.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;
using kiv::ContainerType;
using kiv::SignalCreationUtil;
using Tuples = SignalCreationUtil::ResultTuples;
using U64 = std::vector<std::uint64_t>;
using I64 = std::vector<std::int64_t>;

const char* const kManual = "KIVManualMatrixExpansion";
const char* const kForcedHook = "KIVForcedCollapsedMatrixCreation";

class SignalCreationTest : public SignalTest {
protected:
    void SetUp() override {
        SignalTest::SetUp();
        // The colour cycle is static state of Signal and would carry on from an earlier test. The
        // colour test needs its first row to get palette[0].
        kiv::Signal::resetColors();
    }

    // Looked up on every call instead of being kept, because a manager that moves to another store
    // needs a creator for its new connection.
    SignalCreationUtil& creator() { return *SignalCreationUtil::getCreator(repo()); }

    // The defaults describe a real scalar without parent, units or type, which makes one signal
    // row and no tuples. parent is borrowed: it must point to a variable that outlives the create
    // call, and null means no parent.
    struct Shape {
        U64 dims;
        kiv::complexity complex = kiv::REAL_SIGNAL;
        kiv::dimsMode mode = kiv::FIXED_SIZE_DIMS;
        std::int32_t sourceType = 0;
        bool force = false;
        const std::int64_t* parent = nullptr;
        std::u16string units;
        std::int64_t dataType = 0;
    };

    // A signal of the shape in a run of the test.
    SignalPtr create(const Shape& s, Tuples& out) {
        // Discrete sample time, the sub path and the test's run are fixed here. Tests that vary
        // these call createSignal themselves.
        return creator().createSignal(repo(), s.parent, s.mode, s.dims, s.complex, kiv::DISCRETE_SAMPLE_TIME,
                                      s.units, s.dataType, out, s.sourceType, runId(), u"sub", s.force);
    }

    std::int32_t runId() {
        // Made once and then reused. Call this before opening a transaction that will be rolled
        // back, or the run's row goes with it.
        if (!run_) run_ = newRun();
        return run_->getID();
    }

    std::unique_ptr<kiv::ObjectRef> signalRow(std::int64_t id) {
        return repo().findObject(static_cast<std::int32_t>(id), str::Signal);
    }
    std::int32_t intOf(std::int64_t id, const std::string& property) {
        // The row is dereferenced unchecked, so the id must name an existing Signal row.
        return signalRow(id)->getPropertyInt32(property);
    }
    std::vector<std::int32_t> channelOf(std::int64_t id) {
        std::vector<char> bytes;
        signalRow(id)->getPropertyBlob(str::Channel, bytes);
        // The blob is a plain array of int32 values, so 8 bytes give two channel indexes. memcpy
        // is used because a char buffer may not be read as int32 directly.
        std::vector<std::int32_t> channel(bytes.size() / sizeof(std::int32_t));
        std::memcpy(channel.data(), bytes.data(), channel.size() * sizeof(std::int32_t));
        return channel;
    }
    std::size_t count(const std::string& className) { return idsOfClass(className).size(); }

    // A tuple holds the container's id, the ids of its children and the container's kind, in that
    // order.
    static I64 childIds(const SignalCreationUtil::ResultTuple& t) { return std::get<1>(t); }

    // A built-in type row other than Null, for signals with a real type.
    std::int64_t doubleType() {
        // The handle comes back through a long reference, so a local long is needed before the
        // value widens to int64.
        long id = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::builtInDTypeId::Double, repo(), id);
        return id;
    }

private:
    std::unique_ptr<kiv::Set> run_;
};

// ---- Shapes with the switch off ----

struct ShapeCase {
    const char* what;
    U64 dims;
    kiv::complexity complex;
    kiv::dimsMode mode;
    std::size_t rows;  // Signal rows made
    // The two flags are not the same. A variable-size signal has a data hierarchy but no child
    // rows, giving 1 and 0; a zero dimension sets both although no leaf is made.
    std::int32_t hasDataHierarchy;
    std::int32_t hasChildren;
    // (kind, number of children) of each tuple, in order.
    std::vector<std::pair<ContainerType, std::size_t>> tuples;
};

TEST_F(SignalCreationTest, EachShapeGetsItsRowsFlagsAndTuples) {
    // The rows include the signal itself. Real [2, 3] makes 1 + 6 = 7. Complex [2] also makes 7:
    // the matrix, two leaves and two parts for each leaf, hence two Complex tuples ahead of the
    // Matrix one. An empty dimension list acts like [1].
    const std::vector<ShapeCase> cases = {
        {"real scalar [1]", {1}, kiv::REAL_SIGNAL, kiv::FIXED_SIZE_DIMS, 1, 0, 0, {}},
        {"real scalar []", {}, kiv::REAL_SIGNAL, kiv::FIXED_SIZE_DIMS, 1, 0, 0, {}},
        {"complex scalar", {1}, kiv::COMPLEX_SIGNAL, kiv::FIXED_SIZE_DIMS, 3, 1, 1, {{ContainerType::Complex, 2}}},
        {"variable-size complex scalar", {1}, kiv::COMPLEX_SIGNAL, kiv::VARIABLE_SIZE_DIMS, 1, 1, 0, {}},
        {"variable-size complex matrix", {2, 2}, kiv::COMPLEX_SIGNAL, kiv::VARIABLE_SIZE_DIMS, 1, 1, 0, {}},
        {"variable-size real matrix", {3}, kiv::REAL_SIGNAL, kiv::VARIABLE_SIZE_DIMS, 1, 1, 0, {}},
        {"real [2, 3]", {2, 3}, kiv::REAL_SIGNAL, kiv::FIXED_SIZE_DIMS, 7, 1, 1, {{ContainerType::Matrix, 6}}},
        {"zero dimension", {2, 0}, kiv::REAL_SIGNAL, kiv::FIXED_SIZE_DIMS, 1, 1, 1, {{ContainerType::Matrix, 0}}},
        {"complex [2]",
         {2},
         kiv::COMPLEX_SIGNAL,
         kiv::FIXED_SIZE_DIMS,
         7,
         1,
         1,
         {{ContainerType::Complex, 2}, {ContainerType::Complex, 2}, {ContainerType::Matrix, 2}}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases write to the same store, so only the growth of each count can be checked.
        const std::size_t signalsBefore = count(str::Signal);
        const std::size_t sourcesBefore = count(str::SignalSource);
        Shape shape;
        shape.dims = c.dims;
        shape.complex = c.complex;
        shape.mode = c.mode;
        Tuples out;
        SignalPtr s = create(shape, out);

        EXPECT_EQ(count(str::Signal) - signalsBefore, c.rows);
        // One source row is written per creation, however many signal rows there are; leaves and
        // parts point to the same one.
        EXPECT_EQ(count(str::SignalSource) - sourcesBefore, 1u);
        EXPECT_EQ(intOf(s->getID(), str::HasDataHierarchy), c.hasDataHierarchy);
        EXPECT_EQ(intOf(s->getID(), str::HasChildren), c.hasChildren);
        EXPECT_EQ(intOf(s->getID(), str::WasNonExpanded), 1);
        // Must stop on a mismatch, because the loop below indexes c.tuples by the size of out.
        ASSERT_EQ(out.size(), c.tuples.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(std::get<2>(out[i]), c.tuples[i].first);
            EXPECT_EQ(std::get<1>(out[i]).size(), c.tuples[i].second);
        }
        // The last tuple is the new signal's own.
        if (!out.empty()) {
            EXPECT_EQ(std::get<0>(out.back()), s->getID());
        }
    }
}

TEST_F(SignalCreationTest, ComplexScalarGetsItsRealThenItsImaginaryPart) {
    Shape shape;
    shape.dims = {1};
    shape.complex = kiv::COMPLEX_SIGNAL;
    Tuples out;
    SignalPtr s = create(shape, out);
    ASSERT_EQ(out.size(), 1u);
    // The order is part of the contract: index 0 is the real part and index 1 the imaginary part.
    const I64 parts = childIds(out[0]);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(intOf(parts[0], str::IsImagPartOfComplex), 0);
    EXPECT_EQ(intOf(parts[1], str::IsImagPartOfComplex), 1);
    for (const std::int64_t part : parts) {
        EXPECT_EQ(intOf(part, str::FK_Parent), s->getID());
        // A part keeps the complex mark although it holds just one half of the value.
        EXPECT_EQ(intOf(part, str::Complexity), 1);
        EXPECT_EQ(intOf(part, str::HasChildren), 0);
    }
}

TEST_F(SignalCreationTest, MatrixLeavesTakeColumnMajorChannelsAndOnlyTheFirstIsMarkedNonExpanded) {
    Shape shape;
    shape.dims = {2, 3};
    shape.sourceType = kiv::Signal::imported;
    Tuples out;
    SignalPtr matrix = create(shape, out);
    ASSERT_EQ(out.size(), 1u);
    const I64 leaves = childIds(out[0]);
    // Channels are 1-based and the first index runs fastest. For [2, 3], leaf i has channel {i % 2
    // + 1, i / 2 + 1}: leaf 3 gives {2, 2} and leaf 4 gives {1, 3}.
    const std::vector<std::vector<std::int32_t>> channels = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}};
    ASSERT_EQ(leaves.size(), channels.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(channelOf(leaves[i]), channels[i]);
        EXPECT_EQ(intOf(leaves[i], str::WasNonExpanded), i == 0 ? 1 : 0);
        EXPECT_EQ(intOf(leaves[i], str::FK_Parent), matrix->getID());
        EXPECT_EQ(intOf(leaves[i], str::SourceType), kiv::Signal::imported);
        // The leaves reuse the matrix's source row instead of getting their own.
        EXPECT_EQ(intOf(leaves[i], str::SignalSourceID), intOf(matrix->getID(), str::SignalSourceID));
    }
    // The source type is for the leaves and parts only.
    EXPECT_EQ(intOf(matrix->getID(), str::SourceType), 0);
    EXPECT_EQ(matrix->getDimensions(), (U64{2, 3}));
}

TEST_F(SignalCreationTest, EveryRowTakesTheNextColourOfTheCycle) {
    Shape shape;
    shape.dims = {2};
    shape.complex = kiv::COMPLEX_SIGNAL;
    Tuples out;
    create(shape, out);
    const std::vector<int> rows = idsOfClass(str::Signal);
    ASSERT_EQ(rows.size(), 7u);
    const std::vector<kiv::Signal::RGBColor>& palette = kiv::Signal::getDefaultKIVColors();
    // The seven rows are the matrix, two leaves and four parts. The index is not wrapped, so the
    // palette needs at least seven colours.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kiv::Signal(signalRow(rows[i])).getColor(), palette[i]);
    }
}

TEST_F(SignalCreationTest, LeavesAndPartsCarryTheUnitsAndTheStartUpValues) {
    Shape shape;
    shape.dims = {2};
    shape.complex = kiv::COMPLEX_SIGNAL;
    shape.units = std::u16string(u"m");
    // A real type is needed here. With an unknown one the leaves would store 0, and the DataTypeID
    // check would fail for them.
    shape.dataType = doubleType();
    Tuples out;
    SignalPtr matrix = create(shape, out);
    for (const int id : idsOfClass(str::Signal)) {
        SCOPED_TRACE(id);
        kiv::Signal row(signalRow(id));
        EXPECT_EQ(row.getUnits(), u"m");
        EXPECT_EQ(row.getBlockSubPath(), u"sub");
        EXPECT_EQ(row.getSamplingMode(), "SAMPLE_BASED");
        EXPECT_EQ(row.getTimeAlignmentMethod(), "union");
        EXPECT_EQ(row.getImplObjectRef()->getPropertyStdString(str::InterpSetting), "zoh");
        EXPECT_EQ(row.getImplObjectRef()->getPropertyInt64(str::InstanceID), kInstance);
        EXPECT_EQ(intOf(id, str::LineWidth), 1);
        EXPECT_EQ(intOf(id, str::FK_SetID), runId());
        EXPECT_EQ(intOf(id, str::DataTypeID), shape.dataType);
    }
    // Seven rows carry the unit, but they share a single Unit row.
    EXPECT_EQ(count(str::Unit), 1u);
}

TEST_F(SignalCreationTest, ContinuousSignalsInterpolateLinearly) {
    Tuples out;
    // Called directly because create fixes the sample time to discrete. The loop covers the matrix
    // and both leaves, so the setting must reach each of them.
    SignalPtr s = creator().createSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {2}, kiv::REAL_SIGNAL,
                                         kiv::CONTINUOUS_SAMPLE_TIME, u"", 0, out, 0, runId(), u"", false);
    for (const int id : idsOfClass(str::Signal)) {
        EXPECT_EQ(signalRow(id)->getPropertyStdString(str::InterpSetting), "linear");
    }
}

TEST_F(SignalCreationTest, UnknownTypeGivesTheSignalTheNullTypeAndItsLeavesNone) {
    Shape shape;
    shape.dims = {2};
    shape.dataType = 999999;
    Tuples out;
    SignalPtr matrix = create(shape, out);
    std::unique_ptr<kiv::ObjectRef> type;
    // Follows the stored reference to the type row, so the matrix must point to a real row
    // classified as Null. The leaves are different: they store 0 and not that row's id.
    matrix->getImplObjectRef()->getPropertyObject(str::DataTypeID, type, str::DataType);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getPropertyStdString(str::Classification), "Null");
    for (const std::int64_t leaf : childIds(out[0])) EXPECT_EQ(intOf(leaf, str::DataTypeID), 0);
}

TEST_F(SignalCreationTest, ChildOfAParentMarksTheParent) {
    Tuples out;
    SignalPtr parent = create(Shape{}, out);
    // Needs a variable of its own, since the Shape keeps only its address.
    const std::int64_t parentId = parent->getID();
    Shape shape;
    shape.parent = &parentId;
    SignalPtr child = create(shape, out);
    EXPECT_EQ(intOf(child->getID(), str::FK_Parent), parentId);
    // Creating the child also updates the parent's row, which made no children when it was
    // created.
    EXPECT_EQ(intOf(parentId, str::HasChildren), 1);
    EXPECT_TRUE(out.empty());
}

// ---- Refusals: nothing is written ----

TEST_F(SignalCreationTest, BadDimensionsAndMissingParentsAreRefusedBeforeAnyRow) {
    // This id exists but belongs to a run, so the parent check has to look at the class and not
    // only at whether the id is taken.
    const std::int64_t runAsParent = runId();
    const std::int64_t noSignal = 777777;
    struct Refusal {
        const char* what;
        U64 dims;
        const std::int64_t* parent;
        std::string id;
    };
    // 2^31 is one more than the largest int32, 2147483647. Three dimensions of 2^30 each fit, but
    // their product of 2^90 overflows 64 bits, so the product needs a check besides the one on
    // each dimension.
    const std::vector<Refusal> cases = {
        {"dimension beyond int32", {std::uint64_t(1) << 31}, nullptr, "kivstore:kvr:InvalidDimensions"},
        {"channel count overflows", {1u << 30, 1u << 30, 1u << 30}, nullptr, "kivstore:kvr:InvalidDimensions"},
        {"parent names nothing", {1}, &noSignal, "kivstore:kvr:NoSuchSignal"},
        {"parent names a run", {1}, &runAsParent, "kivstore:kvr:NoSuchSignal"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t signals = count(str::Signal);
        const std::size_t sources = count(str::SignalSource);
        Tuples out;
        EXPECT_EQ(raisedId([&] {
                      creator().createSignal(repo(), c.parent, kiv::FIXED_SIZE_DIMS, c.dims, kiv::REAL_SIGNAL,
                                             kiv::DISCRETE_SAMPLE_TIME, u"m", 0, out, 0, runId(), u"", false);
                  }),
                  c.id);
        EXPECT_EQ(raisedId([&] {
                      creator().createHierarchicalSignal(repo(), c.parent, kiv::FIXED_SIZE_DIMS, c.dims, runId());
                  }),
                  c.id);
        // The bus leaf creator is called within a transaction here and below, unlike the other
        // two. raisedId takes the error inside the body, so the transaction itself ends normally.
        inTransaction(repo(), [&] {
            EXPECT_EQ(raisedId([&] {
                          creator().createBusLeafSignal(repo(), c.parent, kiv::FIXED_SIZE_DIMS, c.dims,
                                                        kiv::REAL_SIGNAL, kiv::DISCRETE_SAMPLE_TIME, u"", 0, out, 0,
                                                        2, 5, 0, 0, runId(), u"");
                      }),
                      c.id);
        });
        // Covers all three creators at once: a refusal after the first write would leave a signal
        // or source row behind.
        EXPECT_EQ(count(str::Signal), signals);
        EXPECT_EQ(count(str::SignalSource), sources);
        EXPECT_TRUE(out.empty());
    }
}

// ---- Bus nodes and bus leaves ----

TEST_F(SignalCreationTest, HierarchicalSignalIsABusNodeOfTheNullType) {
    Tuples out;
    SignalPtr parent = create(Shape{}, out);
    const std::int64_t parentId = parent->getID();
    const std::size_t sources = count(str::SignalSource);
    const std::int64_t id =
        creator().createHierarchicalSignal(repo(), &parentId, kiv::FIXED_SIZE_DIMS, {2, 2}, runId());

    kiv::Signal node(signalRow(id));
    // The type reads as absent although the stored id is not 0: the node points to the shared Null
    // row, which is reported as no type.
    EXPECT_FALSE(node.getDataType());
    EXPECT_NE(intOf(id, str::DataTypeID), 0);
    EXPECT_EQ(intOf(id, str::HasDataHierarchy), 1);
    EXPECT_EQ(intOf(id, str::WasNonExpanded), 1);
    EXPECT_EQ(intOf(id, str::SampleTimeContinuity), kiv::DISCRETE_SAMPLE_TIME);
    EXPECT_EQ(node.getImplObjectRef()->getPropertyStdString(str::InterpSetting), "zoh");
    EXPECT_EQ(node.getBlockSubPath(), u"");
    EXPECT_EQ(intOf(id, str::FK_Parent), parentId);
    EXPECT_EQ(intOf(parentId, str::HasChildren), 1);
    // No container step: the node's dimensions make no leaves.
    EXPECT_EQ(intOf(id, str::HasChildren), 0);
    EXPECT_EQ(count(str::SignalSource), sources + 1);
}

TEST_F(SignalCreationTest, BusLeafTakesTheGivenSourceAndWritesExportSettingsOnlyWhenTheyMatter) {
    // Made ahead of the cases, so every leaf can name it and the source count must stay the same.
    const std::int32_t source = creator().createSignalSource(repo(), {}, {}, 1, u"model", u"bus");
    struct ExportCase {
        std::int32_t decimation, maxPoints;
        std::int64_t uuid;
        // Decimation above 1 or maxPoints above 0 causes both to be written as given. {0, 5}
        // therefore stores decimation 0 over the default 1, while {1, -3} writes neither and
        // leaves 1 and 0. The UUID is independent of them: -9 is stored while the other two keep
        // their defaults.
        std::int32_t storedDecimation, storedMaxPoints;
    };
    // The schema's defaults are Decimation 1 and MaxPoints 0.
    const std::vector<ExportCase> cases = {
        {0, 0, 0, 1, 0}, {1, -3, 0, 1, 0}, {2, 0, 0, 2, 0}, {0, 5, 0, 0, 5}, {0, 0, -9, 1, 0}, {3, 4, 77, 3, 4}};
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decimation << "/" << c.maxPoints << "/" << c.uuid);
        const std::size_t sources = count(str::SignalSource);
        Tuples out;
        SignalPtr leaf;
        inTransaction(repo(), [&] {
            leaf = creator().createBusLeafSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {1}, kiv::REAL_SIGNAL,
                                                 kiv::DISCRETE_SAMPLE_TIME, u"V", 0, out, 0, c.decimation,
                                                 c.maxPoints, c.uuid, source, runId(), u"leaf");
        });
        EXPECT_EQ(count(str::SignalSource), sources);
        EXPECT_EQ(intOf(leaf->getID(), str::SignalSourceID), source);
        EXPECT_EQ(leaf->getDecimation(), c.storedDecimation);
        EXPECT_EQ(leaf->getMaxPoints(), c.storedMaxPoints);
        EXPECT_EQ(leaf->getInstrumentedSignalUUID(), c.uuid);
        EXPECT_EQ(leaf->getUnits(), u"V");
        EXPECT_EQ(intOf(leaf->getID(), str::WasNonExpanded), 1);
    }
}

TEST_F(SignalCreationTest, BusLeafIsNotForcedYetAVisualizedMatrixStillCollapses) {
    Tuples out;
    SignalPtr matrix;
    inTransaction(repo(), [&] {
        matrix = creator().createBusLeafSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {3}, kiv::REAL_SIGNAL,
                                               kiv::DISCRETE_SAMPLE_TIME, u"", 0, out, kiv::Signal::visualized, 1,
                                               0, 0, 0, runId(), u"");
    });
    ASSERT_EQ(out.size(), 1u);
    // The bus leaf call takes no force flag, and three channels would normally give three leaves.
    // The visualized source type alone reduces them to one placeholder.
    EXPECT_EQ(childIds(out[0]).size(), 1u);
    EXPECT_EQ(intOf(matrix->getID(), str::LazyExpand), kiv::Signal::COLLAPSED);
}

// ---- Collapse ----

struct CollapseCase {
    const char* what;
    int manual, hook;
    bool force;
    std::int32_t sourceType;
    U64 dims;
    // The number of leaves expected. 1 stands for the collapsed placeholder, which works because
    // no case makes exactly one ordinary leaf.
    std::size_t leaves;
};

TEST_F(SignalCreationTest, CollapseRuleDecidesBetweenOnePlaceholderAndEveryChannel) {
    // The manual switch collapses five channels but not four, and force overrides it. The
    // visualized source type and the hook collapse two channels even when forced. With one channel
    // or none there is nothing to collapse, so no leaf is made and LazyExpand stays 0.
    const std::vector<CollapseCase> cases = {
        {"switch on, 5 channels", 1, 0, false, 0, {5}, 1},
        {"switch on, 4 channels", 1, 0, false, 0, {2, 2}, 4},
        {"switch on, forced, 5 channels", 1, 0, true, 0, {5}, 5},
        {"switch off, 6 channels", 0, 0, false, 0, {2, 3}, 6},
        {"forced, visualized, 2 channels", 0, 0, true, kiv::Signal::visualized, {2}, 1},
        {"forced, hook set, 2 channels", 0, 1, true, 0, {2}, 1},
        {"hook set, 1 channel", 0, 1, false, 0, {1, 1}, 0},
        {"visualized, zero channels", 0, 0, false, kiv::Signal::visualized, {0}, 0},
    };
    for (const CollapseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both switches are set in every case, including to 0, so no result depends on their
        // defaults.
        pnfeature::ScopedValue manual(kManual, c.manual);
        pnfeature::ScopedValue hook(kForcedHook, c.hook);
        Shape shape;
        shape.dims = c.dims;
        shape.force = c.force;
        shape.sourceType = c.sourceType;
        Tuples out;
        SignalPtr matrix = create(shape, out);
        // No tuple at all and a last tuple without children both count as zero leaves.
        const std::size_t made = out.empty() ? 0 : childIds(out.back()).size();
        EXPECT_EQ(made, c.leaves);
        const bool collapsed = c.leaves == 1;
        EXPECT_EQ(intOf(matrix->getID(), str::LazyExpand), collapsed ? 1 : 0);
        if (made == 0) continue;
        const std::int64_t first = childIds(out.back())[0];
        EXPECT_EQ(intOf(first, str::LazyExpand), collapsed ? 1 : 0);
        // The first leaf's channel is 1 in each dimension, {1, 1} for [2, 2] and {1} for [5]. A
        // placeholder takes that same first channel.
        EXPECT_EQ(channelOf(first), std::vector<std::int32_t>(c.dims.size(), 1));
        EXPECT_EQ(intOf(matrix->getID(), str::SourceType), 0);
    }
}

TEST_F(SignalCreationTest, CollapsedComplexMatrixGetsOnePlaceholderWithCollapsedParts) {
    pnfeature::ScopedValue manual(kManual, 1);
    Shape shape;
    shape.dims = {5};
    shape.complex = kiv::COMPLEX_SIGNAL;
    Tuples out;
    SignalPtr matrix = create(shape, out);
    // One tuple for the placeholder's parts, then one for the matrix. That is 1 + 1 + 2 = 4 signal
    // rows, where full expansion of five complex channels would need 1 + 5 + 10 = 16.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::get<2>(out[0]), ContainerType::Complex);
    EXPECT_EQ(std::get<2>(out[1]), ContainerType::Matrix);
    EXPECT_EQ(std::get<0>(out[1]), matrix->getID());
    const I64 leaves = childIds(out[1]);
    ASSERT_EQ(leaves.size(), 1u);
    const std::int64_t leaf = leaves[0];
    EXPECT_EQ(std::get<0>(out[0]), leaf);
    EXPECT_EQ(intOf(leaf, str::HasChildren), 1);
    EXPECT_EQ(intOf(leaf, str::LazyExpand), 1);
    EXPECT_EQ(intOf(matrix->getID(), str::LazyExpand), 1);
    for (const std::int64_t part : childIds(out[0])) {
        // The mark must reach all levels: matrix, placeholder and both parts.
        EXPECT_EQ(intOf(part, str::LazyExpand), 1);
        EXPECT_EQ(intOf(part, str::FK_Parent), leaf);
    }
}

TEST_F(SignalCreationTest, ManuallyCollapsedMatrixStaysCollapsedWhenItsLeavesAreMadeAgain) {
    // The container step run again on an existing matrix, as a change of
    // its dimensions does.
    Tuples out;
    SignalPtr matrix = create(Shape{}, out);
    // The signal started as a scalar without leaves, so the leaves counted below come from the
    // container step alone.
    matrix->setDimensions(std::vector<int>{3});
    matrix->setWasManuallyCollapsed(true);
    SignalCreationUtil::Impl::ContainerArgs args;
    args.dims = {3};
    args.interpolation = "zoh";
    args.runId = runId();
    // Three channels are too few for the switch to collapse unaided, so the single leaf in the
    // second pass is due to the manual mark. With the switch off the mark has no effect and all
    // three leaves are made.
    for (const int manual : {0, 1}) {
        SCOPED_TRACE(manual);
        pnfeature::ScopedValue on(kManual, manual);
        // Cleared so that out[0] is the tuple of this pass.
        out.clear();
        creator().impl().expandIfContainerSignal(repo(), *matrix, args, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(childIds(out[0]).size(), manual ? 1u : 3u);
    }
}

// ---- Sources ----

TEST_F(SignalCreationTest, SourceRowsKeepTheOrderOfEachPath) {
    const std::int32_t source =
        creator().createSignalSource(repo(), {u"top", u"top/block"}, {u"p1"}, 3, u"model", u"name");
    std::unique_ptr<kiv::ObjectRef> row = repo().findObject(source, str::SignalSource);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->getPropertyInt32(str::PortIndex), 3);
    EXPECT_EQ(row->getPropertyUString(str::Model), u"model");
    EXPECT_EQ(row->getPropertyUString(str::Name), u"name");

    // Collects the rows that refer to the source, each as its text and ordering index. Comparing
    // the whole list checks position and index together.
    const auto elements = [&](const std::string& className, const std::string& text) {
        Refs rows;
        repo().findObjects(className, {}, rows, {kiv::ObjectConstraint(str::SignalSourceID, row.get())});
        std::vector<std::pair<std::u16string, std::int32_t>> found;
        for (kiv::ObjectRef& r : rows) {
            found.emplace_back(r.getPropertyUString(text), r.getPropertyInt32(str::OrderingIndex));
        }
        return found;
    };
    using Elements = std::vector<std::pair<std::u16string, std::int32_t>>;
    // Block paths and PNIDs are numbered separately, each from 0.
    EXPECT_EQ(elements(str::BlockPath, str::BlockPath), (Elements{{u"top", 0}, {u"top/block", 1}}));
    EXPECT_EQ(elements(str::PNID, str::PNID), (Elements{{u"p1", 0}}));
}

// ---- Creators ----

TEST_F(SignalCreationTest, OneCreatorPerManagerThatOutlivesAnotherThreadsDisconnect) {
    SignalCreationUtil* mine = SignalCreationUtil::getCreator(repo());
    EXPECT_EQ(SignalCreationUtil::getCreator(repo()), mine);
    Tuples out;
    // Puts the creator to use on this connection before the other thread disconnects its own.
    create(Shape{}, out);

    std::thread other([this, mine] {
        kiv::ObjectManager& theirs = open("other.orq");
        EXPECT_NE(SignalCreationUtil::getCreator(theirs), mine);
        theirs.disconnect();
    });
    // The join comes before the checks, so the other manager has certainly disconnected by then.
    other.join();

    EXPECT_EQ(SignalCreationUtil::getCreator(repo()), mine);
    // Its prepared builders still work.
    out.clear();
    mine->createSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {2}, kiv::REAL_SIGNAL, kiv::DISCRETE_SAMPLE_TIME, u"",
                       0, out, 0, runId(), u"", false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(childIds(out[0]).size(), 2u);
}

TEST_F(SignalCreationTest, ManagerThatMovesGetsACreatorForItsNewConnection) {
    Tuples out;
    create(Shape{}, out);
    repo().setDatabaseLocation(intl::to_ustring((tmp() / "moved.orq").string()));
    // The new store must start empty, otherwise the count at the end would include old rows.
    ASSERT_TRUE(idsOfClass(str::Signal).empty());
    // A new run is needed: runId() would return the id of the run in the store left behind.
    kiv::Set run(repo(), false);
    SignalCreationUtil::getCreator(repo())->createSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {2},
                                                         kiv::REAL_SIGNAL, kiv::DISCRETE_SAMPLE_TIME, u"", 0, out, 0,
                                                         run.getID(), u"", false);
    // The matrix and its two leaves, all written to the new store.
    EXPECT_EQ(idsOfClass(str::Signal).size(), 3u);
}

TEST_F(SignalCreationTest, RolledBackCreationLeavesNoStaleNullType) {
    // The first creation makes the shared Null row inside a transaction
    // that is then rolled back: the row goes, and so must its kept id.
    const std::int32_t run = runId();
    // Here raisedId stands outside the transaction, so the error passes through inTransaction and
    // triggers the rollback. The run was made earlier and survives it.
    EXPECT_EQ(raisedId([&] {
                  inTransaction(repo(), [&] {
                      Tuples out;
                      create(Shape{}, out);
                      kiv::raiseThroughFailureRoutine(msgid::kvr::InternalError);
                  });
              }),
              "kivstore:kvr:InternalError");
    EXPECT_TRUE(idsOfClass(str::DataType).empty());
    Tuples out;
    SignalPtr s = creator().createSignal(repo(), nullptr, kiv::FIXED_SIZE_DIMS, {1}, kiv::REAL_SIGNAL,
                                         kiv::DISCRETE_SAMPLE_TIME, u"", 0, out, 0, run, u"", false);
    std::unique_ptr<kiv::ObjectRef> type;
    s->getImplObjectRef()->getPropertyObject(str::DataTypeID, type, str::DataType);
    // An id kept from the rolled-back creation would lead to no row, and type would be empty.
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getPropertyStdString(str::Classification), "Null");
}

}  // namespace
}  // namespace kivtest
