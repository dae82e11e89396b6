#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <kivexport/Export.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/ORM.hpp"

namespace opcpkg {
enum CompressionType : int;
}  // namespace opcpkg

namespace kiv {

class AbstractProgressTracker;
class Checksum;
class Element;
class KIVSaveLoadIOStream;
class ObjectManager;
class ObjectRef;
class ObjRefArrayJSON;
class Signal;
struct AlignCacheMap;

// A run: one simulation, import or stream with its signals, stored as one
// "DataSet" object of the repository. Its descriptive metadata lives in a
// second object of class "OutputMetaData" that refers back to the run; its
// number and list position live in per-instance records. A Set is a handle:
// destroying it never touches the stored run.
class KIV_EXPORT Set : public ORM {
public:
    // The application that owns a run (stored as int32 in Application).
    // AllKIV and AllApplications only select runs in lists. Any int is a
    // value: the host passes codes that name no application.
    enum Application : int {
        kiv = 0,
        ondulon = 1,
        KIVComparison = 2,
        AllKIV = 3,
        QTRRun = 4,
        QTRComparisonRun = 5,
        CustomApp = 6,
        AllApplications = 7,
        InvalidApp = 8,
        markwell = 9,
    };

    // The kinds of signal queries over a run; what each selects is the table
    // of SignalQueryRules.
    enum SignalQueryType : int {
        TopQuery = 0,
        LeafQuery = 1,
        AllQuery = 2,
        CheckedQuery = 3,
        LoggedQuery = 4,
        StreamedQuery = 5,
        LeafStreamedQuery = 6,
        LeafLoggedQuery = 7,
        LeafImportedQuery = 8,
        CheckedWithTimeMetadataQuery = 9,
        ExpandableQuery = 10,
        WasNonExpandedQuery = 11,
        ExpandedLeafQuery = 12,
        LeafWithTimeMetadataQuery = 13,
        AllSavedQuery = 14,
        DataOwnersQuery = 15,
    };

    using NewSetCreator = std::function<boost::shared_ptr<Set>(ObjectManager&)>;
    using WrapSetCreator = std::function<boost::shared_ptr<Set>(std::unique_ptr<ObjectRef>)>;

    // ---- Construction ----
    // Wraps an existing "DataSet" object; writes nothing.
    explicit Set(std::unique_ptr<ObjectRef> run);
    // Creates a new run in the repository, numbered or not, in one safe
    // transaction. While the repository instance is closed nothing is
    // created and the run has no object: its accessors raise "InternalError".
    Set(ObjectManager& manager, bool numbered);
    // The same in the calling thread's main repository.
    explicit Set(bool numbered);
    // A raw handle would otherwise pass for the numbering flag.
    explicit Set(ObjectRef* run) = delete;
    ~Set() override;

    std::int32_t getCheckSum() const override;
    // Called by run removal before the run's records go; plain runs keep
    // nothing of their own.
    virtual void cleanupAssociatedData();

    // ---- Properties of the run object ----
    int getID() const;
    std::u16string getName() const;
    void setName(const std::u16string& name) const;
    Application getApplication() const;
    // Announces a run that leaves the inspector's lists (kiv or
    // KIVComparison for another application) to the host when notify is set.
    void setApplication(const Application& application, bool notify) const;
    void setInstanceID(std::int64_t instanceID) const;
    double getDate() const;
    void setDate(double date) const;
    std::string getDateString() const;
    int getOrderIndex() const;
    void setOrderIndex(int orderIndex) const;
    bool isVisible() const;
    void setVisible(bool visible) const;
    int getBaselineSetID() const;
    // 0 clears the link; an id that names no run raises "NoSuchRun".
    void setBaselineSetID(int runID) const;
    int getCompareToSetID() const;
    void setCompareToSetID(int runID) const;
    std::u16string getBaselineSetName() const;
    void setBaselineSetName(const std::u16string& name) const;
    std::u16string getCompareToSetName() const;
    void setCompareToSetName(const std::u16string& name) const;
    std::u16string getTargetComputer() const;
    void setTargetComputer(const std::u16string& computer) const;
    void setModelChecksum(int checksum) const;
    bool isActivelyStreaming() const;
    void setIsActivelyStreaming(bool streaming) const;
    void setRunSignalsToInactive() const;
    void setIsHostBasedRunForSwiftbolcSim(bool hostBased) const;
    bool getWorkerRunImported() const;
    void setWorkerRunImported(bool imported) const;
    bool isRunStreamingOnWorker() const;
    // The worker's instance and run ids, whether it streams, and whether the
    // run holds any signal; one transaction.
    void getWorkerSettings(std::int64_t& workerInstanceID, int& workerRunID, bool& streaming,
                           bool& hasSignals) const;
    bool areSignalHashesCached() const;
    void setSignalHashesCached(bool cached) const;
    void setClassNameProperty(const std::string& className) const;
    // Records the checksum of the workspace variables the run was made from.
    void setWksVarCheckSum(const Checksum& checksum) const;
    bool getEnableRuntimeChunkMerging() const;
    void setEnableRuntimeChunkMerging(bool enable) const;
    bool getEnableOptimizedVisualization() const;
    void setEnableOptimizedVisualization(bool enable) const;
    bool getSupportsCompositeComplex() const;
    void setSupportsCompositeComplex(bool supports) const;
    bool getWasVisualizeOnly() const;
    void setWasVisualizeOnly(bool visualizeOnly) const;

    // ---- Elements and bulk writes ----
    void addElement(boost::shared_ptr<Element> element) const;
    void removeElement(boost::shared_ptr<Element> element) const;
    void beginBulkPropertyUpdate() const;
    void commitBulkPropertyUpdate() const;

    // ---- Copies ----
    // A copy of the run owned by the application, in one safe transaction.
    std::unique_ptr<Set> clone(Application application);
    // The copy inside the caller's transaction, made in manager.
    void cloneHelper(std::unique_ptr<Set>& target, Application application, ObjectManager& manager);

    // ---- Run-id cache: the valid run ids of the process with their
    // simulation modes ----
    static bool isRunIDValid(int runID);
    static std::string getCachedRunSimMode(int runID);
    // Rebuilds the cache from the visible runs of the calling thread's main
    // repository.
    static void updateRunIDCache();

    // ---- Run objects from rows ----
    static bool lookupSet(int runID, boost::shared_ptr<Set>& out, ObjectManager& manager);
    // As lookupSet, but a run both hidden and marked for delete is not found.
    static bool lookupVisibleSet(int runID, boost::shared_ptr<Set>& out, ObjectManager& manager);
    static void registerSetCreator(const std::string& className, NewSetCreator newRun, WrapSetCreator wrapRun);
    // The run object of its registered run class; empty for an empty handle.
    static boost::shared_ptr<Set> getSetFromObjRef(std::unique_ptr<ObjectRef> run);
    // A new numbered run of the registered run class.
    static boost::shared_ptr<Set> createSetFromClassName(ObjectManager& manager, const std::string& className);

    // ---- Run lists ----
    // Appends the visible runs of the application in the instance (0: the
    // manager's own) by ascending OrderIndex; for AllKIV the kiv runs, then
    // the KIVComparison runs ascending.
    static void getAllVisibleRuns(ObjectManager& manager, Application application,
                                  boost::ptr_vector<ObjectRef>& out, std::int64_t instanceID);
    static void getAllVisibleRunsInDescendingOrder(ObjectManager& manager, Application application,
                                                   boost::ptr_vector<ObjectRef>& out, std::int64_t instanceID);
    // The ids of the visible runs of the application in this instance,
    // ascending by id.
    static void getAllVisibleRunIDs(ObjectManager& manager, Application application, std::vector<int>& ids);
    static int getRunCount(ObjectManager& manager, Application application);

    // ---- Signals of runs ----
    // Appends the run's signals that the query type selects, by OrderIndex.
    static void getAllSignals(ObjectManager* manager, SignalQueryType type, int runID,
                              boost::ptr_vector<ObjectRef>& out);
    void getAllSignals(SignalQueryType type, boost::ptr_vector<ObjectRef>& out) const;
    // The number of signals getAllSignals selects: of one run when runID is
    // above 0, of all runs of this instance otherwise.
    static int getNumberOfSignals(ObjectManager& manager, SignalQueryType type, int runID);
    int getNumberOfSignals(SignalQueryType type) const;
    static std::vector<int> getAllSignalIDsByDomain(ObjectManager& manager, int runID, const std::string& domain);
    static void getAllSignalsByName(ObjectManager& manager, const std::u16string& name, int runID,
                                    boost::ptr_vector<ObjectRef>& out);
    static void getSignalsByNameAndDomain(ObjectManager& manager, const std::u16string& name,
                                          const std::string& domain, int runID, boost::ptr_vector<ObjectRef>& out);
    static void getAllCheckedSignalsInVisibleRuns(ObjectManager& manager, boost::ptr_vector<ObjectRef>& out);
    // The ids of the visible runs of this instance in the calling thread's
    // main repository recorded with that workspace checksum; none for a
    // checksum without a digest.
    static std::vector<int> getSetIDsWithWksVarChecksum(const Checksum& checksum);

    // ---- Run contents ----
    // The signals of the query type as objects of their registered signal
    // classes, in query order; out is resized to their number.
    void getAllSignals(SignalQueryType type, std::vector<boost::shared_ptr<Signal>>& out) const;
    std::size_t getNumberOfLeafSignals() const;
    // The index-th leaf (from 0); "IndexExceeds" from the count on.
    std::unique_ptr<ObjectRef> getSignalByIndex(std::size_t index) const;
    // Appends the ids of the query type's signals of each run in turn, in the
    // calling thread's main repository. Missing runs and runs both hidden and
    // marked for delete are skipped silently.
    static void getAllSignalIDs(SignalQueryType type, const std::vector<int>& runIDs, std::vector<int>& ids);
    // The shown leaves at the top level, respectively below a parent, by id.
    void getLeafSignalsWithoutParent(boost::ptr_vector<ObjectRef>& out) const;
    void getLeafSignalsWithParent(boost::ptr_vector<ObjectRef>& out) const;
    // The objects of a class that belong to this run (FK_SetID), by id.
    void getAllElements(const std::string& className, boost::ptr_vector<ObjectRef>& out) const;
    std::size_t getNumberOfElements(const std::string& className) const;
    std::unique_ptr<ObjectRef> getElement(std::size_t index, const std::string& className) const;
    // Over the shown signals of the runs, less those whose time mode is not
    // saved with a session: their stored points, and the number of their
    // chunks with evenly spaced times. One safe transaction of manager.
    static void getTotalNumPointsInRuns(const std::vector<int>& runIDs, ObjectManager& manager, std::size_t& total,
                                        std::size_t& compressedChunks);
    // Over the shown signals of the runs: two parts (times and values) per
    // chunk, and the stored points.
    static void getTotalNumChunksInRuns(const std::vector<int>& runIDs, ObjectManager& manager, std::size_t& parts,
                                        std::size_t& points);
    // The latest time over the run's leaves; NaN for a run without leaves.
    double getLatestSimulationTimeValue() const;
    // Rebuilds the chunk bookkeeping of every shown signal from its chunks.
    void updateChunkMetaData();
    void uncheckAllSignals() const;

    // Copying view settings from this run's signals onto the matching
    // signals of the target run; the lists collect what was done. The
    // seven-flag copyViewSettingsToRunImpl runs inside the caller's
    // transaction, every other form in one of its own; the three-flag forms
    // always copy line style, width and colour and never force an expansion.
    void copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                               std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                               std::vector<int>& expandedOnlyHere, bool movePlots, bool expandBeforeMatching,
                               bool firstKeyOnly);
    void copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                               std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                               std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                               bool movePlots, bool expandBeforeMatching, bool firstKeyOnly);
    void copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                               std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                               std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                               bool movePlots, bool copyLineStyle, bool copyLineWidth, bool copyColor,
                               bool expandBeforeMatching, bool expandUnplottedMatrices, bool firstKeyOnly);
    void copyViewSettingsToRunImpl(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                   std::vector<int>& plotted, std::vector<int>& unplotted,
                                   std::vector<int>& expanded, std::vector<int>& expandedOnlyHere,
                                   std::vector<std::pair<int, int>>& pairs, bool movePlots,
                                   bool expandBeforeMatching, bool firstKeyOnly);
    void copyViewSettingsToRunImpl(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                   std::vector<int>& plotted, std::vector<int>& unplotted,
                                   std::vector<int>& expanded, std::vector<int>& expandedOnlyHere,
                                   std::vector<std::pair<int, int>>& pairs, bool movePlots, bool copyLineStyle,
                                   bool copyLineWidth, bool copyColor, bool expandBeforeMatching,
                                   bool expandUnplottedMatrices, bool firstKeyOnly);
    // The signal-level copy over target signals of the target run (taken
    // over: the list is left empty), inside the caller's transaction.
    void copyViewSettingsToSignals(boost::ptr_vector<ObjectRef>& targetSignals, std::vector<int>& matched,
                                   std::vector<int>& unmatched, std::vector<int>& plotted,
                                   std::vector<int>& unplotted, std::vector<int>& expanded,
                                   std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                   bool movePlots, bool copyLineStyle, bool copyLineWidth, bool copyColor,
                                   bool expandBeforeMatching, bool expandUnplottedMatrices, Set* target,
                                   bool firstKeyOnly);

    // ---- View settings copy ----
    // The signal-level copy with line style, width and colour copied and no
    // forced expansion of unplotted matrices.
    void copyViewSettingsToSignals(boost::ptr_vector<ObjectRef>& targetSignals, std::vector<int>& matched,
                                   std::vector<int>& unmatched, std::vector<int>& plotted,
                                   std::vector<int>& unplotted, std::vector<int>& expanded,
                                   std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                   bool movePlots, bool expandBeforeMatching, Set* target, bool firstKeyOnly);
    // Adds the shown runs of the manager's instance, not marked for delete,
    // under their ids; an entry of the same id is replaced, others are kept.
    static void getVisibleKIVRuns(std::unordered_map<int, boost::shared_ptr<Set>>& runs, ObjectManager& manager);

    // ---- Applications, query types and status ----
    static Application getAppFromString(const std::string& text, Application defaultApplication);
    static Application getAppFromString(const std::u16string& text, Application defaultApplication);
    static std::string getStringFromApp(const Application& application);
    static SignalQueryType getQueryTypeFromString(const std::string& text);
    std::u16string getRunStatus() const;
    void setSimMode(const std::string& mode) const;
    std::string getSimMode() const;

    // ---- Run numbers ----
    // This run's number; 1 when it has none.
    int getRunNumber() const;
    void setRunNumber(int number) const;
    void removeRunNumber();
    static int getHighestRunNumber(ObjectManager& manager);
    static void setHighestRunNumber(ObjectManager& manager, int number);
    // Sets the counter back to the highest number in use.
    static void recalcNextRunNumber(ObjectManager& manager);
    // Lowers the numbers of the runs, and the counter once, in the calling
    // thread's main repository.
    static void decrementRunNumbers(const std::vector<int>& runIDs);
    // Adopts a run of a separate fast-mode process at the top of the list.
    static void showSwiftboltRunAtStart(int runID);
    void updateActiveSimulationAfterImport(std::int64_t oldInstanceID) const;

    // ---- Names and the run-name template ----
    // The stored name with its tokens replaced by this run's values.
    std::u16string getRunDisplayName() const;
    // The display name of another run of this repository; empty when none.
    std::u16string getSetDisplayName(int runID) const;
    // The repository's template, fixed from the host preferences on first use.
    static std::u16string getRunNameTemplate(ObjectManager& manager);
    static void setRunNameTemplate(const std::u16string& nameTemplate, ObjectManager& manager);
    static void restoreRunNameTemplate(ObjectManager& manager);
    static std::pair<std::u16string, bool> getDefaultRunNameTemplateAndShowAtTopFlagFromPrefs();
    static void initializeDefaultRunNameTemplateAndShowAtTopFlag(const std::u16string& nameTemplate, bool showAtTop,
                                                                 ObjectManager& manager);
    // Whether new runs of the instance go to the top of the list.
    static bool getAppendRunToTop(ObjectManager& manager);

    // ---- The overwrite run ----
    bool getOverWrite() const;
    static int getOverWriteSetID(ObjectManager& manager);
    void setOverWrite(bool overwrite);
    static boost::shared_ptr<Set> getPriorOverwriteRun(ObjectManager& manager);
    // Hides the overwrite run as the prior overwritten run (marking the
    // previous one for delete); its id, or 0.
    static int cacheOverwriteRun(ObjectManager& manager);

    // ---- Run metadata ("OutputMetaData") ----
    void initMetaData() const;
    std::u16string getModel() const;
    void setModel(const std::u16string& model) const;
    std::string getProject() const;
    void setProject(const std::string& project) const;
    double getStartTime() const;
    void setStartTime(double time) const;
    double getStopTime() const;
    void setStopTime(double time) const;
    double getGraphicalStopTime() const;
    void setGraphicalStopTime(double time) const;
    double getUpdateTime() const;
    void setUpdateTime(double time) const;
    double getSimTime() const;
    void setSimTime(double time) const;
    double getTermTime() const;
    void setTermTime(double time) const;
    double getTotalTime() const;
    void setTotalTime(double time) const;
    std::string getRebuildAction() const;
    void setRebuildAction(const std::string& action) const;
    int getDatasetSignalFormat() const;
    void setDatasetSignalFormat(int format) const;
    int getModelChecksum() const;
    std::u16string getRunMetaDataUstring(const std::string& key) const;
    void setRunMetaDataUstring(const std::string& key, const std::u16string& value) const;
    std::unique_ptr<ObjectRef> helperCopyHarnessObj(const std::unique_ptr<ObjectRef>& source) const;
    void helperCopyOutputMetadata(const std::unique_ptr<ObjectRef>& source, std::unique_ptr<ObjectRef>& target) const;
    void removeTestHarness() const;
    bool getRunHasCustomHierarchy() const;
    bool getRunHasDataHierarchy() const;

    // ---- Custom metadata entries ("MetaData" rows of the run) ----
    void getMetaDataReference(const std::string& name, std::unique_ptr<ObjectRef>& out) const;
    // The entry's kind (0: no entry, value untouched).
    int getMetaData(const std::string& name, orq::Value& value) const;
    void setMetaData(const std::string& name, const orq::ConstValue& value) const;
    // Appends the bytes of a blob entry when value holds its size.
    void getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const;

    // ---- Simulation and streaming runs ----
    // The run of the newest ActiveSimulation record of the model on the
    // target computer in this instance (the empty text matches only an empty
    // one); empty without a record, or when the record's run is gone.
    // recordID, when given, gets the record's id, 0 without a record, and is
    // left as it was for a record whose run is gone.
    static boost::shared_ptr<Set> getActiveSimulationSet(ObjectManager& manager, const std::u16string& model,
                                                         const std::u16string& targetComputer, int* recordID);
    // The same by the numeric model handle, compared exactly.
    static boost::shared_ptr<Set> getActiveSimulationSet(ObjectManager& manager, double modelHandle,
                                                         const std::u16string& targetComputer);
    // The run prepared for the model's next simulation, by its newest
    // PendingSimulation record.
    static boost::shared_ptr<Set> getPendingSimulationSet(ObjectManager& manager, const std::u16string& model,
                                                          const std::u16string& targetComputer);

    // ---- Removal ----
    // Tells the host that runs are about to be deleted ("all", or "run" and
    // its id); waits for it; never fails.
    static void notifyTessaronPreDelete(bool all, int runID);
    // Deletes the run with everything that hangs on it: the host is told
    // first (kiv runs only), then one safe transaction; the run's active
    // simulation record goes last.
    void remove();
    // The deletion steps, inside the caller's transaction.
    void removeHelper();
    // The run's custom entries and its output and input metadata rows.
    void removeMetaData();
    // Every signal of the run, in one bulk removal.
    void removeSignals();
    // Hides the run and marks it for the purge; drops its active record, run
    // number and (as the overwrite run) the overwrite records. Opens no
    // transaction of its own.
    void lightweightRemove(bool notify);
    // Deletes the marked runs of this instance and the run overwritten last,
    // then sweeps what no run or signal uses; inside the caller's
    // transaction. removeRunsMarkedForDelete runs it as one.
    static void helperRemoveRunsMarkedForDelete(ObjectManager& manager);
    static void removeRunsMarkedForDelete(ObjectManager& manager);
    // Deletes the data of one instance, inside the caller's transaction.
    static void removeInstance(ObjectManager& manager, std::int64_t instanceID);
    static bool okToRemoveFromInstanceTable(ObjectManager& manager, std::int64_t instanceID);
    // No unmarked run of this instance, no test suite, no other open instance.
    static bool repositoryIsEmpty(ObjectManager& manager);

    // ---- Signals JSON ----
    // A session save's signal part of this run: the entries of the saved
    // signals (all of the "all saved" query but the derived time modes;
    // only those of signalIDs unless it is empty) as one JSON array written
    // to stream 0 of jsonStream and flushed, their samples through
    // dataStream. runPoints[run id] becomes the largest point count of a
    // signal, saturated to int32. Runs in the save's transaction.
    void getSignalsJSON(KIVSaveLoadIOStream& jsonStream, bool profiling, KIVSaveLoadIOStream& dataStream,
                        const opcpkg::CompressionType& compression, std::map<std::int32_t, std::int32_t>& runPoints,
                        AbstractProgressTracker* tracker, bool saveDataOnly,
                        const std::set<std::int32_t>& signalIDs) const;

    // ---- Closed instances ----
    static void getClosedInstances(ObjectManager& manager, std::vector<std::int64_t>& instanceIDs);
    // Whether, respectively how many, visible runs of the application the
    // closed instances hold.
    static bool isDataFromClosedInstances(ObjectManager& manager, Application application);
    static int getRunCountFromClosedInstances(ObjectManager& manager, Application application);
    // Removes closed instances, with onlyWithoutVisibleRuns only those that
    // show no run; one safe transaction.
    static void removeClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns);
    static void helperRemoveClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns);
    // Adopts the kiv runs of the closed instances (nothing in a worker
    // process), respectively the completed runs of the fast-mode process
    // (of the model unless it is empty), with new numbers and positions;
    // one safe transaction each.
    static void importClosedInstances(ObjectManager& manager);
    static void importCompletedSwiftboltRuns(ObjectManager& manager, const std::u16string& model,
                                             std::vector<int>& adopted);
    // The adoption inside the caller's transaction; appends the adopted ids.
    static void helperImportClosedInstances(ObjectManager& manager, bool swiftbolt, const std::u16string& model,
                                            std::vector<int>& adopted);
    // Joins each host-side run of the model with the run the fast-mode
    // process streams into, or makes it the model's active run; one safe
    // transaction.
    static void mergeHostBasedRunForSwiftrun(ObjectManager& manager, const std::u16string& model);

    // ---- Runs table JSON ----
    // Appends this run's object: its plain properties (never OrderIndex or
    // the streaming flags), its test data and metadata objects nested, and
    // the baseline and compare-to ids when it has a baseline.
    void getRunsTableJSON(ObjRefArrayJSON& table) const;
    // Writes the runs table of the listed runs of the calling thread's main
    // repository, in list order, as compact JSON; one safe transaction. An id
    // naming no run is skipped.
    static void getRunsTableJSON(const std::vector<int>& runIDs, std::ostream& out);

    // ---- Alignment identity cache ----
    // The identity records of run A (first) and run B (second) of the calling
    // thread's main repository, owned by the caller; the flag is set when both
    // were filled. A run that lookupVisibleSet refuses gets an empty map. In
    // the caller's transaction.
    static std::unique_ptr<AlignCacheMap> getAlignedCacheMap(int runA, int runB);

    // ---- Worker runs ----
    // The client run made for a worker run: the newest of the runs carrying
    // both ids; empty without one.
    static boost::shared_ptr<Set> lookupWorkerRun(ObjectManager& manager, std::int64_t workerInstanceID,
                                                  std::int32_t workerRunID);
    // An unnumbered run that shows the worker's stream, named "name [task]";
    // 0 when the worker run has one already. One safe transaction.
    static int createWorkerStreamingRun(ObjectManager& manager, int workerRunID, std::int64_t workerInstanceID,
                                        const std::u16string& name, const std::u16string& model,
                                        const std::u16string& machineName, const std::u16string& taskName,
                                        double startTime, double stopTime);
    // Clones the worker run's top signals (and their children, without
    // samples) into this run; nothing for a run the worker lacks. Inside the
    // caller's transaction.
    void addSignalsFromWorker(ObjectManager& worker, int workerRunID);
    // Copies a finished worker run with its samples into the client and
    // carries the plots of its streaming copy over (appending the signals
    // that received them); 0 when the client copy no longer streams, or the
    // worker run is gone or marked imported. streamingRunID receives the
    // streaming copy's id (0 without one). Inside the caller's transaction.
    static int copyRunFromWorker(ObjectManager& client, ObjectManager& worker, int workerRunID, int& streamingRunID,
                                 const std::u16string& taskName, std::vector<std::int32_t>& checkedSignalIDs);
    // Gives each signal of this run the plots of the streamed signal it was
    // made from (same WorkerSignalID); ids already in the list are left
    // alone, new ones appended.
    void transerChecksFromStreamedWorkerRun(const std::vector<boost::shared_ptr<Signal>>& streamedChecked,
                                            std::vector<std::int32_t>& checkedSignalIDs);
    bool wasStreamedFromWorker() const;


    // ---- Run totals ----
    // Recounts the bytes of sample data of this run's signals (value size
    // plus 8 bytes of time per point) and stores them in the run.
    std::uint64_t updateTotalNumBytesInRun(ObjectManager& manager);
    // The bytes of the distinct runs of the list; a stored total below 1 is
    // recounted (and stored), an id that names no run adds nothing.
    static std::uint64_t getTotalNumBytesInRuns(const std::vector<int>& runIDs, ObjectManager& manager);

    // ---- Runs from the runs table ----
    // Makes one new run per entry of a runs table, in ascending order of the
    // stored ids, in the calling thread's main repository (one safe
    // transaction); fills the id map with (stored id, new id) of every run
    // and nested object, appends the new run ids, and returns the sample
    // bytes the table records for them. Baseline and compare-to links are set
    // once every run exists; links to runs the table lacks are dropped.
    // Application ondulon makes every run ondulon's; any other keeps the
    // stored one.
    static std::int64_t loadRunsFromJSON(std::istream& in, boost::unordered_map<int, int>& idMap,
                                         std::vector<int>& newRunIDs, Application application);

    // ---- After a session load ----
    // Repairs this instance's complex leaves in runs that keep complex
    // values in composite form: an imaginary part with data loses its plots
    // where the run's application variant shows complex values, and is split
    // into real signals elsewhere; a real part without an imaginary sibling
    // gets one. Main repository of the calling thread, one safe transaction.
    static void updateAfterLoadedSessionForComplexInterleave();

protected:
    // The creation steps, inside the constructor's transaction.
    void init(bool numbered);

private:
    // The run object; "InternalError" for a run made while the instance was
    // closed, which has none.
    ObjectRef& run() const;
    ObjectRef& metaData() const;
    ObjectManager& manager() const;
    std::u16string displayName(std::set<int>& visited) const;
    std::u16string linkedRunDisplayName(int runID, std::set<int>& visited) const;
    static std::u16string readRunNameTemplatePreferences(bool readPreferences, bool* showAtTop);

    static void cacheRunID(int runID, const std::string& simMode);
    static void eraseCachedRunID(int runID);

    mutable std::unique_ptr<ObjectRef> m_metaData;
};

// Appends the children of a signal; with firstLevel set, a complex signal's
// children are looked through, so its parts give their own children. A
// missing signal adds nothing.
KIV_EXPORT void collectChildSignalRefs(ObjectManager& manager, int signalID, boost::ptr_vector<ObjectRef>& out,
                                       bool firstLevel);

}  // namespace kiv
