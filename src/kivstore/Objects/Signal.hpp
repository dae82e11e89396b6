#pragma once

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <kivexport/Export.hpp>
#include <map>
#include <memory>
#include <orq/ObjectHandle.hpp>
#include <orq/Value.hpp>
#include <pnsv/pnsvStringOrID.hpp>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/Element.hpp"
#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/Objects/MetaDataForChunkWrite.hpp"
#include "kivstore/Objects/SignalDataRange.hpp"
#include "kivstore/Objects/SignalEnums.hpp"
#include "kivstore/Objects/TemporalMetaData.hpp"
#include "kivstore/datatypes/EnumValueList.hpp"
#include "kivstore/datatypes/builtInDTypeId.hpp"

struct sclDataTypeProp;
struct hxArray_tag;
using hxArray = hxArray_tag;

namespace intl {
class codecvt_ustring_to_string;
class codecvt_string_to_ustring;
}  // namespace intl

namespace kiv {

class AbstractProgressTracker;
class KIVSaveLoadIOStream;
class LoadedSignalReferences;
class ObjectManager;
class ObjectRef;
class Set;
struct AlignCacheMap;

// A signal of a run: the domain object over one "Signal" row. Every member
// forwards to the private implementation, which does the repository work; an
// object is a handle, so destroying it never removes the row.
class KIV_EXPORT Signal : public Element {
public:
    class SignalImpl;

    // Plot line styles, stored in LineStyle.
    enum LineStyle : std::int32_t { SOLID = 0, DASHED = 1, DOTTED = 2, DASH_DOT = 3 };
    // SourceType: where the signal comes from, or its role in a comparison.
    enum SourceType : std::int32_t {
        logged = 0,
        visualized = 1,
        imported = 2,
        comparison = 3,
        tolerance = 4,
        baseline = 5,
        compare_to = 6,
        difference = 7,
        tolLower = 8,
        tolUpper = 9,
        diffTolUpper = 10,
        diffTolLower = 11,
        comparedToMinusBaseline = 12,
        pass = 13,
        failureRegion = 14,
        placeHolder = 15,
    };
    // DeinterleavedCacheState: 0 while the channels lie interleaved in the
    // holder's records; any other value means a de-interleaved copy exists.
    enum CachedState : std::int32_t { CACHE_NONE = 0, CACHE_PARTIAL = 1, CACHE_COMPLETE = 2 };
    // IsForEach.
    enum ForEachType : std::int32_t { NOT_FOR_EACH = 0, FOR_EACH_PARENT = 1, FOR_EACH_ITERATION = 2 };
    // LazyExpand of a matrix.
    enum LazyExpansionState : std::int32_t {
        NOT_COLLAPSED = 0,
        COLLAPSED = 1,
        EXPANDED = 2,
        EXPANDED_ON_REQUEST = 3,
    };

    using RGBColor = std::tuple<double, double, double>;
    using Maker = std::function<boost::shared_ptr<Signal>(ObjectManager&)>;
    using Wrapper = std::function<std::unique_ptr<Signal>(std::unique_ptr<ObjectRef>)>;

    // ---- Life cycle: the first three make a new row in one transaction ----
    Signal();
    explicit Signal(ObjectManager& manager);
    Signal(ObjectManager& manager, const std::vector<PropertySpec>& entries);
    // Wraps an existing row; reads and writes nothing.
    explicit Signal(std::unique_ptr<ObjectRef> row);
    ~Signal() override;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    std::int32_t getCheckSum() const override;
    std::string getElementType() const override;
    // The whole-signal range, in one transaction.
    virtual SignalDataRange getDataRange();
    // Called before the row is removed; a plain signal has nothing to clean up.
    virtual void onRemove(bool withRun);

    int getID() const;
    orq::ObjectHandle getORQObjectRef() const;
    ObjectRef* getImplObjectRef() const;
    ObjectManager* getImplObjectManager() const;
    // The implementation, for the library's own units that work on several
    // signals at once.
    SignalImpl* getImpl() const;
    std::unique_ptr<Set> getRun() const;
    void setClassNameProperty(const std::string& className);
    static std::string getClassNameProperty(const boost::shared_ptr<Signal>& signal);
    void beginBulkPropertyUpdate();
    void commitBulkPropertyUpdate();

    // ---- Creation ----
    // New signals come from kiv::SignalCreationUtil. Its rows carry their
    // unit from the start, through the members below.
    // The unit text is kept once per repository, in the Unit row of its
    // checksum; the signal keeps the checksum (0: no unit). Both run inside
    // the caller's transaction.
    void setUnits(const std::u16string& unit) const;
    std::u16string getUnits() const;
    // CRC-32 of the text's UTF-16 code units, each low byte first, with the
    // same bits as a signed value; 0 for the empty text.
    static std::int32_t unitsChecksumOf(const std::u16string& unit);

    // ---- Classes by class name, and lookups by id ----
    static void registerSignalCreator(const std::string& className, const Maker& maker, const Wrapper& wrapper);
    static std::unique_ptr<Signal> getSignalFromID(ObjectManager& manager, int id);
    static std::unique_ptr<Signal> getSignalFromObjRef(std::unique_ptr<ObjectRef> row);
    static bool lookupSignal(int id, boost::shared_ptr<Signal>& out, ObjectManager& manager);
    // Also false for a signal without a run and one of a hidden run or a run
    // marked for delete; out is changed only on success.
    static bool lookupVisibleSignal(int id, boost::shared_ptr<Signal>& out, ObjectManager& manager);
    static bool isValidSignalID(int id, ObjectManager& manager);

    // ---- Plain properties ----
    std::string getSamplingMode() const;
    void setSamplingMode(const std::string* mode);
    void setDataType(ObjectRef& dataType) const;
    void setSourceDataType(ObjectRef& dataType) const;
    // The DataType row, empty when there is none or it is the "Null" type.
    std::unique_ptr<ObjectRef> getDataType() const;
    std::u16string getSampleTimeString() const;
    void setSampleTimeString(const std::u16string* sampleTime);
    void getCompressedTime(double& start, double& increment) const;
    void setCompressedTime(const double* increment);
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
    void calculateHasDuplicateTimes(const double* times, std::size_t count);
    std::string getTimeAlignmentMethod() const;
    void setTimeAlignmentMethod(const std::string& method);
    void setInstanceID(long instanceID);
    std::int32_t getUnitsChecksum() const;
    bool getLazyImport() const;
    void setLazyImport(bool lazy);
    bool getSignalSupportsThinning() const;
    void setSignalSupportsThinning(bool supports);
    bool getIsHiddenBlock() const;
    std::pair<double, double> getMinMaxValuesAtTimeOfNormalization() const;
    bool owningAppVariantSupportsComplex() const;

    // ---- Data type ----
    // The same for SourceDataTypeID.
    std::unique_ptr<ObjectRef> getSourceDataType() const;
    // The type row's Classification is "enumeration", "double", "string";
    // false without a type row.
    bool isEnum() const;
    bool isDouble() const;
    bool isStringDataType() const;
    // The enumeration of the signal's type; empty without a type row or
    // without a definition.
    EnumValueList getOrderedEnumDefn(ObjectManager& om) const;
    boost::unordered_map<int, std::string> getUnorderedEnumDefn(ObjectManager& om) const;
    // Gives the type an alias: a shared (unnamed) row is copied into a row of
    // this signal's own, a named row is renamed in place. One transaction.
    void setDataTypeAliasName(const std::string& alias);
    // The user-visible name of the type, from the source type when there is
    // one. One transaction.
    std::u16string getDataTypeLabel() const;
    // Rewrite every stored sample into the new type, in one transaction;
    // "ChangeSignalTypeInvalid" before anything changes when the change is
    // refused. The fixed-point form takes the descriptor of the current type
    // (fixed point or half) and of the target, and the DataType row of a
    // fixed-point target.
    void changeDataType(const builtInDTypeId& newType);
    void changeDataTypeFixedPoint(const builtInDTypeId& newType, long dataTypeObjectId,
                                  const sclDataTypeProp* sourceProps, const sclDataTypeProp* targetProps);

    // ---- Colours of new rows ----
    static RGBColor getNextColor();
    static void resetColors();
    static const std::vector<RGBColor>& getDefaultKIVColors();
    // Fills buffer with the three components; InvalidColor outside 0 to 1.
    static orq::BlobView getColorBlob(const RGBColor& color, std::vector<double>& buffer);
    void setColor(const RGBColor& color);
    RGBColor getColor() const;
    std::vector<std::uint8_t> getChecked() const;
    static std::vector<std::uint8_t> getPlotIndicesFromInt(std::int64_t mask);

    // ---- Hierarchy ----
    void setParent(const boost::shared_ptr<Signal>& parent);
    void setParentSignalID(int id);
    void setHasChildren(bool hasChildren);
    bool getHasChildren() const;
    boost::shared_ptr<Signal> getParent(bool& found) const;
    void getChildren(boost::ptr_vector<ObjectRef>& out) const;
    void getChildren(boost::ptr_vector<ObjectRef>& out, const SourceType& type) const;
    void getSiblings(boost::ptr_vector<ObjectRef>& out) const;
    void removeFromMyParent();
    void setParentSetID(const int* runID);
    static bool isLeafSignal(ObjectManager& manager, int id);
    int getHierarchicalSignalRootID() const;
    int getIdOfSignalWhoHasMyData() const;
    std::vector<boost::shared_ptr<Signal>> getOtherSignalsWhosDataIHave() const;
    void setLeafInfoForCompositeSignal(const int* observedElemSize, const int* compositeDataSize, const int* byteOffset,
                                       const int* holderID);
    bool isInHierarchy() const;
    void setDeinterleavedCacheState(CachedState state);
    CachedState getDeinterleavedCacheState() const;
    static boost::shared_ptr<Signal> getSignalWithDataForNonBus(const boost::shared_ptr<Signal>& signal,
                                                                std::vector<std::uint64_t>& dims, bool& isComplex);
    void getSourceSignalDataHierarchy(std::vector<std::pair<std::u16string, std::u16string>>& out) const;
    void setLeafBusSignal(const std::u16string* path);
    std::u16string getLeafBusSignal() const;
    static void getLeavesForInstrumentedSignal(ObjectManager& manager, int runID, const std::int64_t& uuid,
                                               boost::ptr_vector<ObjectRef>& out);
    static void getLeavesForInstrumentedSignalWithMatrixExpansion(ObjectManager& manager, int runID,
                                                                  const std::int64_t& uuid,
                                                                  boost::ptr_vector<ObjectRef>& out);
    // The signal this one was made from (SourceSignal), or null.
    boost::shared_ptr<Signal> getSourceSignal() const;

    // ---- Samples ----
    // Lists hold one entry per chunk, chunks whole and unjoined. epochs and
    // dims, when given, get one entry per chunk too.
    using DataList = std::vector<std::vector<char>>;
    using TimeList = std::vector<std::vector<double>>;
    using IndexList = std::vector<std::vector<std::uint64_t>>;
    // The chunks that cover [t0, t1], in one transaction; with neighbours a
    // window that meets no chunk gets the chunks on both sides of it.
    void getData(double t0, double t1, DataList& data, TimeList& times, bool neighbours, bool leafOnly,
                 IndexList* epochs = nullptr, bool wholeElement = false, IndexList* dims = nullptr);
    void getAllData(DataList& data, TimeList& times, bool leafOnly, IndexList* epochs = nullptr,
                    bool wholeElement = false);
    void getHierarchicalData(TimeList& times, DataList& data);
    void getChunksInRange(double t0, double t1, boost::ptr_vector<ObjectRef>& chunks, bool edges);
    // Appends the signal's own chunks in ChunkNum order.
    void getAllChunks(boost::ptr_vector<ObjectRef>& chunks);
    // One chunk in one transaction. Variable-size samples come back as
    // pointer slots to new VarDimsData, owned by the caller (freeDataVector).
    void getDataTimeForChunk(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                             std::vector<std::uint64_t>* epochs, bool leafOnly, std::string& typeText, bool complexFlag,
                             bool channelFlag);
    bool hasData() const;
    std::uint64_t getNumberOfPoints();
    void doLazyImportIfNeeded();
    static void doLazyImportForAllSignals(ObjectManager& manager, const std::vector<std::int32_t>& ids);
    // Cuts this signal's leaf out of whole composite elements; a layout that
    // would read outside them raises InternalError.
    void deinterleaveStructuredData(const char* bytes, std::size_t count, std::vector<char>& out) const;
    double getLatestTimeValue();
    std::string getDataTypeClassification(ObjectRef* dataType) const;
    std::unique_ptr<sclDataTypeProp> getFxpProps() const;
    std::size_t getSampleSizeInBytes() const;
    // Removes a chunk with its time and data parts; null does nothing.
    static void removeChunkWithParts(ObjectRef* chunk, ObjectManager& manager);

    // ---- Appending and rolling back ----
    // Appends count samples after the stored ones, each block one
    // transaction nested in the caller's. values: count elements of the
    // type, or with varSize count pointers to VarDimsData. Through a write
    // cache the bookkeeping stays in the record until it is written back.
    void addData(const void* values, const double* times, std::int32_t dataTypeID, const sclDataTypeProp* fxp,
                 std::uint64_t count, std::uint64_t elementSize, const std::uint64_t* epochs,
                 MetaDataForChunkWrite* cache, const TemporalMetaDataMap* metaData, bool varSize);
    // A double signal holding value at the two times, interpolated linearly.
    void createConstValueData(double startTime, double endTime, double value);
    // Drops the samples after t inside the caller's transaction and brings
    // the record, when given, up to date.
    void rollback(double t, MetaDataForChunkWrite* record);

    // ---- Editing time points ----
    // Removes the sample at each time, every time matched to its own sample
    // before anything changes; an unmatched time raises
    // "NoDataPointsAtTimeValue". One transaction, nested in the caller's.
    void deleteData(const std::vector<double>& times);
    // Removes the samples in [t0, t1] from the signal that holds this one's
    // samples, in one transaction; the edited chunks take explicit times.
    void removeTimePoints(const double& t0, const double& t1);
    // Inserts one sample of elementCount elements after the samples at or
    // before the time, in one transaction; dataTypeHandle is the id of the
    // signal's DataType row.
    void insertTimePoint(const double& time, const void* values, std::int64_t dataTypeHandle,
                         const std::uint64_t& elementCount);

    // ---- Gaps, duplicate times and the range iterator ----
    // Walks the samples one chunk at a time (SignalDataRangeIterator.hpp).
    class DataRangeIterator;
    // Appends to the gap list, which starts as the one getGaps reads.
    void addGaps(const std::vector<double>& gaps);
    // In the order added; a signal whose samples lie in a holder reads the
    // holder's list (empty when the holder is gone).
    void getGaps(std::vector<double>& gaps) const;
    // Readers carry the last value to the run's stop time: a thinned model
    // signal held as "zoh" whose run and worker are not streaming.
    bool requiresAddingEndTime() const;
    // New chunks get explicit times; on a part of a complex signal both
    // parts change. Stored chunks keep their own time form.
    void disableCompressedTime();

    // ---- Value and time ranges ----
    // The range inside [t0, t1], every sample of an instant at an edge kept.
    SignalDataRange getDataRange(double t0, double t1);
    // Marks stale the cached value ranges of this signal, of the signals
    // whose samples lie in its holder, and of its parent.
    void dirtyMinMaxForHierarchy();
    // Keeps the whole-signal value range as the range at normalisation, for
    // the imaginary part of a composite complex signal too.
    void cacheMinMaxValuesAtTimeOfNormalization();

    // ---- Point lookups ----
    // (status, value) at t, the value in the display unit: status 0 the
    // sample at t, 1 interpolated between the samples around t, 2 none (0.0).
    std::pair<std::int32_t, double> getDataValue(double t);

    // ---- Names, sources and block paths ----
    int getSignalSourceID() const;
    void setSignalSourceID(int id);
    void createSignalSource();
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
    std::u16string getDataSource() const;
    void setDescription(const std::u16string& description) const;
    std::u16string getDescription() const;
    void setCustomLegendTooltip(const std::u16string& tooltip) const;
    std::u16string getCustomLegendTooltip() const;
    void setBlockSubPath(const std::u16string* subPath);
    std::u16string getBlockSubPath() const;
    void setIsHiddenBlock(const bool& hidden) const;
    bool ignoreParentsWhenGroupingByDataHierarhcy() const;
    std::vector<std::u16string> getBlockPath() const;
    void setBlockPath(const std::vector<std::u16string>& elements);
    std::vector<std::u16string> getPNID() const;
    void setPNID(const std::vector<std::u16string>& elements);
    std::u16string getDisplayBlockPath() const;
    std::u16string getBlockName() const;
    std::u16string getName() const;
    std::u16string getNameWithComplexDesignation() const;

    // ---- String values ----
    // A String-typed signal stores 4-byte codes; the texts they stand for
    // are the StringValueMapping rows of the signal, read as text to code.
    using UStringValueMap = boost::unordered_map<std::u16string, unsigned int>;
    using StringValueMap = boost::unordered_map<std::string, unsigned int>;
    // A later row with the same text replaces the code of an earlier one.
    UStringValueMap getUStringValues() const;
    // The same with the texts in Latin-1.
    StringValueMap getStringValues() const;
    // One new row per entry, in one transaction nested in the caller's; an
    // entry already stored is stored again. A signal holding other signals'
    // samples writes the pairs for each of them and none for itself.
    void addNewStringValues(const UStringValueMap& values) const;
    void addNewStringValues(const StringValueMap& values) const;
    // The Latin-1 converters of the texts, made once per process.
    static const intl::codecvt_ustring_to_string& getStringConvForStrDType();
    static const intl::codecvt_string_to_ustring& getUStringConvForStrDType();

    // ---- Units ----
    // The unit the user wants to see, kept as a checksum like the unit. A
    // signal without a unit takes it as its unit too.
    void setDisplayUnits(const std::u16string& unit) const;
    // The stored display unit; without one the unit in the current unit
    // system, replaced by the last override unit convertible with it.
    std::u16string getDisplayUnits() const;
    std::vector<std::u16string> getConvertibleUnits() const;
    // Asks the units library about every unit text of the repository, so
    // that later lookups are answered from the cache.
    static void cacheAllConvertibleUnits(ObjectManager& manager);
    // Rescales the stored values into the unit and makes it the signal's
    // unit, in one transaction; values of integer types are truncated.
    void convertToUnits(const std::u16string& unit);

    // ---- Display settings ----
    // Plot markers, stored in Marker.
    enum Marker : std::int32_t {
        NO_MARKER = 0,
        PLUS_MARKER = 1,
        CIRCLE_MARKER = 2,
        STAR_MARKER = 3,
        POINT_MARKER = 4,
        CROSS_MARKER = 5,
        SQUARE_MARKER = 6,
        DIAMOND_MARKER = 7,
        UP_TRIANGLE_MARKER = 8,
        DOWN_TRIANGLE_MARKER = 9,
        RIGHT_TRIANGLE_MARKER = 10,
        LEFT_TRIANGLE_MARKER = 11,
        PENTAGRAM_MARKER = 12,
        HEXAGRAM_MARKER = 13,
    };
    // Unknown values give "-" and "none"; unknown texts give 0.
    static std::string getLineStyleFromEnum(LineStyle style);
    static LineStyle getEnumFromLineStyle(const std::string& text);
    static std::string getMarkerFromEnum(Marker marker);
    static Marker getEnumFromMarker(const std::string& text);
    // Appends the checked signals of this instance whose runs are neither
    // marked for delete nor the prior overwritten run; an application name
    // (empty: any) narrows the runs. One transaction.
    static void getAllCheckedSignals(ObjectManager& manager, boost::ptr_vector<ObjectRef>& out,
                                     const std::string& application);
    // Appends the ids of the signals of visible runs of this instance shown
    // in the plot; AllKIV means kiv runs, AllApplications any run. One
    // transaction.
    static void getCheckedSignalsInPlot(std::vector<int>& ids, std::uint8_t plot, int application,
                                        ObjectManager& manager);
    // Fills out with the signals of the visible runs of this instance: top
    // level for query type 0, leaves for 1, all otherwise. Runs inside the
    // caller's transaction.
    static void getVisibleSignals(std::map<int, boost::shared_ptr<Signal>>& out, const int& queryType,
                                  ObjectManager& manager);
    void setLineStyle(const LineStyle* style);
    LineStyle getLineStyle() const;
    void setLineWidth(int width);
    int getLineWidth() const;
    void setMarker(Marker marker);
    Marker getMarker() const;
    // Stored lower-cased.
    void setInterpMethod(const std::string& method);
    std::string getInterpMethod() const;
    // "zoh" for string, enumeration and boolean data whatever is stored.
    std::string getPlotAsInterpMethod() const;
    // Plot n sets bit n - 1 (plot 0 counts as plot 1, indices wrap at 64). A
    // signal streamed from a worker asks the worker to start or stop sending
    // its data when it becomes shown or hidden.
    void setChecked(const std::vector<std::uint8_t>& plots);
    // "vardims", "array" (a collapsed matrix) or "std".
    std::string getDefaultVisualType() const;
    bool isVisibleInKIV() const;
    bool getHideInKIV() const;
    // Hides or shows every descendant too.
    void setHideInKIV(const int* hide);
    bool hideWhenGroupingByDataHierarchy() const;

    // ---- Streaming and observers ----
    // SharedMemoryType; any other stored value reads as NO_SHARED_MEMORY.
    enum SharedMemoryType : std::int32_t {
        NO_SHARED_MEMORY = 0,
        GLOBAL_SHARED_MEMORY = 1,
        LOCAL_SHARED_MEMORY = 2,
        MERGE_SHARED_MEMORY = 3,
    };
    // One entry per writer, each the block paths of that writer in order.
    using WriterList = std::vector<std::vector<std::u16string>>;
    WriterList getSharedMemoryWriters() const;
    // Replaces the stored writers; a writer without paths still counts.
    void setSharedMemoryWriters(const WriterList& writers);
    // The ids and the switch go up to the matrix or composite complex value
    // this signal is a channel or real part of.
    void setStreamToFileIDs(const std::uint64_t& timeID, const std::uint64_t& dataID, const std::uint64_t& writersID,
                            const std::uint64_t& varDimsID);
    void getStreamToFileIDs(std::uint64_t& timeID, std::uint64_t& dataID, std::uint64_t& writersID,
                            std::uint64_t& varDimsID) const;
    void setDisableCompressedTimeForLogToFile(bool disable);
    bool getDisableCompressedTimeForLogToFile() const;
    // The run's flag; a signal without a run reads false and writes nothing.
    void setIsActivelyStreaming(const bool& streaming);
    bool getIsActivelyStreaming() const;
    // The worker's instance id is read from the run only for a signal
    // streamed from a worker; otherwise it is 0.
    void getWorkerSettings(std::int64_t& instanceID, int& workerSignalID) const;
    void setWorkerSignalID(const int* workerSignalID);
    bool getIsActivelyStreamingFromWorker() const;
    void setInstrumentedSignalUUID(const std::int64_t* uuid);
    std::int64_t getInstrumentedSignalUUID() const;
    SharedMemoryType getSharedMemoryType() const;
    void setSharedMemoryType(const SharedMemoryType& type);
    // The client id of the signal's first observer; 0 without one.
    std::int64_t getObserverUUID() const;

    // ---- Dimensions, channels and matrix leaves ----
    void setDimMode(const dimsMode* mode);
    dimsMode getDimMode() const;
    void setSampleTimeContinuity(const sampleTimeContinuity* continuity);
    sampleTimeContinuity getSampleTimeContinuity() const;
    // Negative values, values beyond int32 and lists whose channel count
    // overflows raise InvalidDimensions; an empty list writes nothing.
    void setDimensions(const std::vector<int>& dims);
    void setDimensions(const std::vector<std::uint64_t>& dims);
    std::vector<std::uint64_t> getDimensions() const;
    static std::vector<int> castDimsVec(const std::vector<std::uint64_t>& dims);
    void setIsForEachSignal(const ForEachType& type);
    ForEachType getIsForEachSignal() const;
    void setForEachIteration(const std::vector<std::uint64_t>& iteration);
    std::vector<std::uint64_t> getForEachIteration() const;
    void setChannel(const std::vector<std::uint64_t>& channel);
    void removeChannel();
    std::vector<std::uint64_t> getChannel(bool fromParentForComplexPart) const;
    void markSignalAsChannel(const std::vector<std::uint64_t>& channel);
    std::uint64_t getTotalChannels() const;
    std::uint64_t getTotalChannelsStored() const;
    boost::shared_ptr<Signal> getMatrixParent() const;
    boost::shared_ptr<Signal> getFirstMatrixLeaf() const;
    static std::vector<int> filterMatrixChannelLeaves(boost::ptr_vector<ObjectRef>& rows);
    bool isAnotherMatrixLeafChecked() const;
    void setShouldLazyExpandSignal(LazyExpansionState state, bool applyToChildren, bool markManualCollapse);
    LazyExpansionState getShouldLazyExpandSignal() const;
    void setWasManuallyCollapsed(bool collapsed);
    bool getWasManuallyCollapsed() const;
    bool canPlotSingleChannel() const;

    // ---- Expansion of collapsed matrices ----
    // The stored SourceType, which a matrix's new container step gives its
    // leaves again.
    SourceType getSourceType() const;

    // ---- Complex parts ----
    void setComplexity(const complexity* value);
    complexity getComplexity() const;
    // A non-zero system on anything but the real part of a composite complex
    // value raises ComplexFormatOnRealSignal.
    void setComplexCoordSystem(const ComplexCoordSystem* system);
    ComplexCoordSystem getComplexCoordSystem() const;
    void setIsImagPartOfComplex(const bool& isImag);
    bool getIsImagPartOfComplex() const;
    void markAsImagPart(bool isImag);
    static bool isRealPartOfCompositeComplex(int signalID, bool checkRun);
    boost::shared_ptr<Signal> getComplexChannelForRealChannel() const;
    bool isComplexStoredInterleaved(boost::shared_ptr<Signal>& imagPart) const;
    void separateComplexSignalAndMakeReal();
    void fixComplexSignalWithoutImagPart();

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
    std::u16string getAlignedBy() const;
    // The rate the time description gives: "fs" and "ts" through the unit
    // tables (an unlisted unit gives 1.0), "samples" 2.0, the averaged modes
    // TmAvgSampleRate, any other mode 1.0.
    double computeTmSampleRate() const;
    // The custom entry "tmModeLabeledSignalSet" as text; "" without it.
    std::string getTmModeLSS() const;
    void setDomainTypeOfThisAndParents(const std::string* domainType) const;
    // Appends the signals of the instance's shown runs of the application
    // (3: all but 4, 5 and 6) that have a time description of their own;
    // leaves only unless withChildren.
    static void getSignalsWithTimeMetadata(ObjectManager& manager, boost::ptr_vector<ObjectRef>& out, int application,
                                           bool withChildren);
    // A custom metadata entry into value, with its kind; 0 and the value
    // untouched without one.
    int getMetaData(const std::string& name, orq::Value& value) const;
    // The series of the name; type Null and no data when there is none.
    TemporalMetaData getTemporalMetaData(const std::string& name) const;
    TemporalMetaDataMap getAllTemporalMetaData() const;
    // Replaces every series, in one transaction nested in the caller's; a
    // series type without an element size raises "InvalidData" first.
    void setAllTemporalMetaData(const TemporalMetaDataMap& series) const;

    // ---- Frames ----
    // A fixed-size signal of at least two channels whose first leaf has a
    // time step, and whose times all come from its time increment.
    bool canBeConvertedToFrames() const;
    // On the leaf that holds a frame matrix's samples: each frame becomes
    // frame-length samples one divided step apart, in place. Appends the id
    // of each signal row it removes. Runs in the caller's transaction.
    void convertToFrames(std::vector<std::int32_t>& removedIDs);
    // Every chunk's value bytes and the array shape they form: the sample
    // shape followed by the point count ([p, 1] for a scalar). isVector is
    // true for a shape of at most one entry other than [1].
    void getAllDataOnlyFixedDims(DataList& data, std::vector<std::uint64_t>& dims, std::string& typeText,
                                 bool& isVector);

    // ---- Custom metadata and metrics ----
    // Creates or overwrites the entry; a kind no entry holds raises
    // "InvalidEntryType" before anything is written.
    void setMetaData(const std::string& name, const orq::ConstValue& value) const;
    // Appends the bytes of a blob entry; value, when it holds no blob size,
    // is first filled by getMetaData.
    void getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const;
    // The blob as native-order 32-bit integers, replacing ints; a remainder
    // short of four bytes is dropped.
    void getBlobMetaData(const std::string& name, orq::Value& value, std::vector<int>& ints) const;
    // A quiet NaN when the metric is not set.
    double getMetric(const std::string& name) const;
    // NaN removes the metric: NaN and absence are the same to readers.
    void setMetric(const std::string& name, const double& value) const;

    // ---- Comparison signals and tolerances ----
    // The text of a source type; "" for a value outside the table.
    static std::string getSourceTypeFromEnum(SourceType type);
    // Exact match against the texts of 0..14; anything else gives logged.
    static SourceType getEnumFromSourceType(const std::string& text);
    static bool isComparisonMetaSignal(const SourceType& type);
    // The meta-signals and the two signals taken into a comparison; not the
    // comparison signal itself.
    static bool isComparisonSignal(const SourceType& type);
    void setSourceType(const SourceType* type);
    // The tolerance setters also set OverrideGlobalTol and, on the real part
    // of a complex value stored as two channels, write the imaginary part too.
    double getAbsTol() const;
    double getRelTol() const;
    double getTimeTol() const;
    double getBackwardTimeTol() const;
    double getForwardTimeTol() const;
    bool getOverrideGlobalTol() const;
    bool getIsWithinTol() const;
    void setAbsTol(double value) const;
    void setRelTol(double value) const;
    // Time, backward and forward tolerance all take the value.
    void setTimeTol(double value) const;
    void setBackwardTimeTol(double value) const;
    void setForwardTimeTol(double value) const;
    void setOverrideGlobalTol(bool value) const;
    void setIsWithinTol(bool value) const;
    // Empty for a type without a meta-signal name or tooltip.
    static pnsvStringOrID getCompMetaSigName(const SourceType& type);
    static pnsvStringOrID getCompMetaSigTooltip(const SourceType& type, const std::u16string& first,
                                                const std::u16string& second);
    // Renames this signal after the source's name and its run's display name;
    // unchanged when the source has no run or the run shows no name.
    void updateNameToIncludeSourceRun(const boost::shared_ptr<Signal>& source);
    // The newest signal whose SourceSignal names this one, or null.
    std::unique_ptr<Signal> findCopiedSignal() const;
    // out is left as given when the instance plots no comparison signal.
    // Stale records before the first valid one and every record after it
    // are removed.
    static void getPlottedComparisonSignal(boost::shared_ptr<Signal>& out, ObjectManager& manager);
    // plot true makes the comparison signal the plotted one and sets the plot
    // membership of it and its children; false clears the plotted one. False
    // when it did not take effect.
    static bool setPlottedComparisonSignal(int signalID, bool plot, ObjectManager& manager);

    // ---- Batch names ----
    // A query object kept under a new handle until nameQueryEnd; its names
    // reflect each signal as first reached. An unknown handle names nothing.
    static long nameQueryStart(ObjectManager& manager);
    static std::u16string nameQuery(long handle, int signalId);
    static void nameQueryEnd(long handle);
    // Shown names of the listed leaf signals of this instance's shown runs,
    // from one query; an id whose source row is missing gets "" (and false),
    // one not in a shown run or a complex parent gets no entry. Runs in the
    // caller's transaction.
    static void getSignalNames(const std::vector<int>& signalIds, ObjectManager& manager,
                               std::unordered_map<int, std::u16string>& names,
                               std::unordered_map<int, bool>* leafBusFlags);

    // ---- Export texts ----
    // A 1x1 struct of the export fields, owned by the caller.
    hxArray* getExportProperties() const;
    // "(2,3)" for [2, 3]; empty for an empty list.
    static std::u16string getDimsString(const std::vector<unsigned long>& dims);
    static std::u16string getDimsString(const std::vector<int>& dims);
    // The shown name with its channel text made usable as an identifier:
    // x(2,3) gives x_2_3.
    std::u16string getNameWithEscapedDims() const;
    // The application of each listed signal's run; an empty list gives every
    // signal of the repository. No transaction of its own.
    static std::unordered_map<int, std::string> getAppName(const std::vector<int>& signalIds, ObjectManager& manager);
    static std::string getAppName(int signalId, ObjectManager& manager);
    std::string getAppName() const;

    // ---- Alignment across runs ----
    // The identity field of one alignment lookup, tried in this order.
    enum AlignmentField : std::int32_t { BlockPath = 0, PNID = 1, Name = 2, DataSource = 3 };
    // Recomputes the lookup hashes of this signal's run now, when they were
    // current before; a run whose hashes were stale stays so.
    void updateLookupHashesAfterExpansion();
    // Appends every Signal row of the run whose stored lookup value for the
    // field equals the requested one, hash collisions included; no further
    // test. Refreshes the run's hashes first. In the caller's transaction.
    static void findSignalByAlignment(ObjectManager& manager, int runID, AlignmentField field,
                                      const std::vector<std::u16string>& values, int portIndex, bool isImagPart,
                                      const std::string& leafBusName, boost::ptr_vector<ObjectRef>& found);
    // This signal's match in the run, trying block path, PNID path, name and
    // data source in turn. Null arguments and port index 0 stand for this
    // signal's own values. In the caller's transaction.
    boost::shared_ptr<Signal> findMatchingSignal(int runID, const std::vector<std::u16string>* blockPath,
                                                 const std::vector<std::u16string>* pnidPath,
                                                 const std::u16string* name, int portIndex, bool expandMatrices);
    // The first leaf of the given runs with the described identity whose id
    // is not in alignedSignalIDs; it is added there. One transaction.
    static boost::shared_ptr<Signal> findAlignedSignal(
        ObjectManager& manager, const std::u16string& name, const std::u16string& leafBusName,
        const std::vector<std::uint64_t>& channel, bool isImagPart, const std::vector<std::u16string>& blockPath,
        const std::vector<std::u16string>& pnidPath, int portIndex, const std::unordered_set<int>& runIDs,
        std::unordered_set<int>& alignedSignalIDs, bool descendIntoParents);
    // Adds the visible runs of the inspector itself, by OrderIndex, and makes
    // their lookup hashes current. One transaction.
    static void getAllVisibleRunsAndPrepareForAlignment(ObjectManager& manager, std::unordered_set<int>& runIDs);
    // Finds this signal's match in the run and takes its plots, colour, line
    // style and width; matchedSignalID 0 when there is none.
    void updateSignalParamsForOverwriteRun(int runID, int& matchedSignalID, bool& matchedWasChecked);
    // Appends the run's signals with the block-path lookup hash of the given
    // identity that also meet the conditions. One transaction.
    static void getAllSignalsByProperties(ObjectManager& manager, int runID,
                                          const std::vector<std::u16string>& blockPath, std::uint64_t portIndex,
                                          bool isImagPart, const std::string& leafBusName,
                                          const std::vector<FindConstraint>& conditions,
                                          boost::ptr_vector<ObjectRef>& out);

    // ---- Alignment identity cache ----
    // This signal's match in the run from the pair's records (this signal's
    // in second, the candidates' in first): block path, PNID path and, unless
    // blockPathAndPNIDOnly, name and data source in turn. Null when this
    // signal has no record. In the caller's transaction.
    boost::shared_ptr<Signal> findMatchingSignal(int runID, bool expandMatrices, AlignCacheMap& cache,
                                                 bool blockPathAndPNIDOnly);
    // The run's signal with exactly this block path, port, imaginary flag and
    // leaf-bus name that meets the extra conditions, the highest id of
    // several; a row sharing only the lookup hash is not taken. Null without
    // one. One transaction.
    static std::unique_ptr<Signal> getSignalByProperties(ObjectManager& manager, int runId,
                                                         const std::vector<std::u16string>& blockPath,
                                                         std::uint64_t portIndex, bool isImagPart,
                                                         const std::string& leafBusPath,
                                                         const std::vector<FindConstraint>& extra);

    // ---- Copies, clones and merges ----
    // What a deep copy receives beyond the properties, settings, source row
    // and custom metadata: nothing, the composite leaf description, or the
    // samples (chunks or the holder reference).
    enum CopyMode : std::int32_t { COPY_PROPERTIES = 0, COPY_LEAF_INFO = 1, COPY_SAMPLES = 2 };
    // A null target becomes a new signal of this signal's repository; the
    // copy runs in one transaction. The copy names no companion signals.
    void createDeepCopy(boost::shared_ptr<Signal>& target, CopyMode mode);
    // This signal and all its descendants into run, in the caller's
    // transaction. Into another repository idMap (source id to copy id) is
    // required and filled; the copies keep the source ids in WorkerSignalID.
    void clone(boost::shared_ptr<Signal>& target, Set* run, ObjectManager& manager, bool sameRepository,
               bool copySamples, std::unordered_map<int, int>* idMap);
    // This signal takes over other's samples, settings and children; its own
    // chunks go. Other keeps its row (empty of samples); in the caller's
    // transaction.
    void mergeSignals(boost::shared_ptr<Signal>& other);
    // Every custom metadata entry of source onto this signal.
    void copyMetaDataFrom(const boost::shared_ptr<Signal>& source);
    // The signal of the run with this block path, port and source type, the
    // highest id of several; null without one.
    static std::unique_ptr<Signal> getSignalFromPath(ObjectManager& manager, int runId,
                                                     const std::vector<std::u16string>& blockPath, int portIndex,
                                                     const SourceType& type);

    // ---- Removal ----
    // Deletes the signal with everything that hangs on it (samples, source,
    // companions, metadata, metrics, observers, string mappings, writers) and
    // parents it leaves empty; tells the host first. One transaction.
    void remove();
    // The removal together with the run, between beginBulkRemove and
    // commitBulkRemove; the host is not told.
    void bulkRemove();
    // One signal: its remove(). Otherwise one bulk removal without host
    // notices, every row deleted at the commit; in the caller's transaction.
    static void removeSignals(ObjectManager& manager, const std::vector<boost::shared_ptr<Signal>>& signals);
    // Collect rows of the chunk, signal and source classes in the manager's
    // pending bulk deletions, and delete them; in the caller's transaction.
    static void beginBulkRemove(ObjectManager& manager);
    static void commitBulkRemove(ObjectManager& manager);
    // Adds this signal's row, and nothing that hangs on it, to the pending
    // bulk deletion; it stays readable until the commit.
    void bulkRemoveSignalRowOnly();
    // With bulk the object joins this manager's pending bulk deletion,
    // otherwise it is deleted now.
    void removeObjectReference(std::unique_ptr<ObjectRef> ref, bool bulk);
    // Removes this instance's signals whose run is gone (FK_SetID 0 or naming
    // no run). One transaction.
    static void removeOrphanedSignals(ObjectManager& manager);
    // Companion signals of the analysis tools: each named one that exists is
    // removed as by remove(). One transaction each.
    void removeOxSignals();
    void removeOxDomainSignals();
    void removeOxResampledSignal();
    // Clears the companion references; deletes no signal.
    void resetOxSignals();
    // Replaces a matrix's leaves: the old ones go with all that hangs on them
    // (the matrix and its source stay), then the new dimensions are written
    // and out gets the new leaves' result tuples. One transaction.
    void changeDimensionsAndReExpand(const std::vector<std::uint64_t>& dims,
                                     std::vector<std::tuple<long, std::vector<long>, ContainerType>>& out);

    // ---- Chunk copy and removal ----
    // Deletes every chunk and its time-varying metadata, then writes empty
    // bookkeeping: no duplicate times, no compressed time, holder = itself.
    // Unless keepCompositeChunks, a holder whose samples other signals still
    // read hands its chunks to one of them instead of deleting them. Opens no
    // transaction of its own.
    void removeAllChunks(bool keepCompositeChunks);
    // Copies every chunk (or the holder reference) onto target, in one
    // transaction.
    void copyChunksTo(const boost::shared_ptr<Signal>& target);

    // ---- Loading from a session package ----
    // Makes the signals of one signal part of a session package (its JSON
    // array in in) with their metadata, samples and temporal metadata, in one
    // transaction, then repairs their references through idMap, which gains
    // the old -> new ids. runID 0 takes each array's run from idMap.
    // References the map cannot resolve yet are left to pending, when given,
    // for the pass after the last part.
    static void loadSignalsFromJSON(std::istream& in, boost::unordered_map<int, int>& idMap,
                                    const boost::unordered_map<int, int>& unusedIdMap, KIVSaveLoadIOStream& stream,
                                    AbstractProgressTracker* tracker, bool profiling, std::int32_t runID,
                                    LoadedSignalReferences* pending = nullptr);

    // ---- Clean-up after a session load ----
    // Removes each listed signal with its descendants and everything that
    // hangs on them in one bulk removal without host notices; ids of signals
    // gone already are skipped. In the caller's transaction.
    static void removeSignalTrees(ObjectManager& manager, const std::vector<int>& signalIDs);

    // ---- Chunk bookkeeping ----
    // Writes a write cache back to the row; see SignalImpl.
    void updateMetaDataForChunkWrite(const MetaDataForChunkWrite& record, bool countBytes, bool useHolder);
    // Rebuilds the bookkeeping from the stored chunks; see SignalImpl.
    void updateMetaDataForChunkWrite(bool countBytes);
    // Renumbers the compressed-time indices of the signal's chunks; an id
    // naming no signal does nothing.
    static void updateTimeChunkMetaData(int signalID, ObjectManager& manager);
    // LastChunkIndex: the number of chunks.
    std::int32_t getNumChunks() const;
    void setGaps(const std::vector<double>& gaps);

private:
    std::unique_ptr<SignalImpl> m_pImpl;
};

}  // namespace kiv
