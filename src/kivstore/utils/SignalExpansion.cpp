/*
 * Turns a matrix signal that is stored collapsed, with its first child as a placeholder, into rows
 * for its separate channels, and reports the new ids as tuples of parent, children and container
 * type. The run-wide functions go from runs to their expandable signals and hand each to
 * Impl::expandMatrixSignal, which decides whether to expand and marks the rows. It passes the
 * first child to a MatrixLeafCloner, kept for reuse in the creator's Impl, whose query and builder
 * share one set of buffers. Expansion runs inside runSafeTransaction, and those calls nest.
 */
#include <array>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstring>
#include <hostarray/harray.hpp>
#include <memory>
#include <orq/ObjectBuilder.hpp>
#include <orq/Query.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "kivstore/pn_register/features.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/utils/SignalCreationImpl.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

namespace {

namespace str = strings;
using Refs = boost::ptr_vector<ObjectRef>;
using ResultTuples = SignalCreationUtil::ResultTuples;

const char* const kWarnFunction = "Pelorin.kiv.internal.warnForForcedExpansion";

// Run-wide expansion keeps matrices of more channels than this collapsed
// while manual expansion is on.
constexpr std::uint64_t kManualExpansionThreshold = 4;

// The properties a new channel leaf copies from its template, by kind.
const std::array<const std::string*, 2> kInt64Props = {
    &str::InstanceID, &str::InstrumentedSignalUUID};
// Besides being copied, entries such as FK_Parent, HasChildren and CompositeSigByteOffset are
// looked up by name and rewritten during cloning, so dropping one of those makes int32() raise.
// LazyExpand is not in the tables, which lets getIDHierarchyForExpandedSignals tell the marked
// placeholder from its clones.
const std::array<const std::string*, 37> kInt32Props = {
    &str::FK_Parent, &str::HasChildren, &str::SourceType, &str::WorkerSignalID, &str::WorkerIsStreaming,
    &str::DimensionMode, &str::Complexity, &str::ComplexCoordSystem, &str::SampleTimeContinuity,
    &str::ExportOrderIndex, &str::Decimation, &str::MaxPoints, &str::IsImagPartOfComplex, &str::IsForEach,
    &str::HasDataHierarchy, &str::SignalSourceID, &str::DataTypeID, &str::SourceDataTypeID, &str::ObservedElemSize,
    &str::CompositeDataSize, &str::CompositeSigByteOffset, &str::IdOfSignalWhoHasMyData, &str::FK_SetID,
    &str::LineStyle, &str::LineWidth, &str::Marker, &str::OverrideGlobalTol, &str::UnitsChecksum,
    &str::HasDuplicateTimes, &str::SupportsThinning, &str::SourceSignal, &str::IsWithinTol, &str::TmResampledSigID,
    &str::TmResampledSigParentID, &str::TmNumPoints, &str::ComparisonSignalStatus, &str::HideInKIV};
const std::array<const std::string*, 16> kRealProps = {
    &str::FixedIncr, &str::Abs, &str::Rel, &str::TimeTol, &str::BackwardTimeTol, &str::ForwardTimeTol,
    &str::DiscreteInterval, &str::CompressedTimeStart, &str::CompressedTimeInc, &str::SimTimeOfNewestPoint,
    &str::TmSampleRate, &str::TmSampleTime, &str::TmStartTime, &str::TmAvgSampleRate, &str::TmMinTimeRange,
    &str::TmMaxTimeRange};
const std::array<const std::string*, 6> kStringProps = {
    &str::SamplingMode, &str::DomainType, &str::InterpSetting, &str::TimeAlignmentMethod, &str::DataTypeName,
    &str::SignalClassName};
const std::array<const std::string*, 12> kUStringProps = {
    &str::SampleTime, &str::LeafBusSignal, &str::DataSource, &str::CustomLegendTooltip, &str::BlockSubPath,
    &str::AlignedBy, &str::TmSampleRateUnits, &str::TmSampleTimeUnits, &str::TmStartTimeUnits, &str::TmTimeVectorStr,
    &str::TmOrigin, &str::TmMode};

// Hands the query the address of each array element, not a value, so the array has to stay in
// place for as long as the query is used.
template <class T, std::size_t N>
void bindAll(orq::Query& query, const orq::ClassHandle& cls, const std::array<const std::string*, N>& names,
             std::array<T, N>& values) {
    for (std::size_t i = 0; i < N; ++i) {
        query.addResultProperty(ObjectManager::requireProperty(cls, *names[i]), &values[i]);
    }
}

template <class T, std::size_t N>
void bindAll(orq::ObjectBuilder& builder, const orq::ClassHandle& cls, const std::array<const std::string*, N>& names,
             const std::array<T, N>& values) {
    for (std::size_t i = 0; i < N; ++i) {
        builder.setPropertyValueSource(ObjectManager::requireProperty(cls, *names[i]), &values[i]);
    }
}

// The view only points into the vector: three values give 12 bytes, an empty vector gives size 0
// and null. Take a new view after each change of the vector, as the old pointer and size may no
// longer fit.
orq::BlobView viewOf(const std::vector<std::int32_t>& values) {
    return orq::BlobView{static_cast<std::uint32_t>(values.size() * sizeof(std::int32_t)),
                         values.empty() ? nullptr : values.data()};
}

std::vector<std::int32_t> narrowed(const std::vector<std::uint64_t>& values) {
    const std::vector<int> cast = Signal::castDimsVec(values);
    return std::vector<std::int32_t>(cast.begin(), cast.end());
}

}  // namespace

// Copies the placeholder leaf of a collapsed matrix into the rows of the
// other channels. The new rows hold no samples: each names the holder and the
// offset of its channel inside the holder's composite samples. The template
// query and the builder are prepared once and bound to the fields here; each
// clone reads the next template into them.
class MatrixLeafCloner {
public:
    // Members are initialised before the body runs, so their addresses can be bound here. The
    // object must not be moved afterwards, because the query and the builder keep using the
    // addresses of its fields.
    explicit MatrixLeafCloner(ObjectManager& manager) {
        m_class = manager.requireClass(str::Signal);
        m_query = manager.createObjectQuery();
        m_query->addObjectConstraint(m_class, &m_template);
        bindAll(*m_query, m_class, kInt64Props, m_int64);
        bindAll(*m_query, m_class, kInt32Props, m_int32);
        bindAll(*m_query, m_class, kRealProps, m_real);
        bindAll(*m_query, m_class, kStringProps, m_string);
        bindAll(*m_query, m_class, kUStringProps, m_ustring);

        m_builder = manager.createObjectConstructor(m_class);
        bindAll(*m_builder, m_class, kInt64Props, m_int64);
        bindAll(*m_builder, m_class, kInt32Props, m_int32);
        bindAll(*m_builder, m_class, kRealProps, m_real);
        bindAll(*m_builder, m_class, kStringProps, m_string);
        bindAll(*m_builder, m_class, kUStringProps, m_ustring);
        m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, str::Channel), &m_channelBlob);
        m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, str::Dimensions), &m_dimsBlob);
        m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, str::ForEachIteration),
                                          &m_forEachBlob);
        m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, str::Color), &m_colorBlob);
        // Set once, since m_color is a fixed array of three doubles that nextColor() overwrites in
        // place.
        m_colorBlob = orq::BlobView{static_cast<std::uint32_t>(sizeof(m_color)), m_color};
    }

    // Works by changing the bound fields and calling the builder after each change, so the order
    // of assignments decides what a row holds. With element size 8 and a real template at offset
    // 0, channels 1, 2 and 3 get offsets 8, 16 and 24. For a complex template at offset 0, the
    // real and imaginary parts of channel 1 get 16 and 24, those of channel 2 get 32 and 40. The
    // first channel keeps its existing rows.
    void clone(Signal& leaf, ResultTuples& out, AbstractProgressTracker* tracker) {
        if (!load(leaf)) return;
        // A channel leaf of a complex matrix: its parts are the templates,
        // when it is expanded in its turn.
        if (int32(str::HasChildren) != 0 || int32(str::IsImagPartOfComplex) != 0) return;

        const bool isComplex = int32(str::Complexity) != 0;
        // These are references into m_int32, so an assignment to one of them goes straight into
        // what the next createObject() stores.
        std::int32_t& parent = int32(str::FK_Parent);
        std::int32_t& offset = int32(str::CompositeSigByteOffset);
        std::int32_t& elemSize = int32(str::ObservedElemSize);
        std::int32_t& compositeSize = int32(str::CompositeDataSize);
        std::int32_t& holder = int32(str::IdOfSignalWhoHasMyData);
        std::int32_t& hasChildren = int32(str::HasChildren);
        std::int32_t& isImag = int32(str::IsImagPartOfComplex);
        if (isComplex) {
            // The template is the real part of the first channel: the new
            // channels go under the matrix, after the template's imaginary part.
            bool found = false;
            boost::shared_ptr<Signal> channel = leaf.getParent(found);
            boost::shared_ptr<Signal> matrix = channel ? channel->getParent(found) : nullptr;
            if (matrix) parent = matrix->getID();
            // Moves past the template's real element to its imaginary one, so that the first step
            // in the loop lands on the next channel's real part.
            offset += elemSize;
        }

        const std::int64_t n = SignalCreationUtil::Impl::channelCount(m_dims);
        if (tracker && n > 0) tracker->total += static_cast<std::uint64_t>(n);

        // Plain copies, because the complex branch zeroes or replaces the referenced fields and
        // has to put these values back.
        const std::int32_t holderId = holder;
        const std::int32_t matrixId = parent;
        const std::int32_t elemSizeOf = elemSize;
        const std::int32_t compositeSizeOf = compositeSize;
        const auto create = [&] {
            nextColor();
            return static_cast<std::int64_t>(m_builder->createObject().getID());
        };

        // Signed, so that a zero dimension (n = 0) makes nothing either.
        std::vector<std::int64_t> leaves;
        for (std::int64_t i = 1; i < n; ++i) {
            offset += elemSizeOf;
            setChannel(SignalCreationUtil::Impl::channelSubscript(i, m_dims));
            if (isComplex) {
                // The channel leaf holds no data; its parts do.
                const std::int32_t running = offset;
                // The channel leaf is written with zero sizes, offset and holder. The running
                // offset is saved first, since it lives in a field that is cleared here.
                hasChildren = 1;
                elemSize = compositeSize = offset = holder = 0;
                const std::int64_t channelLeaf = create();
                offset = running;
                holder = holderId;
                elemSize = elemSizeOf;
                compositeSize = compositeSizeOf;
                // The parts need the id of the channel leaf as their parent, so that row has to be
                // created first.
                parent = static_cast<std::int32_t>(channelLeaf);
                hasChildren = 0;
                setChannel({});
                const std::int64_t real = create();
                isImag = 1;
                // The imaginary element follows the real one. The offset then stays here, and the
                // next pass adds one element to reach the next real part.
                offset += elemSizeOf;
                const std::int64_t imag = create();
                out.emplace_back(channelLeaf, std::vector<std::int64_t>{real, imag}, ContainerType::Complex);
                // Both fields are reset for the next pass; otherwise the next channel leaf would
                // be created as an imaginary part under this channel.
                isImag = 0;
                parent = matrixId;
                leaves.push_back(channelLeaf);
            } else {
                hasChildren = 0;
                leaves.push_back(create());
            }
            if (tracker) tracker->incrementValue();
        }
        // Reported even with an empty list, as for a matrix with a single channel. The template's
        // own channel is not among the leaves.
        out.emplace_back(matrixId, std::move(leaves), ContainerType::Matrix);
    }

private:
    // Reads the template row into the fields; false when it is gone.
    bool load(Signal& leaf) {
        m_template = leaf.getORQObjectRef();
        {
            orq::Query::Cursor cursor = m_query->execute();
            if (!cursor.getNextResult()) return false;
        }
        m_dims = narrowed(leaf.getDimensions());
        m_forEach = narrowed(leaf.getForEachIteration());
        m_dimsBlob = viewOf(m_dims);
        m_forEachBlob = viewOf(m_forEach);
        setChannel(std::vector<std::int32_t>(m_dims.size(), 0));
        std::int32_t& holder = int32(str::IdOfSignalWhoHasMyData);
        // A template with holder id 0 is itself named as the holder: template 57 with holder 0
        // gives clones with holder 57, while a holder of 12 is passed on as 12. Only the buffer
        // changes here, not the template's row.
        if (holder == 0) holder = leaf.getID();
        return true;
    }

    std::int32_t& int32(const std::string& property) {
        for (std::size_t i = 0; i < kInt32Props.size(); ++i) {
            if (*kInt32Props[i] == property) return m_int32[i];
        }
        // Only names of the table above are asked for.
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    }

    // Channel values must be set through here, since assigning m_channel alone would leave the
    // blob view with an old pointer and size.
    void setChannel(std::vector<std::int32_t> channel) {
        m_channel = std::move(channel);
        m_channelBlob = viewOf(m_channel);
    }

    void nextColor() {
        const Signal::RGBColor color = Signal::getNextColor();
        m_color[0] = std::get<0>(color);
        m_color[1] = std::get<1>(color);
        m_color[2] = std::get<2>(color);
    }

    orq::ClassHandle m_class;
    orq::ObjectHandle m_template;
    std::unique_ptr<orq::Query> m_query;
    std::unique_ptr<orq::ObjectBuilder> m_builder;

    std::array<std::int64_t, kInt64Props.size()> m_int64{};
    std::array<std::int32_t, kInt32Props.size()> m_int32{};
    std::array<double, kRealProps.size()> m_real{};
    std::array<std::string, kStringProps.size()> m_string;
    std::array<std::u16string, kUStringProps.size()> m_ustring;
    std::vector<std::int32_t> m_dims;
    std::vector<std::int32_t> m_forEach;
    std::vector<std::int32_t> m_channel;
    orq::BlobView m_dimsBlob;
    orq::BlobView m_forEachBlob;
    orq::BlobView m_channelBlob;
    double m_color[3] = {0.0, 0.0, 0.0};
    orq::BlobView m_colorBlob;
};

namespace {

// Tells the host which matrices were expanded only because it was forced.
// The expansion is done by now and must not be reported as failed, so a
// failure of the call is dropped.
void warnForForcedExpansion(const std::vector<std::int32_t>& forced) {
    try {
        const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
        if (!interpreter) return;
        harray::array ids = harray::adopt(hxCreateNumericMatrix(1, forced.size(), HX_INT32_CLASS, HX_REAL));
        std::memcpy(hxGetData(ids.get()), forced.data(), forced.size() * sizeof(std::int32_t));
        std::vector<harray::array> args;
        args.push_back(std::move(ids));
        // An outer transaction may still be open; others wait while the host runs.
        TransactionWithHVMGuard guard;
        hostcall::evaluateAndWait(interpreter, kWarnFunction, std::move(args), 0);
    } catch (...) {
        hostcall::discardCurrentException();
    }
}

boost::shared_ptr<Signal> signalOf(ObjectRef& row) { return signaldetail::plainSignal(signaldetail::copyHandle(row)); }

}  // namespace

// ---- One matrix ----

// Out of line, where the cloner is complete.
SignalCreationUtil::Impl::Impl() = default;
SignalCreationUtil::Impl::~Impl() = default;

// Built on first use and then reused, so the manager matters only in the first call. Later callers
// have to pass the manager the cloner was built with.
MatrixLeafCloner& SignalCreationUtil::Impl::leafCloner(ObjectManager& manager) {
    if (!m_leafCloner) m_leafCloner = std::make_unique<MatrixLeafCloner>(manager);
    return *m_leafCloner;
}

// Returns true only if there was a first child to clone from; a held-back, variable-size or
// childless matrix gives false. Threshold 0 turns holding back off. With threshold 4 and
// NotForced, a matrix of 4 channels is expanded unless it was collapsed by hand, and one of 5 is
// not. Any other mode expands both, and adds the id of the one that would have been held back to
// forced.
bool SignalCreationUtil::Impl::expandMatrixSignal(ObjectManager& manager, Signal& matrix, ResultTuples& out,
                                                  std::uint64_t& threshold, bool explicitRequest,
                                                  ForceExpansionMode mode, std::vector<std::int32_t>& forced,
                                                  AbstractProgressTracker* tracker) {
    bool expanded = false;
    manager.runSafeTransaction([&] {
        if (matrix.getDimMode() == VARIABLE_SIZE_DIMS) {
            matrix.setShouldLazyExpandSignal(Signal::NOT_COLLAPSED, false, false);
            return;
        }
        Refs children;
        matrix.getChildren(children);
        const std::uint64_t channels = matrix.getTotalChannels();
        // The manual mark is read only when the count alone does not decide.
        const bool heldBack = threshold != 0 && (channels > threshold || matrix.getWasManuallyCollapsed());
        if (heldBack && mode == NotForced) return;

        // The choice matters later: getIDHierarchyForExpandedSignals finds rows marked EXPANDED,
        // not those expanded on request.
        const Signal::LazyExpansionState state = explicitRequest ? Signal::EXPANDED_ON_REQUEST : Signal::EXPANDED;
        matrix.setShouldLazyExpandSignal(state, false, false);
        // Counts down so that the placeholder at index 0 comes last. The test before the decrement
        // stops the unsigned index at 0 and gives no pass for an empty list.
        for (std::size_t i = children.size(); i-- > 0;) {
            if (i == 0) {
                boost::shared_ptr<Signal> placeholder = signalOf(children[0]);
                getCreator(manager)->impl().leafCloner(manager).clone(*placeholder, out, tracker);
                expanded = true;
            }
            children[i].setPropertyInt32(str::LazyExpand, state);
        }
        // Only a matrix that got its channels counts as let through.
        if (expanded && heldBack) forced.push_back(matrix.getID());
    });
    return expanded;
}

// Expands one matrix without a limit: with threshold 0, neither the channel count nor a manual
// collapse holds it back.
bool SignalCreationUtil::expandMatrixSignal(Signal& matrix, bool expandFirstChannel, AbstractProgressTracker* tracker) {
    ObjectManager& manager = *matrix.getImplObjectManager();
    ResultTuples dropped;
    std::vector<std::int32_t> forced;
    std::uint64_t threshold = 0;
    const bool expanded =
        Impl::expandMatrixSignal(manager, matrix, dropped, threshold, false, NotForced, forced, tracker);
    // The first child of a complex matrix can be a channel leaf with parts, which clone() passes
    // over. A second call on that leaf reaches its real part, and from there the other channels
    // are made. The nested call passes false, so it goes one level down at most.
    if (expanded && expandFirstChannel && matrix.getComplexity() != REAL_SIGNAL) {
        Refs children;
        matrix.getChildren(children);
        if (!children.empty()) expandMatrixSignal(*signalOf(children[0]), false, tracker);
    }
    return expanded;
}

// ---- Runs ----

std::int32_t SignalCreationUtil::expandMatrices(ObjectManager& manager, std::int32_t runId, ResultTuples& out,
                                                bool explicitRequest, ForceExpansionMode mode) {
    std::int32_t count = 0;
    std::vector<std::int32_t> forced;
    manager.runSafeTransaction([&] {
        // Zero means no limit. With the feature on, an automatic run expands up to 4 channels and
        // holds back 5 or more; an explicit request has no limit.
        std::uint64_t threshold =
            !explicitRequest && PNFEAT_KIVManualMatrixExpansion->isOn() ? kManualExpansionThreshold : 0;
        if (Set::getNumberOfSignals(manager, Set::ExpandableQuery, runId) > 0) {
            Refs signals;
            Set::getAllSignals(&manager, Set::ExpandableQuery, runId, signals);
            for (ObjectRef& row : signals) {
                boost::shared_ptr<Signal> signal = signalOf(row);
                if (Impl::expandMatrixSignal(manager, *signal, out, threshold, explicitRequest, mode, forced,
                                             nullptr)) {
                    ++count;
                }
            }
        }
        boost::shared_ptr<Set> run;
        // The run's flag for cached signal hashes is cleared only when something was expanded and
        // the run is found.
        if (count != 0 && Set::lookupVisibleSet(runId, run, manager)) run->setSignalHashesCached(false);
    });
    // Sent after the run's own transaction call has returned and the list is complete.
    // ForcedWithWarning is the only mode that warns.
    if (mode == ForcedWithWarning && !forced.empty()) warnForForcedExpansion(forced);
    return count;
}

std::int32_t SignalCreationUtil::expandMatrices(ObjectManager& manager, std::int32_t runId, ForceExpansionMode mode) {
    ResultTuples dropped;
    return expandMatrices(manager, runId, dropped, false, mode);
}

// One transaction spans the runs, with each run's own call nested inside. Only the ids of runs in
// which something was expanded are returned. In ForcedWithWarning mode each run sends its own
// warning, while this outer transaction is still open.
std::vector<std::int32_t> SignalCreationUtil::expandMatrices(ObjectManager& manager, ResultTuples& out,
                                                             ForceExpansionMode mode) {
    std::vector<std::int32_t> runIds;
    manager.runSafeTransaction([&] {
        if (Set::getNumberOfSignals(manager, Set::ExpandableQuery, 0) <= 0) return;
        Refs runs;
        Set::getAllVisibleRunsInDescendingOrder(manager, Set::kiv, runs, 0);
        // From the end: the lowest OrderIndex first.
        for (std::size_t i = runs.size(); i-- > 0;) {
            const std::int32_t runId = runs[i].getObjectID();
            if (expandMatrices(manager, runId, out, false, mode) > 0) runIds.push_back(runId);
        }
    });
    return runIds;
}

std::vector<std::int32_t> SignalCreationUtil::expandMatrices(ObjectManager& manager, ForceExpansionMode mode) {
    ResultTuples dropped;
    return expandMatrices(manager, dropped, mode);
}

// ---- Existing matrices ----

void SignalCreationUtil::reExpandMatrixSignal(ObjectManager& manager, std::int32_t signalId, ResultTuples& out) {
    // Cleared first, so an unknown id leaves an empty result rather than the caller's old tuples.
    out.clear();
    boost::shared_ptr<Signal> signal;
    if (!Signal::lookupSignal(signalId, signal, manager) || !signal) return;

    Impl::ContainerArgs args;
    std::unique_ptr<ObjectRef> dataType = signal->getDataType();
    args.dataTypeId = dataType ? dataType->getObjectID() : 0;
    args.dims = narrowed(signal->getDimensions());
    args.runId = signal->getParentSetID();
    args.sourceType = signal->getSourceType();
    args.blockSubPath = signal->getBlockSubPath();
    args.unitsChecksum = signal->getUnitsChecksum();
    args.interpolation = signal->getInterpMethod();
    args.dimMode = signal->getDimMode();
    args.continuity = signal->getSampleTimeContinuity();
    args.complex = signal->getComplexity();
    args.force = false;
    getCreator(manager)->impl().expandIfContainerSignal(manager, *signal, args, out);
}

// Rebuilds from the stored rows the kind of tuples the cloner reports. A real 2-by-2 matrix with
// placeholder 11 and clones 12, 13 and 14 gives the leaves 12, 13 and 14. Matrices are taken by
// ascending OrderIndex.
ResultTuples SignalCreationUtil::getIDHierarchyForExpandedSignals(ObjectManager& manager, std::int32_t runId) {
    ResultTuples out;
    manager.runSafeTransaction([&] {
        Refs matrices;
        manager.findObjects(str::Signal,
                            {signaldetail::equalInt32(str::FK_SetID, runId),
                             signaldetail::equalInt32(str::LazyExpand, Signal::EXPANDED),
                             signaldetail::equalInt32(str::HasChildren, 1)},
                            matrices, {}, str::OrderIndex, orq::Query::Ascending);
        for (ObjectRef& row : matrices) {
            // Channel leaves of complex matrices have children of their own.
            std::vector<char> channel;
            row.getPropertyBlob(str::Channel, channel);
            if (!channel.empty()) continue;

            boost::shared_ptr<Signal> matrix = signalOf(row);
            const bool isComplex = matrix->getComplexity() == COMPLEX_SIGNAL;
            Refs children;
            matrix->getChildren(children);
            std::vector<std::int64_t> leaves;
            for (ObjectRef& child : children) {
                // The placeholder was marked EXPANDED together with its matrix, while clones do
                // not copy that mark. Skipping it here matches clone(), which does not report the
                // template either.
                if (child.getPropertyInt32(str::LazyExpand) == Signal::EXPANDED) continue;
                leaves.push_back(child.getObjectID());
                if (!isComplex) continue;
                Refs parts;
                signalOf(child)->getChildren(parts);
                if (parts.empty()) continue;
                std::vector<std::int64_t> partIds;
                for (ObjectRef& part : parts) partIds.push_back(part.getObjectID());
                out.emplace_back(child.getObjectID(), std::move(partIds), ContainerType::Complex);
            }
            // A matrix whose only child is the placeholder is left out, unlike in clone(), which
            // reports it with an empty list.
            if (!leaves.empty()) out.emplace_back(matrix->getID(), std::move(leaves), ContainerType::Matrix);
        }
    });
    return out;
}

}  // namespace kiv
