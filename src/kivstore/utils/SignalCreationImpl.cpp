/*
 * Writes Signal rows, and the rows below them, through two builders prepared once. The Signal
 * builder is bound to the addresses of member slots: a creation method fills the slots and
 * createRow inserts what they hold, so a slot left unset keeps its value from the previous row.
 * Creation runs from the checks through the source row and the signal's own row to the container
 * step, which adds parts or channel leaves and appends their ids to the caller's tuples. These
 * methods open no transaction themselves.
 */
#include "kivstore/utils/SignalCreationImpl.hpp"

#include <limits>
#include <tuple>
#include <utility>

#include <orq/PropertyHandle.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/pn_register/features.hpp"

namespace kiv {

namespace {

const char* const kSampleBased = "SAMPLE_BASED";

// Hands the builder the slot's address, not its value, so a later assignment to the slot reaches
// the next inserted row. The slot must stay at that address while the builder is in use.
template <class T>
void bindSlot(orq::ObjectBuilder& builder, const orq::ClassHandle& cls, const std::string& property, const T* slot) {
    builder.setPropertyValueSource(ObjectManager::requireProperty(cls, property), slot);
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// ---- Builders and slots ----

void SignalCreationUtil::Impl::createConstructorIfNeeded(ObjectManager& manager) {
    // Later calls return here without looking at the manager, so one Impl has to stay with the
    // manager of its first call.
    if (m_signalBuilder) return;
    const orq::ClassHandle signalClass = manager.requireClass(strings::Signal);
    const orq::ClassHandle sourceClass = manager.requireClass(strings::SignalSource);

    auto builder = std::make_unique<orq::ObjectBuilder>(signalClass, *manager.getRepository());
    // The values from here to the colour view are set once; no creation method below assigns them
    // again.
    m_samplingMode = kSampleBased;
    m_timeAlignment = strings::Union;
    m_lineStyle = 0;
    m_lineWidth = 1;
    m_instanceID = static_cast<std::int64_t>(manager.getInstanceID());
    // The view covers the array itself, and populateNextColor overwrites the three doubles in
    // place, so it never has to be taken again.
    m_colorBlob = orq::BlobView{static_cast<std::uint32_t>(sizeof(m_color)), m_color};
    setDims({});
    setChannel({});

    orq::ObjectBuilder& b = *builder;
    const orq::ClassHandle& c = signalClass;
    bindSlot(b, c, strings::DataTypeID, &m_dataTypeID);
    bindSlot(b, c, strings::DimensionMode, &m_dimensionMode);
    bindSlot(b, c, strings::Dimensions, &m_dimsBlob);
    bindSlot(b, c, strings::SamplingMode, &m_samplingMode);
    bindSlot(b, c, strings::TimeAlignmentMethod, &m_timeAlignment);
    bindSlot(b, c, strings::WasNonExpanded, &m_wasNonExpanded);
    bindSlot(b, c, strings::FK_Parent, &m_parent);
    bindSlot(b, c, strings::Complexity, &m_complexity);
    bindSlot(b, c, strings::SampleTimeContinuity, &m_continuity);
    bindSlot(b, c, strings::InterpSetting, &m_interpSetting);
    bindSlot(b, c, strings::SignalSourceID, &m_signalSourceID);
    bindSlot(b, c, strings::HasDataHierarchy, &m_hasDataHierarchy);
    bindSlot(b, c, strings::Channel, &m_channelBlob);
    bindSlot(b, c, strings::SourceType, &m_sourceType);
    bindSlot(b, c, strings::FK_SetID, &m_setID);
    bindSlot(b, c, strings::UnitsChecksum, &m_unitsChecksum);
    bindSlot(b, c, strings::IsImagPartOfComplex, &m_isImagPart);
    bindSlot(b, c, strings::LazyExpand, &m_lazyExpand);
    bindSlot(b, c, strings::HasChildren, &m_hasChildren);
    bindSlot(b, c, strings::InstanceID, &m_instanceID);
    bindSlot(b, c, strings::LineStyle, &m_lineStyle);
    bindSlot(b, c, strings::LineWidth, &m_lineWidth);
    bindSlot(b, c, strings::Color, &m_colorBlob);
    bindSlot(b, c, strings::BlockSubPath, &m_blockSubPath);

    // Both builders or neither, so the test above stands for both.
    m_sourceBuilder = std::make_unique<orq::ObjectBuilder>(sourceClass, *manager.getRepository());
    m_signalBuilder = std::move(builder);
    m_signalClass = signalClass;
    m_signalClassName = strings::Signal;
}

// Called before each createRow in the methods below; without it a row would repeat the colour of
// the one before.
void SignalCreationUtil::Impl::populateNextColor() {
    const Signal::RGBColor color = Signal::getNextColor();
    m_color[0] = std::get<0>(color);
    m_color[1] = std::get<1>(color);
    m_color[2] = std::get<2>(color);
}

// Copies the list into the member and then takes the view afresh, since assigning the vector can
// move its storage. The size is in bytes: dimensions {2, 3} give 8.
void SignalCreationUtil::Impl::setDims(const std::vector<std::int32_t>& dims) {
    m_dims = dims;
    m_dimsBlob = orq::BlobView{static_cast<std::uint32_t>(m_dims.size() * sizeof(std::int32_t)), m_dims.data()};
}

// Works as setDims does. Rows that are not channel leaves pass an empty list, or they would keep
// the subscript of the last leaf made.
void SignalCreationUtil::Impl::setChannel(const std::vector<std::int32_t>& channel) {
    m_channel = channel;
    m_channelBlob =
        orq::BlobView{static_cast<std::uint32_t>(m_channel.size() * sizeof(std::int32_t)), m_channel.data()};
}

orq::ObjectHandle SignalCreationUtil::Impl::createRow() { return m_signalBuilder->createObject(); }

std::int32_t SignalCreationUtil::Impl::createSignalSource(ObjectManager& manager) {
    createConstructorIfNeeded(manager);
    return m_sourceBuilder->createObject().getID();
}

// ---- Checks made before anything is written ----

std::vector<std::int32_t> SignalCreationUtil::Impl::checkedDims(const std::vector<std::uint64_t>& dims) {
    return Signal::castDimsVec(dims);
}

// Gives 0 for a null pointer, which createBasicSignal takes as no parent. The range is tested
// before the cast, because an id such as 4294967297 would otherwise narrow to 1 and could match an
// unrelated signal.
std::int32_t SignalCreationUtil::Impl::checkedParent(ObjectManager& manager, const std::int64_t* parentId) {
    if (!parentId) return 0;
    // The parent is marked as having children, so it must exist.
    if (*parentId <= 0 || !fitsInt32(*parentId) ||
        !manager.findObject(static_cast<std::int32_t>(*parentId), strings::Signal)) {
        raiseThroughFailureRoutine(msgid::kvr::NoSuchSignal);
    }
    return static_cast<std::int32_t>(*parentId);
}

// Unlike in checkedParent, a bad id is no error here and becomes 0. createBasicSignal turns that 0
// into the Null type for the signal itself, while the rows below it store the 0 as it is.
std::int32_t SignalCreationUtil::Impl::existingDataType(ObjectManager& manager, std::int64_t dataTypeId) {
    if (dataTypeId <= 0 || !fitsInt32(dataTypeId)) return 0;
    const std::int32_t id = static_cast<std::int32_t>(dataTypeId);
    return manager.findObject(id, strings::DataType) ? id : 0;
}

std::string SignalCreationUtil::Impl::interpolationFor(sampleTimeContinuity continuity) {
    return continuity != CONTINUOUS_SAMPLE_TIME ? strings::ZOH : strings::Linear;
}

// ---- Rows ----

boost::shared_ptr<Signal> SignalCreationUtil::Impl::createBasicSignal(ObjectManager& manager, const BasicArgs& args) {
    // Every slot that varies between rows is set below, because the last row made may have been a
    // leaf or a part with other values.
    createConstructorIfNeeded(manager);
    if (args.dataTypeId != 0) {
        m_dataTypeID = args.dataTypeId;
    } else {
        long nullType = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(builtInDTypeId::Null, manager, nullType);
        m_dataTypeID = static_cast<std::int32_t>(nullType);
    }
    m_dimensionMode = args.dimMode;
    setDims(args.dims);
    m_parent = args.parentId;
    m_complexity = args.complex;
    m_continuity = args.continuity;
    m_interpSetting = args.interpolation;
    setChannel({});
    m_signalSourceID = args.sourceId;
    // The caller's source type does not go on this row; containerArgs carries it to the rows
    // below.
    m_sourceType = 0;
    m_hasDataHierarchy = args.hasDataHierarchy ? 1 : 0;
    // Written in the one insert; the row is complete when it is made.
    m_unitsChecksum = args.unitsChecksum;
    m_isImagPart = 0;
    m_wasNonExpanded = args.wasNonExpanded ? 1 : 0;
    m_lazyExpand = Signal::NOT_COLLAPSED;
    m_hasChildren = 0;
    m_setID = args.runId;
    populateNextColor();
    m_blockSubPath = args.blockSubPath;

    const orq::ObjectHandle row = createRow();
    // Id 0 means top level, with no row to mark. Other ids have passed checkedParent when they
    // come from leafArgs or createHierarchicalSignal.
    if (args.parentId != 0) {
        ObjectRef parent(args.parentId, manager.getObjectRef(args.parentId, m_signalClass), m_signalClass,
                         m_signalClassName, manager);
        parent.setPropertyInt32(strings::HasChildren, 1);
    }
    return signaldetail::plainSignal(
        std::make_unique<ObjectRef>(row.getID(), row, m_signalClass, m_signalClassName, manager));
}

// Takes its arguments by value, so the two flags are overridden in a copy. The row starts without
// a data hierarchy; expandIfContainerSignal sets that flag later if the signal turns out to be
// complex or not scalar.
boost::shared_ptr<Signal> SignalCreationUtil::Impl::createLeafSignal(ObjectManager& manager, BasicArgs args) {
    args.hasDataHierarchy = false;
    args.wasNonExpanded = true;
    return createBasicSignal(manager, args);
}

std::int64_t SignalCreationUtil::Impl::createHierarchicalSignal(ObjectManager& manager, const std::int64_t* parentId,
                                                                dimsMode dimMode,
                                                                const std::vector<std::uint64_t>& dims,
                                                                std::int32_t runId) {
    // The data type id stays 0, which gives the row the Null type. Both checks come before
    // createSignalSource, so a bad parent or dimension leaves no stray source row.
    BasicArgs args;
    args.dims = checkedDims(dims);
    args.parentId = checkedParent(manager, parentId);
    args.dimMode = dimMode;
    args.complex = REAL_SIGNAL;
    args.continuity = DISCRETE_SAMPLE_TIME;
    args.interpolation = strings::ZOH;
    args.hasDataHierarchy = true;
    args.wasNonExpanded = true;
    args.runId = runId;
    args.sourceId = createSignalSource(manager);
    return createBasicSignal(manager, args)->getID();
}

SignalCreationUtil::Impl::BasicArgs SignalCreationUtil::Impl::leafArgs(
    ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode, const std::vector<std::uint64_t>& dims,
    complexity complex, sampleTimeContinuity continuity, const std::u16string& units, std::int64_t dataTypeId,
    std::int32_t runId, const std::u16string& blockSubPath) {
    BasicArgs args;
    args.dims = checkedDims(dims);
    args.parentId = checkedParent(manager, parentId);
    args.dimMode = dimMode;
    args.dataTypeId = existingDataType(manager, dataTypeId);
    args.complex = complex;
    args.continuity = continuity;
    args.interpolation = interpolationFor(continuity);
    // Storing the unit can write, so it follows the checks that raise.
    args.unitsChecksum = Signal::SignalImpl::storeUnitRow(manager, units);
    args.runId = runId;
    args.blockSubPath = blockSubPath;
    return args;
}

// Parent, source and hierarchy flags are left out: the steps below set their own for the rows they
// make, and the source id is read back from the signal's row.
SignalCreationUtil::Impl::ContainerArgs SignalCreationUtil::Impl::containerArgs(const BasicArgs& signal,
                                                                               std::int32_t sourceType, bool force) {
    ContainerArgs args;
    args.complex = signal.complex;
    args.continuity = signal.continuity;
    args.dims = signal.dims;
    args.dimMode = signal.dimMode;
    args.interpolation = signal.interpolation;
    args.unitsChecksum = signal.unitsChecksum;
    args.blockSubPath = signal.blockSubPath;
    args.dataTypeId = signal.dataTypeId;
    args.sourceType = sourceType;
    args.runId = signal.runId;
    args.force = force;
    return args;
}

boost::shared_ptr<Signal> SignalCreationUtil::Impl::createNonHierSignal(
    ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode, const std::vector<std::uint64_t>& dims,
    complexity complex, sampleTimeContinuity continuity, const std::u16string& units, std::int64_t dataTypeId,
    ResultTuples& out, std::int32_t sourceType, std::int32_t runId, const std::u16string& blockSubPath,
    bool forceExpansion) {
    BasicArgs args =
        leafArgs(manager, parentId, dimMode, dims, complex, continuity, units, dataTypeId, runId, blockSubPath);
    args.sourceId = createSignalSource(manager);
    boost::shared_ptr<Signal> signal = createLeafSignal(manager, args);
    expandIfContainerSignal(manager, *signal, containerArgs(args, sourceType, forceExpansion), out);
    return signal;
}

// ---- Container step ----

std::int64_t SignalCreationUtil::Impl::channelCount(const std::vector<std::int32_t>& dims) {
    // Starting from 1 makes {1, 1} and an empty list both count as a scalar. {2, 3} gives 6, and a
    // zero dimension gives 0.
    std::int64_t n = 1;
    for (const std::int32_t d : dims) n *= d;
    return n;
}

// A stride is the number of channels spanned by one step in that dimension, and dividing from the
// last dimension down leaves the remainder to the lower ones. For {2, 3} the strides are {1, 2}:
// index 3 gives 3 / 2 + 1 = 2 with remainder 1, then 1 / 1 + 1 = 2, so the subscript is {2, 2}.
// The index counts from 0 and must be below the channel count.
std::vector<std::int32_t> SignalCreationUtil::Impl::channelSubscript(std::int64_t index,
                                                                     const std::vector<std::int32_t>& dims) {
    const std::size_t k = dims.size();
    std::vector<std::int64_t> strides(k, 1);
    for (std::size_t j = 1; j < k; ++j) strides[j] = strides[j - 1] * dims[j - 1];
    std::vector<std::int32_t> subscript(k, 1);
    for (std::size_t j = k; j-- > 0;) {
        // A zero dimension leaves no channel to name; its stride stays 0.
        if (strides[j] == 0) continue;
        subscript[j] = static_cast<std::int32_t>(index / strides[j] + 1);
        index %= strides[j];
    }
    return subscript;
}

// The order of the tests sets their priority: fewer than two channels never collapse, a visualized
// source or the PNTH switch collapses even with force, and only after that can force or a disabled
// feature prevent it.
bool SignalCreationUtil::Impl::shouldCreateCollapsed(Signal& matrix, std::int64_t channels, std::int32_t sourceType,
                                                     bool force) {
    if (channels < 2) return false;
    if (sourceType == Signal::visualized || PNTH_KIVForcedCollapsedMatrixCreation->isOn()) return true;
    if (force || !PNFEAT_KIVManualMatrixExpansion->isOn()) return false;
    // A {2, 2} matrix with four channels stays expanded unless it was collapsed by hand, while {2,
    // 3} with six collapses.
    return channels > 4 || matrix.getWasManuallyCollapsed();
}

void SignalCreationUtil::Impl::expandIfContainerSignal(ObjectManager& manager, Signal& signal,
                                                       const ContainerArgs& args, ResultTuples& out) {
    const std::int64_t n = channelCount(args.dims);
    // Only a real scalar stops here. A zero dimension makes n 0, which takes the matrix path and
    // yields a tuple without leaves.
    if (args.complex != COMPLEX_SIGNAL && n == 1) return;

    ObjectRef& row = *signal.getImplObjectRef();
    const std::int32_t sourceId = row.getPropertyInt32(strings::SignalSourceID);
    // Set before the tests for variable-size samples, so such a signal carries the flag although
    // no rows are made below it.
    row.setPropertyInt32(strings::HasDataHierarchy, 1);
    if (n != 1) {
        expandNonScalarSignal(manager, signal, n, sourceId, args, out);
        return;
    }
    // Variable-size samples are never split into parts.
    if (args.dimMode == VARIABLE_SIZE_DIMS) return;
    expandComplexSignal(manager, signal.getID(), sourceId, args, out, false);
    signal.setHasChildren(true);
}

// Makes two rows that differ only in the imaginary flag and the colour, and reports the real part
// first. It leaves the parent, channel, children and imaginary slots changed, which matters to a
// caller that goes on making rows.
void SignalCreationUtil::Impl::expandComplexSignal(ObjectManager& manager, std::int32_t parentId,
                                                   std::int32_t sourceId, const ContainerArgs& args,
                                                   ResultTuples& out, bool lazy) {
    createConstructorIfNeeded(manager);
    m_dataTypeID = args.dataTypeId;
    m_dimensionMode = args.dimMode;
    setDims(args.dims);
    m_parent = parentId;
    m_wasNonExpanded = 1;
    m_complexity = args.complex;
    m_continuity = args.continuity;
    m_interpSetting = args.interpolation;
    m_hasDataHierarchy = 0;
    setChannel({});
    m_signalSourceID = sourceId;
    m_lazyExpand = lazy ? Signal::COLLAPSED : Signal::NOT_COLLAPSED;
    m_hasChildren = 0;
    m_sourceType = args.sourceType;
    m_setID = args.runId;
    m_unitsChecksum = args.unitsChecksum;
    m_blockSubPath = args.blockSubPath;

    m_isImagPart = 0;
    populateNextColor();
    const std::int64_t real = createRow().getID();
    m_isImagPart = 1;
    populateNextColor();
    const std::int64_t imag = createRow().getID();
    out.emplace_back(parentId, std::vector<std::int64_t>{real, imag}, ContainerType::Complex);
}

void SignalCreationUtil::Impl::expandNonScalarSignal(ObjectManager& manager, Signal& signal, std::int64_t channels,
                                                     std::int32_t sourceId, const ContainerArgs& args,
                                                     ResultTuples& out) {
    if (args.dimMode == VARIABLE_SIZE_DIMS) return;
    createConstructorIfNeeded(manager);
    const bool isComplex = args.complex == COMPLEX_SIGNAL;
    const std::int32_t matrixId = signal.getID();
    m_dataTypeID = args.dataTypeId;
    m_dimensionMode = args.dimMode;
    setDims(args.dims);
    m_parent = matrixId;
    m_complexity = args.complex;
    m_continuity = args.continuity;
    m_interpSetting = args.interpolation;
    m_hasDataHierarchy = 0;
    m_signalSourceID = sourceId;
    // Complex leaves are inserted with the flag already set, since their two parts follow at once.
    m_hasChildren = isComplex ? 1 : 0;
    m_isImagPart = 0;
    m_lazyExpand = Signal::NOT_COLLAPSED;
    m_setID = args.runId;
    m_sourceType = args.sourceType;
    m_unitsChecksum = args.unitsChecksum;
    m_blockSubPath = args.blockSubPath;

    std::int64_t leafCount = channels;
    if (shouldCreateCollapsed(signal, channels, args.sourceType, args.force)) {
        signal.setShouldLazyExpandSignal(Signal::COLLAPSED, false, false);
        // The matrix row was marked by the call above; the slot puts the same mark on the
        // placeholder, and the lazy argument below passes it to the placeholder's parts. The one
        // leaf left has index 0, so its subscript is {1, 1} in a {2, 3} matrix.
        m_lazyExpand = Signal::COLLAPSED;
        leafCount = 1;
    }
    signal.setHasChildren(true);

    std::vector<std::int64_t> leaves;
    leaves.reserve(static_cast<std::size_t>(leafCount > 0 ? leafCount : 0));
    for (std::int64_t i = 0; i < leafCount; ++i) {
        setChannel(channelSubscript(i, args.dims));
        m_wasNonExpanded = i == 0 ? 1 : 0;
        populateNextColor();
        const std::int32_t leaf = createRow().getID();
        leaves.push_back(leaf);
        if (!isComplex) continue;
        expandComplexSignal(manager, leaf, sourceId, args, out, m_lazyExpand == Signal::COLLAPSED);
        // expandComplexSignal used the same slots for the parts. Without these three resets the
        // next leaf would hang below the previous one, count as an imaginary part and lack its
        // children flag. The channel and m_wasNonExpanded are set again at the top of the loop.
        m_hasChildren = 1;
        m_parent = matrixId;
        m_isImagPart = 0;
    }
    // Comes after the loop, so the tuples of complex leaves precede the matrix's own. A complex
    // matrix with two expanded channels makes six rows and appends two Complex tuples, then one
    // Matrix tuple.
    out.emplace_back(matrixId, std::move(leaves), ContainerType::Matrix);
}

}  // namespace kiv
