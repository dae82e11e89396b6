#pragma once

// The creator's implementation: its prepared builders, the value slots bound
// to them, and the creation steps that the expansion of collapsed matrices
// reuses. Included only by the units of the signal creator.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/Value.hpp>

#include "kivstore/Objects/Signal.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

class MatrixLeafCloner;
class ObjectManager;

class SignalCreationUtil::Impl {
public:
    // What the container step and the part and leaf steps copy onto every
    // row they make below a signal.
    struct ContainerArgs {
        complexity complex = REAL_SIGNAL;
        sampleTimeContinuity continuity = CONTINUOUS_SAMPLE_TIME;
        std::vector<std::int32_t> dims;
        dimsMode dimMode = FIXED_SIZE_DIMS;
        std::string interpolation;
        std::int32_t unitsChecksum = 0;
        std::u16string blockSubPath;
        // The DataType row's id, 0 for none.
        std::int32_t dataTypeId = 0;
        std::int32_t sourceType = 0;
        std::int32_t runId = 0;
        bool force = false;
    };

    // The per-row values of a basic row.
    struct BasicArgs {
        std::int32_t parentId = 0;
        dimsMode dimMode = FIXED_SIZE_DIMS;
        std::vector<std::int32_t> dims;
        // 0: the shared Null type.
        std::int32_t dataTypeId = 0;
        complexity complex = REAL_SIGNAL;
        sampleTimeContinuity continuity = CONTINUOUS_SAMPLE_TIME;
        std::string interpolation;
        std::int32_t sourceId = 0;
        bool hasDataHierarchy = false;
        bool wasNonExpanded = false;
        std::int32_t unitsChecksum = 0;
        std::int32_t runId = 0;
        std::u16string blockSubPath;
    };

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void createConstructorIfNeeded(ObjectManager& manager);
    void populateNextColor();
    // An empty SignalSource row; its id.
    std::int32_t createSignalSource(ObjectManager& manager);
    boost::shared_ptr<Signal> createBasicSignal(ObjectManager& manager, const BasicArgs& args);
    boost::shared_ptr<Signal> createLeafSignal(ObjectManager& manager, BasicArgs args);
    std::int64_t createHierarchicalSignal(ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode,
                                          const std::vector<std::uint64_t>& dims, std::int32_t runId);
    // The leaf row's values of createSignal and createBusLeafSignal, after
    // the checks; the source id is left to the caller.
    static BasicArgs leafArgs(ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode,
                              const std::vector<std::uint64_t>& dims, complexity complex,
                              sampleTimeContinuity continuity, const std::u16string& units, std::int64_t dataTypeId,
                              std::int32_t runId, const std::u16string& blockSubPath);
    // What the container step copies from the new signal's values.
    static ContainerArgs containerArgs(const BasicArgs& signal, std::int32_t sourceType, bool force);
    // The body of createSignal: source row, leaf row, container step.
    boost::shared_ptr<Signal> createNonHierSignal(ObjectManager& manager, const std::int64_t* parentId,
                                                  dimsMode dimMode, const std::vector<std::uint64_t>& dims,
                                                  complexity complex, sampleTimeContinuity continuity,
                                                  const std::u16string& units, std::int64_t dataTypeId,
                                                  ResultTuples& out, std::int32_t sourceType, std::int32_t runId,
                                                  const std::u16string& blockSubPath, bool forceExpansion);

    // The container step: parts of a complex signal, channel leaves (or one
    // placeholder) of a matrix.
    void expandIfContainerSignal(ObjectManager& manager, Signal& signal, const ContainerArgs& args,
                                 ResultTuples& out);
    void expandComplexSignal(ObjectManager& manager, std::int32_t parentId, std::int32_t sourceId,
                             const ContainerArgs& args, ResultTuples& out, bool lazy);
    void expandNonScalarSignal(ObjectManager& manager, Signal& signal, std::int64_t channels,
                               std::int32_t sourceId, const ContainerArgs& args, ResultTuples& out);

    // Gives one collapsed matrix its other channel leaves from its
    // placeholder, in its own transaction; whether it was expanded. A matrix
    // let through only by the mode is appended to forced. threshold 0: none.
    static bool expandMatrixSignal(ObjectManager& manager, Signal& matrix, ResultTuples& out,
                                   std::uint64_t& threshold, bool explicitRequest, ForceExpansionMode mode,
                                   std::vector<std::int32_t>& forced, AbstractProgressTracker* tracker);

    // The expansion's copier of placeholder rows, prepared once per manager.
    MatrixLeafCloner& leafCloner(ObjectManager& manager);

    // Whether a matrix of that many channels is made with one placeholder
    // leaf only.
    static bool shouldCreateCollapsed(Signal& matrix, std::int64_t channels, std::int32_t sourceType, bool force);
    // The 1-based column-major subscript of a linear index.
    static std::vector<std::int32_t> channelSubscript(std::int64_t index, const std::vector<std::int32_t>& dims);
    // The product of the dimensions (1 for none).
    static std::int64_t channelCount(const std::vector<std::int32_t>& dims);
    // The checks every creation makes before it writes: the dimensions as
    // int32 (InvalidDimensions) and the parent's id (NoSuchSignal when it
    // names no signal; 0 for none).
    static std::vector<std::int32_t> checkedDims(const std::vector<std::uint64_t>& dims);
    static std::int32_t checkedParent(ObjectManager& manager, const std::int64_t* parentId);
    // The id of the DataType row the id names, 0 when it names none.
    static std::int32_t existingDataType(ObjectManager& manager, std::int64_t dataTypeId);
    static std::string interpolationFor(sampleTimeContinuity continuity);

private:
    // Creates one Signal row from the slots; its new id.
    orq::ObjectHandle createRow();
    void setDims(const std::vector<std::int32_t>& dims);
    void setChannel(const std::vector<std::int32_t>& channel);

    std::unique_ptr<orq::ObjectBuilder> m_signalBuilder;
    orq::ClassHandle m_signalClass;
    std::string m_signalClassName;
    std::unique_ptr<orq::ObjectBuilder> m_sourceBuilder;

    // The value slots, bound once to the Signal builder in this order.
    std::int32_t m_dataTypeID = 0;
    std::int32_t m_dimensionMode = 0;
    std::vector<std::int32_t> m_dims;
    orq::BlobView m_dimsBlob;
    std::string m_samplingMode;
    std::string m_timeAlignment;
    std::int32_t m_wasNonExpanded = 0;
    std::int32_t m_parent = 0;
    std::int32_t m_complexity = 0;
    std::int32_t m_continuity = 0;
    std::string m_interpSetting;
    std::int32_t m_signalSourceID = 0;
    std::int32_t m_hasDataHierarchy = 0;
    std::vector<std::int32_t> m_channel;
    orq::BlobView m_channelBlob;
    std::int32_t m_sourceType = 0;
    std::int32_t m_setID = 0;
    std::int32_t m_unitsChecksum = 0;
    std::int32_t m_isImagPart = 0;
    std::int32_t m_lazyExpand = 0;
    std::int32_t m_hasChildren = 0;
    std::int64_t m_instanceID = 0;
    std::int32_t m_lineStyle = 0;
    std::int32_t m_lineWidth = 1;
    double m_color[3] = {0.0, 0.0, 0.0};
    orq::BlobView m_colorBlob;
    std::u16string m_blockSubPath;

    std::unique_ptr<MatrixLeafCloner> m_leafCloner;
};

}  // namespace kiv
