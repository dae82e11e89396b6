// The query log of kiv::KIVInstance: the find-objects statistics of its
// managers as host reports.

#include <hostarray/harray.hpp>
#include <hostarray/hx.hpp>
#include <mutex>

#include "kivstore/ObjectManager/FindObjectsTracer.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kiv {

namespace {

harray::array reportOf(const FindObjectsTracer& tracer) {
    return harray::adopt(buildQueryReport(sortedQueryRecords(tracer)));
}

}  // namespace

hxArray_tag* KIVInstance::getQueryLog() {
    // The instance mutex guards the manager map; the tables have no lock of
    // their own.
    std::lock_guard<Mutex> lock(m_mutex);

    harray::array mainThreadLog;
    const auto main = m_managers.find(ManagerKey(ObjectManager::getSchemaPath(std::string()), currentThreadId()));
    if (main != m_managers.end()) mainThreadLog = reportOf(main->second->getFindObjectsTracer());

    FindObjectsTracer combined;
    for (const auto& entry : m_managers) mergeFindObjectsTracer(combined, entry.second->getFindObjectsTracer());
    harray::array allThreadsLog = reportOf(combined);

    const char* names[] = {"MainThreadLog", "AllThreadsLog"};
    harray::array result = harray::adopt(hxCreateStructMatrix(1, 1, 2, names));
    if (mainThreadLog) {
        hxSetFieldByNumber(result.get(), 0, 0, mainThreadLog.get());
        mainThreadLog.release();
    }
    hxSetFieldByNumber(result.get(), 0, 1, allThreadsLog.get());
    allThreadsLog.release();
    return result.release();
}

}  // namespace kiv
