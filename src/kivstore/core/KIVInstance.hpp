#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace kiv {

class ObjectManager;
class CustomnStorageMgr;

// The one repository instance of the process: it owns every repository
// manager (one per repository and thread), the storage settings, the
// instance id that marks what this process writes, and a private temporary
// folder.
class KIV_EXPORT KIVInstance {
public:
    // Operating-system id of a thread; 0 means none.
    using ThreadId = std::uint64_t;

    // A callback that waits for the first repository manager of the process.
    class CreateNotifier {
    public:
        virtual ~CreateNotifier();
        virtual void notify() = 0;
    };

    static KIVInstance* getInstance();
    static void init();

    ObjectManager* getObjectManager(const std::string& schemaPath, const std::string& repositoryName);
    ObjectManager* getObjectManager(const std::string& schemaPath, const std::u16string& location);
    ObjectManager* helperGetObjectManager(const std::string& schemaPath, const std::string& repositoryName,
                                          bool usePersistentFile, const std::u16string& location);
    ObjectManager* getViewObjectManager();
    void removeObjectManager(ThreadId threadId, const std::string& schemaPath, const std::u16string& location);
    void connectObjectManagersToORQ(const std::u16string& location, const std::string& schemaPath,
                                    const std::string& repositoryName);
    void createORQfilesOnMainThread();
    static bool isMainThread();
    bool isRepositoryLoaded();
    bool hasObjMgrBeenCreated() const;
    void uninit();
    void setInstanceClosed();
    static void setShutdownInProgress();
    static bool getShutdownInProgress();
    void setIsSwiftboltProcess(const char* mainFilePath, bool);
    bool isSwiftboltProcess() const;
    static bool isUsingRTK();
    static void loadPreferences();
    static bool getIsProfilingEnabled();
    static void setIsProfilingEnabled(bool on);
    static void startProfilingIfEnabled();
    static void stopProfiling();
    std::u16string getTempStorageLocation();
    void cleanTempStorage();
    void deleteORQ();
    void deleteAllORQs();
    static void registerCreateNotifier(CreateNotifier* notifier);
    static void unregisterAllNotifiers();
    void purgeQueryLog();
    // A new 1-by-1 struct (owned by the caller): "MainThreadLog", the
    // find-objects report of the calling thread's main-repository manager
    // (unset without one), and "AllThreadsLog", that of all managers combined.
    hxArray_tag* getQueryLog();
    static bool getTranactionWithHVMInProgress();
    void requestSignalListFromWorker(std::int32_t id);
    void requestSignalDataFromWorker(std::int32_t id, bool flag);
    void popRequestSignalAndDataListFromWorker(std::vector<std::int32_t>& signalLists,
                                               std::vector<std::int32_t>& dataFlagged,
                                               std::vector<std::int32_t>& dataPlain);

    // Storage settings kept by the storage manager.
    void setEnableRecording(bool on);
    bool getEnableRecording() const;
    void setMinFreeSpaceGB(double gigabytes);
    void setMaxORQSizeGB(double gigabytes);
    void setDeleteRunsOnLowSpace(bool on);
    bool getIsUsingInMemoryORQ() const;
    bool getIsLowSpace() const;
    void setStorageLocation(const std::u16string& folder);
    void setUseInMemoryORQ(bool inMemory);
    void checkDiskSpace(bool force);

    // The instance id this process writes under.
    std::uint64_t getInstanceID() const;
    // Calls fn for every manager, in map order, under the instance mutex.
    void forEachObjectManager(const std::function<void(ObjectManager&)>& fn);
    // The storage manager of the instance.
    CustomnStorageMgr& getStorageMgr();
    // The instance mutex: recursive, and it knows whether the calling thread
    // holds it. Whoever needs it together with the repository mutex takes it
    // first. The host's main thread keeps serving the host's request queue
    // while it waits for it.
    class Mutex {
    public:
        void lock();
        void unlock();
        static bool heldByCallingThread();

    private:
        std::recursive_mutex m_mutex;
    };
    Mutex& getMutex();
    // The calling thread's operating-system id.
    static ThreadId currentThreadId();

    ~KIVInstance();
    KIVInstance(const KIVInstance&) = delete;
    KIVInstance& operator=(const KIVInstance&) = delete;

private:
    friend class TransactionWithHVMGuard;

    using ManagerKey = std::pair<std::string, ThreadId>;
    using ManagerMap = std::map<ManagerKey, std::unique_ptr<ObjectManager>>;

    KIVInstance();
    static std::uint64_t generateInt64ID();
    // Calls the notifiers that waited for a manager, in registration order.
    static void notifyCreateNotifiers();

    std::atomic<std::uint64_t> m_instanceID;
    ManagerMap m_managers;
    std::unordered_map<std::string, std::u16string> m_rememberedLocations;
    // Files managers were moved away from; deleted with the repositories.
    std::vector<std::u16string> m_leftBehindFiles;
    Mutex m_mutex;
    // Written under the mutex; read without it by hasObjMgrBeenCreated.
    std::atomic<bool> m_created{false};
    std::atomic<bool> m_closed{false};
    std::vector<std::int32_t> m_signalListRequests;
    std::vector<std::int32_t> m_dataRequestsFlagged;
    std::vector<std::int32_t> m_dataRequestsPlain;
    std::u16string m_tempFolder;
    std::unique_ptr<CustomnStorageMgr> m_storageMgr;

    static std::atomic<KIVInstance*> s_pInstance;
    static std::vector<std::shared_ptr<CreateNotifier>> s_regNotifiers;
    static std::mutex s_notifierMutex;
    static std::atomic<ThreadId> s_mainThreadID;
    // Number of live TransactionWithHVMGuard objects over all threads; each
    // thread knows its own share, so guards of several threads never clear
    // each other's mark.
    static std::atomic<int> s_transWithHVMCount;
    static std::atomic<ThreadId> s_ThreadIDofTransWithHVM;
    static std::atomic<bool> s_bIsProfilingEnabled;
    static std::atomic<bool> s_bIsProfilingEnabledCache;
    static std::atomic<bool> s_bShutdownInProgress;
};

}  // namespace kiv
