#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/unordered_map.hpp>
#include <boost/shared_ptr.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/Element.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/TemporalMetaData.hpp"
#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

class ChunkCopier;
class ObjectManager;
class ObjectRef;
class ObjRefArrayJSON;
class ObjRefJSON;
class Set;

// The repository work behind kiv::Signal: the row handle with its manager,
// the cached SignalSource row, and one value slot per property that a bulk
// property update may read after the setter has returned.
class Signal::SignalImpl : public Element {
public:
    // Which element list of the SignalSource row: its block path or its PNID path.
    enum BlockPathOrPNID : std::int32_t { BLOCK_PATH = 0, PNID_PATH = 1 };

    // No row yet: init makes one.
    explicit SignalImpl(ObjectManager& manager);
    // Takes over the handle of an existing row.
    explicit SignalImpl(std::unique_ptr<ObjectRef> row);
    ~SignalImpl() override;
    SignalImpl(const SignalImpl&) = delete;
    SignalImpl& operator=(const SignalImpl&) = delete;

    std::int32_t getCheckSum() const override;
    std::string getElementType() const override;

    // Creates the row in one transaction; entries, when given, replace the
    // default data type. While the instance is closed no row is made.
    void init(const std::vector<PropertySpec>* entries);
    void helperCreateSignal(const std::vector<PropertySpec>* entries);

    // The row handle; "InternalError" when the object has no row.
    ObjectRef& row() const;
    bool hasRow() const;
    ObjectManager& manager() const;
    int getID() const;

    // ---- Creation ----
    void setUnits(const std::u16string& unit) const;
    std::u16string getUnits() const;
    // Makes the Unit row of the text's checksum when there is none, and
    // gives the checksum; nothing for the empty text (checksum 0).
    static std::int32_t storeUnitRow(ObjectManager& manager, const std::u16string& unit);

    // ---- Plain properties ----
    std::string getSamplingMode() const;
    void setSamplingMode(const std::string* mode);
    void setDataType(ObjectRef& dataType) const;
    void setSourceDataType(ObjectRef& dataType) const;
    std::unique_ptr<ObjectRef> getDataType() const;
    std::unique_ptr<ObjectRef> getSourceDataType() const;
    std::u16string getSampleTimeString() const;
    void setSampleTimeString(const std::u16string* sampleTime);
    void getCompressedTime(double& start, double& increment) const;
    // The start is written only when given.
    void setCompressedTime(const double* start, const double* increment);
    void getDiscreteInterval(double& interval) const;
    void setDiscreteInterval(const double* interval);
    std::string getDomainType() const;
    void setDomainType(const std::string* domainType);
    bool getIsTopLevelElement() const;
    void setIsTopLevelElement(bool isTopLevel);
    int getOrderIndex() const;
    void setOrderIndex(int index);
    int getExportOrderIndex() const;
    void setExportOrderIndex(const int* index);
    int getDecimation() const;
    int getMaxPoints() const;
    void setExportSettings(const int* decimation, const int* maxPoints);
    double getFixedIncr() const;
    void setFixedIncr(const double& increment);
    void setObservedElemSize(int size);
    bool getHasDuplicateTimes() const;
    void setHasDuplicateTimes(bool hasDuplicates);
    // The test of one block of times: with setProperty a block with equal
    // neighbours sets HasDuplicateTimes, otherwise *found (when given).
    void calculateHasDuplicateTimes(const double* times, std::size_t count, bool setProperty, bool* found);
    // The scan over all samples of the signal.
    void calculateHasDuplicateTimes() const;
    std::string getTimeAlignmentMethod() const;
    void setTimeAlignmentMethod(const std::string& method);
    void setInstanceID(long instanceID);
    std::int32_t getUnitsChecksum() const;
    std::u16string getAlignedBy() const;
    bool getLazyImport() const;
    void setLazyImport(bool lazy);
    bool getSignalSupportsThinning() const;
    void setSignalSupportsThinning(bool supports);
    bool getIsHiddenBlock() const;
    std::pair<double, double> getMinMaxValuesAtTimeOfNormalization() const;
    bool owningAppVariantSupportsComplex() const;

    // ---- Data type ----
    // The id of the stored element: the host class of a fixed-point or half
    // descriptor, an enumeration's base integer, else the classification's.
    builtInDTypeId getRawDataType() const;
    bool isEnum() const;
    bool isDouble() const;
    bool isStringDataType() const;
    EnumValueList getOrderedEnumDefn(ObjectManager& om) const;
    boost::unordered_map<int, std::string> getUnorderedEnumDefn(ObjectManager& om) const;
    void setDataTypeAliasName(const std::string& alias);
    std::u16string getDataTypeLabel() const;
    void changeDataType(const builtInDTypeId& newType);
    void changeDataTypeFixedPoint(const builtInDTypeId& newType, long dataTypeObjectId,
                                  const sclDataTypeProp* sourceProps, const sclDataTypeProp* targetProps);
    void changeDataTypeTransaction(const builtInDTypeId& target);
    void changeDataTypeFixedPointTransaction(const builtInDTypeId& target, long dataTypeObjectId,
                                             const sclDataTypeProp* sourceProps, const sclDataTypeProp* targetProps);
    // Gives the parent of a matrix channel or complex part the type row; a
    // part of a complex matrix channel also gives it to the matrix and to
    // every channel of it.
    void helperUpdateMatrixChannelParentDataType(ObjectRef& dataType);
    // Rewrites this signal's values of the first count samples in one
    // DataChunk row as scale * value + offset, integers truncated after
    // saturation; inside composite elements only this signal's own bytes
    // change. Runs inside the caller's transaction.
    void convertDataChunkUnits(ObjectRef& dataChunk, double scale, double offset, unsigned long count,
                               const std::string& typeName, builtInDTypeId type, const sclDataTypeProp* props);

    // ---- Colour and plots ----
    void setColor(const RGBColor& color);
    RGBColor getColor() const;
    std::vector<std::uint8_t> getChecked() const;

    // ---- Hierarchy ----
    void setParent(const boost::shared_ptr<Signal>& parent);
    void setParentID(int id);
    void setHasChildren(bool hasChildren);
    bool getHasChildren() const;
    boost::shared_ptr<Signal> getParent(bool& found) const;
    bool isRootSignal() const;
    void getChildren(boost::ptr_vector<ObjectRef>& out) const;
    void getChildren(boost::ptr_vector<ObjectRef>& out, const SourceType& type) const;
    void getSiblings(boost::ptr_vector<ObjectRef>& out) const;
    void removeFromMyParent();
    void setParentSetID(const int* runID);
    int getHierarchicalSignalRootID() const;
    int getIdOfSignalWhoHasMyData(bool ownIdIfNone) const;
    void setLeafInfoForCompositeSignal(const int* observedElemSize, const int* compositeDataSize,
                                       const int* byteOffset, const int* holderID);
    bool isInHierarchy() const;
    void setDeinterleavedCacheState(CachedState state);
    CachedState getDeinterleavedCacheState() const;
    void getSourceSignalDataHierarchy(std::vector<std::pair<std::u16string, std::u16string>>& out) const;
    void setLeafBusSignal(const std::u16string* path);
    std::u16string getLeafBusSignal() const;
    boost::shared_ptr<Signal> getSourceSignal() const;

    // ---- Samples ----
    void getData(double t0, double t1, DataList& data, TimeList& times, bool neighbours, bool leafOnly,
                 IndexList* epochs, bool wholeElement, IndexList* dims);
    void getAllData(DataList& data, TimeList& times, bool leafOnly, IndexList* epochs, bool wholeElement);
    void getHierarchicalData(TimeList& times, DataList& data);
    void getChunksInRange(double t0, double t1, boost::ptr_vector<ObjectRef>& chunks, bool edges);
    void getAllChunks(boost::ptr_vector<ObjectRef>& chunks);
    void getDataTimeForChunk(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                             std::vector<std::uint64_t>* epochs, bool leafOnly, std::string& typeText,
                             bool complexFlag, bool channelFlag);
    bool hasData() const;
    void doLazyImportIfNeeded();
    double getLatestTimeValue();
    // Appends the holder's chunks with StartTime <= t <= EndTime, ascending id.
    void locateChunks(double t, boost::ptr_vector<ObjectRef>& chunks);
    void getDataTimeHelper(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                           std::vector<std::uint64_t>* epochs, bool leafOnly, std::string& typeText,
                           bool complexFlag, bool channelFlag, std::vector<std::uint64_t>* dims);
    // At most numPoints times (and epochs); a negative count reads none.
    void getTimeHelper(std::vector<double>& times, std::vector<std::uint64_t>* epochs, ObjectRef& timeChunk,
                       std::int32_t numPoints);
    void getDataHelper(std::vector<char>& data, ObjectRef& dataChunk, std::int32_t numPoints,
                       const std::string& typeText, bool leafOnly, bool complexFlag, bool channelFlag,
                       const std::vector<std::uint64_t>& dims);
    void getDataOnlyHelper(ObjectRef& chunk, std::vector<char>& data, std::string& typeText,
                           std::uint64_t& numPoints);
    // The value bytes getDataHelper gives, without leaf cut, for a chunk of
    // numPoints samples of these extents whose blob stores stored bytes.
    std::uint64_t valueBytesRead(std::uint64_t stored, std::int32_t numPoints, const std::vector<std::uint64_t>& dims);
    // With leaf and element size equal the input is the leaf and out stays
    // empty; CompositeDataSize 0 or a leaf beyond the element raises InternalError.
    static void deinterleaveStructuredData(const std::vector<char>& composite, std::vector<char>& leaf,
                                           std::uint64_t leafSize, std::uint64_t elementSize,
                                           std::uint64_t byteOffset);
    void deinterleaveStructuredData(const char* bytes, std::size_t count, std::vector<char>& out) const;
    static void removeChunkWithParts(ObjectRef* chunk, ObjectManager& manager);
    std::vector<std::uint64_t> getVarDimsForDataChunk(ObjectRef& dataChunk) const;
    std::string getDataTypeClassification(ObjectRef* dataType) const;
    std::unique_ptr<sclDataTypeProp> getFxpProps() const;
    std::size_t getSampleSizeInBytes() const;
    // The same; typed tells whether a CompositeDataSize or a type gave it.
    std::size_t getSampleSizeInBytes(bool& typed) const;

    // ---- Appending and rolling back ----
    void addDataFixedDims(const void* values, const double* times, std::int32_t dataTypeID,
                          const sclDataTypeProp* fxp, std::uint64_t count, std::uint64_t elementSize,
                          const std::uint64_t* epochs, MetaDataForChunkWrite* cache,
                          const TemporalMetaDataMap* metaData);
    // values: count pointers to VarDimsData; runs of equal extents become one block each.
    void addDataVarDims(const void* values, const double* times, std::int32_t dataTypeID, const sclDataTypeProp* fxp,
                        std::uint64_t count, std::uint64_t elementSize, const std::uint64_t* epochs,
                        MetaDataForChunkWrite* cache, const TemporalMetaDataMap* metaData);
    // Writes one block as a new chunk or onto the last one, in one
    // transaction; on failure the store and the record are as before.
    // offset: the block's first sample within the caller's arrays.
    void addDataImpl(std::uint64_t valueBytes, const void* values, std::uint64_t timeBytes, const double* times,
                     std::uint64_t epochBytes, const std::uint64_t* epochs, std::uint64_t dimBytes,
                     const std::uint64_t* dims, double firstTime, double lastTime, std::uint64_t count,
                     MetaDataForChunkWrite* cache, const TemporalMetaDataMap* metaData, std::uint64_t offset);
    void createConstValueData(double startTime, double endTime, double value);
    // Drops the holder's samples after t in one transaction; a sample at t
    // stays unless the run starts at t. The bookkeeping is left as it was.
    void rollback(double t);
    // The rollback's work; returns the number of samples removed.
    std::uint64_t helperRollbackSignal(double t);
    // The rollback of a writer with a write cache (record may be null).
    void rollback(double t, MetaDataForChunkWrite* record);
    // Cuts or removes the chunk that holds t; returns the samples it keeps,
    // or -1 when every chunk of the signal went.
    std::int64_t updateChunkForRollback(ObjectRef& chunk, double t, MetaDataForChunkWrite* record);

    // ---- Editing time points ----
    void deleteData(const std::vector<double>& times);
    void deleteDataTransaction(const std::vector<double>& times);
    void removeTimePoints(double t0, double t1);
    void removeTimePointsTransaction(double t0, double t1);
    // Cuts [t0, t1] out of one chunk of this signal; a chunk left without
    // samples goes with its parts.
    void removeChunkPoints(ObjectRef& chunk, double t0, double t1);
    // "InvalidData" unless the id names the signal's DataType row,
    // "InvalidDimensions" unless the count fills one stored element.
    void validateTypeAndSizeForInsertion(std::int64_t dataTypeHandle, std::uint64_t elementCount,
                                         std::uint64_t& elementSize);
    void insertTimePoint(double time, const void* values, std::int64_t dataTypeHandle, std::uint64_t elementCount);
    void insertTimePointTransaction(double time, const void* values, std::int64_t dataTypeHandle,
                                    std::uint64_t elementCount);
    // The chunk covering the time, else the one ending before its gap, else
    // the first or the last chunk; null without chunks.
    std::unique_ptr<ObjectRef> chunkForInsertion(double time);
    // Stores the times of every evenly spaced chunk explicitly, so that
    // renumbering the start indices after a point edit cannot move them.
    void storeExplicitTimesOfCompressedChunks();

    // ---- Gaps, duplicate times and the range iterator ----
    void addGaps(const std::vector<double>& gaps);
    void getGaps(std::vector<double>& gaps) const;
    bool requiresAddingEndTime() const;
    void disableCompressedTime();
    // The chunks of the signal that holds this one's samples (this signal
    // when none does), ChunkNum ascending; a holder that is gone has none.
    void getHolderChunks(boost::ptr_vector<ObjectRef>& chunks) const;
    // Turns n decoded samples of a chunk with extents into pointer slots to
    // new VarDimsData (owned by the caller); without extents nothing changes.
    static void packVarDimsSamples(const std::vector<std::uint64_t>& dims, std::vector<char>& data, std::size_t n);

    // ---- Value and time ranges ----
    // Folds one chunk of a real signal into range: the samples inside
    // [t0, t1], a run of one instant at an edge trimmed by the option.
    // previousEnd is the last time of the chunk folded in before.
    void updateMinMaxValuesForThisData(const std::vector<char>& values, const std::vector<double>& times, double t0,
                                       double t1, SignalDataRange& range, std::uint32_t option,
                                       double previousEnd) const;
    // The kernel over count elements of T at values (no alignment needed).
    template <class T>
    static void updateMinMaxValuesForThisData_templ(const char* values, std::size_t count,
                                                    const std::vector<double>& times, double t0, double t1,
                                                    SignalDataRange& range, std::uint32_t option, double previousEnd);
    // Folds one chunk of complex (re, im) pairs as magnitudes, phases in
    // degrees, or both, as the coordinate system asks.
    static void updateMagPhaseMinMaxValuesForThisData(const std::vector<char>& values, const std::vector<double>& times,
                                                      double t0, double t1, SignalDataRange& range,
                                                      std::uint32_t option, builtInDTypeId id,
                                                      const sclDataTypeProp* props, ComplexCoordSystem system);
    // The windowed range in one transaction.
    SignalDataRange getDataRange(double t0, double t1, std::uint32_t option);
    // The same for a caller that has run the lazy import already, so one
    // lookup asks the host once however many windows it reads.
    SignalDataRange getImportedDataRange(double t0, double t1, std::uint32_t option);
    // Inside the caller's transaction: the whole-signal range, and the range
    // inside [t0, t1].
    void helperGetDataRange(SignalDataRange& range);
    void helperGetDataRange(SignalDataRange& range, double t0, double t1, std::uint32_t option);
    // The windowed range without the lazy import.
    void scanWindow(SignalDataRange& range, double t0, double t1, std::uint32_t option);
    // A new range from the listed chunks, in list order; writeBack caches a
    // valid value range on the row.
    SignalDataRange findMinMaxValuesFromChunks(boost::ptr_vector<ObjectRef>& chunks, double t0, double t1,
                                               bool writeBack, std::uint32_t option);
    // The span of the enumeration's defined values; none leaves range as it was.
    void getEnumerationRangeFromClassDef(SignalDataRange& range, ObjectRef& dataType) const;
    static void setGlobalMinMaxTimeValues(boost::ptr_vector<ObjectRef>& chunks, SignalDataRange& range);
    void dirtyMinMaxForHierarchy() const;
    // Stores the value pair of range as the range at normalisation.
    void cacheMinMaxValuesAtTimeOfNormalization(const SignalDataRange& range);
    void scaleYAxesForDisplayUnits(SignalDataRange& range) const;

    // ---- Point lookups ----
    std::pair<std::int32_t, double> getDataValue(double t);
    // t against the last sample at before and the first sample at after,
    // each read as a zero-width windowed range.
    std::pair<std::int32_t, double> getValueInBetweenTwoTimePoints(double t, double before, double after);
    // The holder's lowest-id chunk with StartTime <= t <= EndTime, or null.
    std::unique_ptr<ObjectRef> locateChunk(double t);
    // The EndTime of the last chunk ending before t and the StartTime of the
    // first starting after it; found is false when either side has none.
    void getAdjacentTimeValues(double t, double& before, double& after, bool& found);

    // ---- The SignalSource row ----
    bool existSignalSource(std::unique_ptr<ObjectRef>& out) const;
    void validateSignalSource() const;
    void createSignalSourceIfNeeded();
    void createSignalSource();
    int getSignalSourceID() const;
    void setSignalSourceID(int id);
    void copySignalSourceTo(SignalImpl* target) const;
    void resetSignalSourceWithCopy(SignalImpl& from);
    // withRun: the signal goes with its run, so sharing is not asked; either
    // flag defers the deletion to the manager's pending bulk deletion.
    void removeSignalSource(bool withRun, bool inBulk);
    void setSignalSourceProperty(const std::string& name, const std::u16string& value);
    void setSignalSourceProperty(const std::string& name, const int& value);
    void setSignalSourceProperty(const std::string& name, const orq::BlobView& value);
    // "PropertyNotSet" when the signal has no SignalSource row.
    void getSignalSourceProperty(const std::string& name, std::u16string& out) const;
    void getSignalSourceProperty(const std::string& name, int& out) const;
    void getSignalSourceBlobProperty(const std::string& name, std::vector<char>& out) const;

    // ---- Names and block paths ----
    void setName(const std::u16string& name);
    std::u16string getSignalName() const;
    void setLoggedName(const std::u16string& name);
    std::u16string getLoggedName() const;
    std::u16string getOrigSignalName() const;
    void setPropagatedName(const std::u16string& name);
    std::u16string getPropagatedName() const;
    void setModel(const std::u16string& model);
    std::u16string getModel() const;
    void setTimeSource(const std::u16string& source);
    std::u16string getTimeSource() const;
    void setRootSource(const std::u16string& source);
    std::u16string getRootSource() const;
    void setRootDataSource(const std::u16string& source);
    std::u16string getRootDataSource() const;
    void setHierarchyReference(const std::u16string& reference);
    std::u16string getHierarchyReference() const;
    void setPortIndex(int index);
    int getPortIndex() const;
    std::u16string getDisplayPortIndex() const;
    void setExportNames(const std::u16string& loggedName, const std::u16string& originalSignalName,
                        const std::u16string& propagatedName);
    void setDataSource(const std::u16string& source);
    // Without ownOnly, the real part of a composite complex value answers
    // its parent's data source.
    std::u16string getDataSource(bool ownOnly) const;
    void setDescription(const std::u16string& description) const;
    std::u16string getDescription() const;
    void setCustomLegendTooltip(const std::u16string& tooltip) const;
    std::u16string getCustomLegendTooltip() const;
    void setBlockSubPath(const std::u16string* subPath);
    std::u16string getBlockSubPath() const;
    void setIsHiddenBlock(const bool& hidden) const;
    bool ignoreParentsWhenGroupingByDataHierarhcy() const;
    std::vector<std::u16string> getBlockPathOrPNID(BlockPathOrPNID which) const;
    void setBlockPathOrPNID(BlockPathOrPNID which, const std::vector<std::u16string>& elements);
    std::vector<std::u16string> getBlockPath() const;
    void setBlockPath(const std::vector<std::u16string>& elements);
    std::vector<std::u16string> getPNID() const;
    void setPNID(const std::vector<std::u16string>& elements);
    std::u16string getDisplayBlockPath() const;
    std::u16string getBlockName() const;
    std::u16string getName(bool withComplexDesignation) const;

    // ---- String values ----
    UStringValueMap getUStringValues() const;
    StringValueMap getStringValues() const;
    void addNewStringValues(const UStringValueMap& values) const;
    void addNewStringValues(const StringValueMap& values) const;
    // Removes every StringValueMapping row of this signal, inside the
    // caller's transaction (the signal's removal runs it).
    void removeStringDefinitions() const;

    // ---- Units ----
    void setDisplayUnits(const std::u16string& unit) const;
    // setUnits(unit), then setDisplayUnits(display) unless display is empty,
    // judged by the unit given: inside an open bulk update of the row the
    // unit is not stored yet, and setDisplayUnits would go by the old one.
    void setUnitsAndDisplayUnits(const std::u16string& unit, const std::u16string& display) const;
    std::u16string getDisplayUnits() const;
    std::vector<std::u16string> getConvertibleUnits() const;
    static void cacheAllConvertibleUnits(ObjectManager& manager);
    void convertToUnits(const std::u16string& unit);
    // Inside the caller's transaction: stores the unit, then maps every
    // stored value v of the signal to scale * v + offset.
    void convertUnits(const std::u16string& unit, double scale, double offset);
    // The Label of the Unit row of the checksum (the lowest id of several),
    // empty for 0 or a missing row.
    std::u16string unitLabelOf(std::int32_t checksum) const;

    // ---- Display settings ----
    void setLineStyle(const LineStyle* style);
    LineStyle getLineStyle() const;
    void setLineWidth(int width);
    int getLineWidth() const;
    void setMarker(Marker marker);
    Marker getMarker() const;
    void setInterpMethod(const std::string& method);
    std::string getInterpMethod() const;
    std::string getPlotAsInterpMethod() const;
    void setChecked(const std::vector<std::uint8_t>& plots);
    std::string getDefaultVisualType() const;
    bool isVisibleInKIV() const;
    bool getHideInKIV() const;
    void setHideInKIV(const int* hide);
    // Writes the flag on every descendant, the children last to first, each
    // followed by its own descendants.
    void hideChildrenInKIV(std::int32_t hide) const;
    bool hideWhenGroupingByDataHierarchy() const;

    // ---- Streaming and observers ----
    WriterList getSharedMemoryWriters() const;
    void setSharedMemoryWriters(const WriterList& writers);
    // Inside the caller's transaction.
    void removeWriterBlockPaths();
    void setStreamToFileIDs(const std::uint64_t& timeID, const std::uint64_t& dataID,
                            const std::uint64_t& writersID, const std::uint64_t& varDimsID);
    void getStreamToFileIDs(std::uint64_t& timeID, std::uint64_t& dataID, std::uint64_t& writersID,
                            std::uint64_t& varDimsID) const;
    void setDisableCompressedTimeForLogToFile(bool disable);
    bool getDisableCompressedTimeForLogToFile() const;
    void setIsActivelyStreaming(const bool& streaming);
    bool getIsActivelyStreaming() const;
    bool isRunStreamingOnWorker() const;
    void getWorkerSettings(std::int64_t& instanceID, int& workerSignalID) const;
    void setWorkerSignalID(const int* workerSignalID);
    bool getIsActivelyStreamingFromWorker() const;
    void setInstrumentedSignalUUID(const std::int64_t* uuid);
    std::int64_t getInstrumentedSignalUUID() const;
    SharedMemoryType getSharedMemoryType() const;
    void setSharedMemoryType(const SharedMemoryType& type);
    std::int64_t getObserverUUID() const;
    // The observer's parameter rows, then the observer row; inside the
    // caller's transaction, as the signal's removal runs them.
    void removeSignalObserver(ObjectRef& observer);
    void removeAllSignalObservers();
    void removeObserverParam(ObjectRef& parameter);

    // ---- Dimensions, channels and matrix leaves ----
    void setDimMode(const dimsMode* mode);
    dimsMode getDimMode() const;
    void setSampleTimeContinuity(const sampleTimeContinuity* continuity);
    sampleTimeContinuity getSampleTimeContinuity() const;
    void setDimensions(const std::vector<int>& dims);
    void setDimensions(const std::vector<std::uint64_t>& dims);
    std::vector<std::uint64_t> getDimensions() const;
    void setIsForEachSignal(const ForEachType& type);
    ForEachType getIsForEachSignal() const;
    void setForEachIteration(const std::vector<std::uint64_t>& iteration);
    std::vector<std::uint64_t> getForEachIteration() const;
    void setChannel(const std::vector<std::uint64_t>& channel);
    void removeChannel();
    std::vector<std::uint64_t> getChannel(bool fromParentForComplexPart) const;
    void markSignalAsChannel(const std::vector<std::uint64_t>& channel);
    std::vector<std::uint64_t> getChannelIncludingParents() const;
    std::uint64_t getTotalChannels() const;
    std::uint64_t getTotalChannelsStored() const;
    std::size_t getPortAndChannelHash(int portIndex, bool topLevel) const;
    static bool allElementsEqualToValue(const std::vector<std::uint64_t>& values, std::uint64_t value);
    boost::shared_ptr<Signal> getMatrixParent() const;
    boost::shared_ptr<Signal> getFirstMatrixLeaf() const;
    bool isAnotherMatrixLeafChecked() const;
    bool isAnyLeafChecked() const;
    void setShouldLazyExpandSignal(LazyExpansionState state, bool applyToChildren, bool markManualCollapse);
    LazyExpansionState getShouldLazyExpandSignal() const;
    void setWasManuallyCollapsed(bool collapsed);
    bool getWasManuallyCollapsed() const;

    // ---- Expansion of collapsed matrices ----
    SourceType getSourceType() const;

    // ---- Complex parts ----
    void setComplexity(const complexity* value);
    complexity getComplexity() const;
    void setComplexCoordSystem(const ComplexCoordSystem* system);
    ComplexCoordSystem getComplexCoordSystem() const;
    void setIsImagPartOfComplex(const bool& isImag);
    bool getIsImagPartOfComplex() const;
    void markAsImagPart(bool isImag);
    bool isRealPartOfCompositeComplex(bool checkRun) const;
    boost::shared_ptr<Signal> getComplexChannelForRealChannel() const;

    // ---- Time metadata ----
    void setTmMode(const std::u16string& mode) const;
    std::u16string getTmMode() const;
    void setTmSampleRate(double rate) const;
    double getTmSampleRate() const;
    void setTmSampleRateUnits(const std::u16string& units) const;
    std::u16string getTmSampleRateUnits() const;
    void setTmSampleTime(double time) const;
    double getTmSampleTime() const;
    void setTmSampleTimeUnits(const std::u16string& units) const;
    std::u16string getTmSampleTimeUnits() const;
    void setTmStartTime(double time) const;
    double getTmStartTime() const;
    void setTmStartTimeUnits(const std::u16string& units) const;
    std::u16string getTmStartTimeUnits() const;
    void setTmTimeVectorStr(const std::u16string& text) const;
    std::u16string getTmTimeVectorStr() const;
    void setTmAvgSampleRate(double rate) const;
    double getTmAvgSampleRate() const;
    void setTmMinTimeRange(double time) const;
    double getTmMinTimeRange() const;
    void setTmMaxTimeRange(double time) const;
    double getTmMaxTimeRange() const;
    void setTmNumPoints(int points) const;
    int getTmNumPoints() const;
    void setTmOrigin(const std::u16string& origin) const;
    std::u16string getTmOrigin() const;
    void setTmResampledSigID(int id) const;
    int getTmResampledSigID() const;
    void setTmResampledSigParentID(int id) const;
    int getTmResampledSigParentID() const;
    void setAlignedBy(const std::u16string& alignedBy) const;
    double computeTmSampleRate() const;
    // The signal's oldest MetaData entry of the name, or null.
    void getMetaDataReference(const std::string& name, std::unique_ptr<ObjectRef>& out) const;
    int getMetaData(const std::string& name, orq::Value& value) const;
    TemporalMetaData getTemporalMetaData(const std::string& name) const;
    TemporalMetaDataMap getAllTemporalMetaData() const;
    void setAllTemporalMetaData(const TemporalMetaDataMap& series) const;
    // Writes one TemporalMetaDataChunk row of the chunk number per series
    // with data: pointCount values from byteOffset, cut at the series' end.
    // Returns the largest row in bytes. No transaction of its own.
    int addTemporalMetaData(int chunkNum, const TemporalMetaDataMap& series, unsigned long byteOffset,
                            unsigned long pointCount) const;
    // Puts the stored rows of the chunk number in front of the series of
    // their names and deletes them; a row whose name the map lacks stays.
    // The bookkeeping cache is not needed: rows are read at their own size.
    void mergeWithLastTemporalMetaDataAndRemove(int chunkNum, TemporalMetaDataMap& series,
                                                const MetaDataForChunkWrite* cache) const;
    void removeTemporalMetaData() const;
    // 0: the points changed inside the series, every row goes. n > 0: the
    // last n points were cut, so each series loses its last n values.
    void updateTemporalMetaDataAfterChangingTimePoints(unsigned long pointCount);
    // Unit text to seconds and to hertz, built on first use.
    static std::unordered_map<std::string, double> s_timeMultiplier;
    static std::unordered_map<std::string, double> s_frequencyMultiplier;

    // ---- Frames ----
    bool canBeConvertedToFrames() const;
    void convertToFrames(std::vector<std::int32_t>& removedIDs);
    // Rewrites the whole frames of each data blob of the signal's own chunks
    // from frame-position-fastest to channel-fastest order, using the
    // signal's channel count and sample size as they are now. Bytes past
    // NumPoints samples, or past the last whole frame, are left as stored.
    // Channels wider than one sample raise InternalError before any blob
    // changes.
    void transposeDataChunksForFrames(std::uint64_t frameLength);
    void getAllDataOnlyFixedDims(DataList& data, std::vector<std::uint64_t>& dims, std::string& typeText,
                                 bool& isVector);

    // ---- Custom metadata and metrics ----
    void setMetaData(const std::string& name, const orq::ConstValue& value) const;
    void getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const;
    void getBlobMetaData(const std::string& name, orq::Value& value, std::vector<int>& ints) const;
    // Deletes every MetaData row whose FK_ParentID is this signal's id.
    void removeMetaData() const;
    double getMetric(const std::string& name) const;
    void setMetric(const std::string& name, const double& value) const;
    void removeSignalMetrics() const;

    // ---- Comparison signals and tolerances ----
    void setSourceType(const SourceType* type);
    double getAbsTol() const;
    double getRelTol() const;
    double getTimeTol() const;
    double getBackwardTimeTol() const;
    double getForwardTimeTol() const;
    bool getOverrideGlobalTol() const;
    bool getIsWithinTol() const;
    void setAbsTol(double value) const;
    void setRelTol(double value) const;
    void setTimeTol(double value) const;
    void setBackwardTimeTol(double value) const;
    void setForwardTimeTol(double value) const;
    void setOverrideGlobalTol(bool value) const;
    void setIsWithinTol(bool value) const;
    // True on the real part of a complex value stored as two channels.
    bool needsUpdateOfComplexChangeOnTolChange() const;
    bool nameNeedsComplexDesignation(const SourceType& type) const;
    void updateNameToIncludeSourceRun(const boost::shared_ptr<Signal>& source);
    std::unique_ptr<Signal> findCopiedSignal() const;

    // ---- Batch names ----
    // The shown name through a query object of its own; in the caller's
    // transaction.
    void getNameTransaction(std::u16string& out, bool complexDesignation) const;

    // ---- Export texts ----
    hxArray* getExportProperties() const;

    // ---- Alignment across runs ----
    // combine(blockPathHash, combine(combine(seed, isImagPart), text hash of
    // the leaf-bus name)): the BlockPathHash of a signal without channels.
    static std::uint64_t getHashCode(std::uint64_t seed, std::uint64_t blockPathHash, bool isImagPart,
                                     const std::string& leafBusName);
    // Writes this signal's three lookup hashes and its descendants'; a
    // signal without a SignalSource row gets none.
    void updateAlignmentLookupHash(bool topLevel);
    void updateAlignmentLookupHashForChildSignal(const std::uint64_t& blockPathHash, const std::uint64_t& pnidHash,
                                                 int portIndex, bool topLevel);
    // Hashes every signal of the run unless its SignalHashesAreCached is set;
    // a missing run is left alone.
    static void updateHashesInRunIfNeeded(int runID, ObjectManager& manager);
    boost::shared_ptr<Signal> findMatchingSignal(int runID, AlignmentField field,
                                                 const std::vector<std::u16string>& values, int portIndex);
    boost::shared_ptr<Signal> findMatchingSignal(int runID, const std::vector<std::u16string>& blockPath,
                                                 const std::vector<std::u16string>& pnidPath,
                                                 const std::u16string& name, int portIndex, bool expandMatrices);
    static boost::shared_ptr<Signal> findAlignedSignal(ObjectManager& manager, const std::u16string& name,
                                                       const std::u16string& leafBusName,
                                                       const std::vector<std::uint64_t>& channel, bool isImagPart,
                                                       const std::vector<std::u16string>& blockPath,
                                                       const std::vector<std::u16string>& pnidPath, int portIndex,
                                                       const std::unordered_set<int>& runIDs,
                                                       std::unordered_set<int>& alignedSignalIDs,
                                                       bool descendIntoParents);
    // One field of the search over several runs.
    static boost::shared_ptr<Signal> findAlignedSignal(
        ObjectManager& manager, const AlignmentField& field, std::uint64_t portAndChannelHash,
        const std::u16string& name, const std::u16string& leafBusName, const std::vector<std::uint64_t>& channel,
        bool isImagPart, const std::vector<std::u16string>& blockPath, const std::vector<std::u16string>& pnidPath,
        int portIndex, const std::unordered_set<int>& runIDs, std::unordered_set<int>& alignedSignalIDs,
        bool descendIntoParents);
    static void getAllVisibleRunsAndPrepareForAlignment(ObjectManager& manager, std::unordered_set<int>& runIDs);
    static void helperGetAllSignalsByProperties(ObjectManager& manager, int runID,
                                                const std::vector<std::u16string>& blockPath, std::uint64_t portIndex,
                                                bool isImagPart, const std::string& leafBusName,
                                                const std::vector<FindConstraint>& conditions,
                                                boost::ptr_vector<ObjectRef>& out);
    // Identity reads of alignment: a signal without a SignalSource row has
    // name "", port 0 and no hierarchy reference instead of failing.
    std::u16string alignmentSignalName() const;
    int alignmentPortIndex() const;
    std::u16string alignmentHierarchyReference() const;

    // ---- Alignment identity cache ----
    // The match by one field, every test read from the pair's records.
    boost::shared_ptr<Signal> findMatchingSignalUsingCache(int runID, AlignmentField field,
                                                           const std::vector<std::u16string>& values, int portIndex,
                                                           AlignCacheMap& cache);
    // getSignalByProperties in one safe transaction, respectively in the
    // caller's.
    static void getSignalByProperties(ObjectManager& manager, int runId, const std::vector<std::u16string>& blockPath,
                                      std::uint64_t portIndex, bool isImagPart, const std::string& leafBusPath,
                                      const std::vector<FindConstraint>& extra, std::unique_ptr<Signal>& out);
    static void helperGetSignalByProperties(ObjectManager& manager, int runId,
                                            const std::vector<std::u16string>& blockPath, std::uint64_t portIndex,
                                            bool isImagPart, const std::string& leafBusPath,
                                            const std::vector<FindConstraint>& extra, std::unique_ptr<Signal>& out);

    // ---- Copies, clones and merges ----
    // Copies this signal into target; opens no transaction. holderId, when
    // above 0, is the holder of the copy's siblings (an id of the source's
    // repository); idMap translates such ids into another repository.
    void createDeepCopy(boost::shared_ptr<Signal> target, CopyMode mode, int holderId, bool sameRepository,
                        std::unordered_map<int, int>* idMap);
    void clone(boost::shared_ptr<Signal>& target, Set* run, int holderId, ObjectManager& manager, bool sameRepository,
               bool copySamples, std::unordered_map<int, int>* idMap);
    void mergeSignals(SignalImpl& other);
    void copyMetaDataFrom(const SignalImpl& source);
    void setSourceSignal(const SignalImpl& source);
    // The id of the copy of a source signal in another repository;
    // "InternalError" when the clone has not recorded it.
    static int mappedId(const std::unordered_map<int, int>* idMap, int sourceId);

    // ---- Removal ----
    // What one removal has walked through: the signals it has entered or
    // keeps (never entered again), and whether a holder's chunks are deleted
    // rather than handed over.
    struct RemovalWalk;
    // withRun: the signal goes with its run, the caller looks after parents
    // and comparison children. inBulk: one of a list removed together. The
    // host is told only when neither is set.
    void remove(bool withRun, bool inBulk);
    void remove(bool withRun, bool inBulk, RemovalWalk& walk);
    // A comparison signal's children go with it, last to first.
    void removeChildrenWhenDeletingIfNeeded(bool inBulk, RemovalWalk& walk);
    void removeOxSignals(RemovalWalk& walk);
    void removeOxDomainSignals(RemovalWalk& walk);
    void removeOxResampledSignal(RemovalWalk& walk);
    void resetOxSignals();
    void bulkRemoveSignalRowOnly();
    void changeDimensionsAndReExpand(const std::vector<std::uint64_t>& dims,
                                     std::vector<std::tuple<long, std::vector<long>, ContainerType>>& out);

    // ---- Chunk copy and removal ----
    // Removes the time-varying metadata and every chunk with its parts, and
    // takes the signal's TotalNumBytesWritten off it and its run. Unless
    // insideDeletion or keepCompositeChunks, a holder first tries the
    // hand-over and, when it happens, removes nothing more and answers true.
    // The parts go through bulk deletions; with insideDeletion or
    // callerCommits the caller has opened them and commits them.
    bool removeAllChunks(bool insideDeletion, bool keepCompositeChunks, bool callerCommits);
    // A holder's chunks and holder role pass to the first signal reading
    // through it that is not an imaginary part; false when there is none.
    bool moveChunksFromDeletedCompositeSignal();
    // Copies this signal's chunks onto target when it holds its own samples,
    // else points target at the holder; then target's bookkeeping is rebuilt
    // and this signal's byte total added to it. holderId, when above 0, is
    // the holder of the copy's siblings; idMap translates ids into another
    // repository. Opens no transaction.
    void copyChunksTo(const boost::shared_ptr<Signal>& target, int holderId, bool sameRepository,
                      std::unordered_map<int, int>* idMap);
    // LastChunkIndex, NumBytesInLastChunk and LargestChunkSize onto another
    // Signal row, in one bulk update.
    void copyChunksMetaDataTo(ObjectRef& target) const;

    // ---- Copies that learn duplicate times ----
    // copyChunksTo, which with duplicates given also answers whether the
    // source has duplicate times the way getHasDuplicateTimes does. When the
    // source holds its own chunks the copy tests the times it reads instead
    // of a second walk; the answer is stored on the source as that walk
    // stores it, and on the target with its leaf information.
    void copyChunksTo(const boost::shared_ptr<Signal>& target, int holderId, bool sameRepository,
                      std::unordered_map<int, int>* idMap, bool* duplicates);

    // ---- Chunk bookkeeping ----
    // With countBytes the record's bytes written go to the byte totals and
    // the record's count becomes 0. With useHolder and a holder in the record
    // the holder's MinMaxDirectReadOkay becomes 2 and this signal's is left;
    // otherwise this signal's becomes 0. The newest time and the three chunk
    // counts (their lower 32 bits) go in one bulk update.
    void updateMetaDataForChunkWrite(const MetaDataForChunkWrite& record, bool countBytes, bool useHolder);
    // Adds bytes (negative: subtracts) to the run's total, when the signal
    // has a run, and then to the signal's.
    void updateTotalNumberOfBytesWritten(std::int64_t bytes);
    // Rebuilds the bookkeeping from the signal's own chunks, which are first
    // numbered 1..n in ChunkNum order (ties by id) with their temporal
    // metadata rows, so the next chunk gets n + 1. Without chunks nothing is
    // written. countBytes adds each chunk's value and time bytes to the totals.
    void updateMetaDataForChunkWrite(bool countBytes);
    // What that rebuild (without counting bytes) writes, from the chunks a
    // placed copy made on this signal when it had none: they must carry
    // ChunkNum 1..n in order and samples each, else the rebuild runs.
    void updateMetaDataForCopiedChunks(const ChunkCopier& copier);
    // Whether the signal row has chunks of its own.
    bool hasOwnChunks();
    // Each TimeChunk gets the number of samples before it as its start index
    // and the first chunk's origin.
    void updateTimeChunkIndices();
    // The same for the chunk of the id just added after the newest one, when
    // the rows before it already hold what the walk gives them: only the
    // added chunk's TimeChunk and the one before are read. Else the walk.
    void updateNewestTimeChunkIndex(std::int32_t addedChunkID);
    // ObservedElemSize x delta bytes to the totals, then the indices
    // renumbered. The run is not used.
    void updateTotalNumberOfPointsWritten(std::int64_t delta, Set* run = nullptr);
    // The chunk with the highest ChunkNum and, when there are more, the one
    // with the lowest (other). Values and, when asked or explicit, times come
    // from the chunk's one DataChunk and first TimeChunk; with no chunk, or not
    // exactly one DataChunk, they stay empty. dims, when given, gets the
    // chunk's stored extents.
    void getLastChunkData(std::vector<char>& values, std::vector<double>& times, double& compressedStart,
                          std::int32_t& compressedLength, double& gridOrigin, std::int32_t& startIndex,
                          std::vector<std::uint64_t>& epochs, std::unique_ptr<ObjectRef>& chunk,
                          std::unique_ptr<ObjectRef>& otherChunk, bool readTimes,
                          std::vector<std::uint64_t>* dims);
    std::int32_t getNumChunks() const;
    void setGaps(const std::vector<double>& gaps);
    // The value at x on the line through (x0, y0) and (x1, y1); y0 when the
    // line is flat or its two points share one x.
    static double calcLinearInterpYValue(double x0, double x1, double y0, double y1, double x);

    // ---- Loading from a session package ----
    // Old id -> new id, and back; the built-in types found per call by
    // (Classification, type name).
    using LoadIDMap = boost::unordered_map<int, int>;
    using LoadDataTypeCache = std::map<std::pair<std::string, std::string>, std::int32_t>;
    static void loadSignalsFromJSON(std::istream& in, LoadIDMap& idMap, const LoadIDMap& unusedIdMap,
                                    KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker, bool profiling,
                                    std::int32_t runID, LoadedSignalReferences* pending);
    // The same for a part already parsed.
    static void loadSignalsFromJSON(const ObjRefArrayJSON& signals, LoadIDMap& idMap, const LoadIDMap& unusedIdMap,
                                    KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker, bool profiling,
                                    std::int32_t runID, LoadedSignalReferences* pending);
    // The DataType row for the entry's "DataType" object; 0 for none. The
    // string values of a string type go to stringValues.
    static std::int32_t loadSignalDataTypeFromJSON(ObjectManager& manager, const ObjRefJSON& dataType,
                                                   const LoadIDMap& unusedIdMap, StringValueMap& stringValues,
                                                   LoadDataTypeCache& cache, bool profiling);
    // Entry index of signals onto this new signal: run, source row, paths,
    // dimensions, colours, units. localMap gains the source row's ids.
    void loadSignalMetaDataFromJSON(const ObjRefArrayJSON& signals, std::uint64_t index, LoadIDMap& localMap,
                                    std::int32_t runID);
    void loadSignalMetricsFromJSON(const ObjRefArrayJSON& metrics);
    void loadSignalCustomMetaDataFromJSON(const ObjRefArrayJSON& metaData, LoadIDMap& localMap);
    // Appends at most maxPoints samples from the signal's binary parts, named
    // by its old id; content the parts cannot hold raises "InvalidData".
    void loadSignalDataFromFile(const ObjRefArrayJSON& signals, std::uint64_t index, const LoadIDMap& reverseMap,
                                std::int32_t maxPoints, KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker,
                                bool profiling);
    // What the samples of one part's signals share: sample sizes already
    // worked out and the read buffers (SignalLoadDetail.hpp).
    struct LoadSampleScratch;
    void loadSignalDataFromFile(const LoadIDMap& reverseMap, std::int32_t maxPoints, KIVSaveLoadIOStream& stream,
                                AbstractProgressTracker* tracker, bool profiling, LoadSampleScratch& scratch);
    void loadSignalTemporalMetaDataFromFile(const ObjRefArrayJSON& signals, std::uint64_t index,
                                            const LoadIDMap& reverseMap, KIVSaveLoadIOStream& stream);
    // Parent, holder and source of each loaded signal (loadedIDs[i] made
    // from entry i) through signalMap (this part's signals), then idMap; in
    // its own transaction. What neither maps goes to pending, or stays
    // cleared without one.
    static void updateLoadedSignalReferences(ObjectManager& manager, const ObjRefArrayJSON& signals,
                                             const std::vector<std::int32_t>& loadedIDs, const LoadIDMap& signalMap,
                                             const LoadIDMap& idMap, LoadedSignalReferences* pending);

private:
    // Writes a 32-bit vector blob through the bulk-capable setter from one
    // of the slots below.
    void writeVectorBlob(const std::string& property, const std::vector<std::int32_t>& values,
                         std::vector<std::int32_t>& buffer, orq::BlobView& view);
    std::vector<std::uint64_t> readVectorBlob(const std::string& property) const;
    // The cached SignalSource row, or the looked-up one in holder; null when
    // the signal has none.
    ObjectRef* sourceRow(std::unique_ptr<ObjectRef>& holder) const;
    std::u16string sourceText(const std::string& name) const;

    // The cached SignalSource row: empty until looked up or created.
    mutable std::unique_ptr<ObjectRef> m_signalSource;

    // Value slots for bulk-capable writes: each holds the last value its
    // setter handed on, so a pending bulk update reads a live value.
    std::vector<double> m_colorBuffer;
    orq::BlobView m_colorBlob;
    std::int32_t m_lineStyle = 0;
    std::int32_t m_dimMode = 0;
    std::int32_t m_complexity = 0;
    std::int32_t m_complexCoordSystem = 0;
    std::int32_t m_sampleTimeContinuity = 0;
    std::vector<std::int32_t> m_dimsBuffer;
    orq::BlobView m_dimsBlob;
    std::vector<std::int32_t> m_forEachBuffer;
    orq::BlobView m_forEachBlob;
    // Slots of the bulk-capable display setters.
    std::int64_t m_checkedMask = 0;
    std::string m_interpMethod;
    // The unit's checksum, a slot of the const setUnits.
    mutable std::int32_t m_unitsChecksum = 0;
    // The display unit's checksum, a slot of the const setDisplayUnits.
    mutable std::int32_t m_displayUnitsChecksum = 0;
    // The source type's slot, read when a pending bulk update commits.
    std::int32_t m_sourceType = 0;

    // ---- Appending ----
    // Whether the signal is complex, as the appends of one transaction read
    // it once: kept with the repository's change stamp of Signal rows at the
    // read, and read again when the stamp differs (or is 0).
    bool complexForAppend();
    bool m_appendComplex = false;
    std::uint64_t m_appendComplexStamp = 0;
};

}  // namespace kiv
