// The forwards of a signal's streaming, logging and observer settings.
#include "kivstore/Objects/Signal.hpp"

#include "kivstore/Objects/SignalImpl.hpp"

namespace kiv {

Signal::WriterList Signal::getSharedMemoryWriters() const { return m_pImpl->getSharedMemoryWriters(); }
void Signal::setSharedMemoryWriters(const WriterList& writers) { m_pImpl->setSharedMemoryWriters(writers); }
// All four ids have the same type, so a swapped pair compiles unnoticed. The order is time, data,
// writers, variable dimensions, and getStreamToFileIDs() uses the same one.
void Signal::setStreamToFileIDs(const std::uint64_t& timeID, const std::uint64_t& dataID,
                                const std::uint64_t& writersID, const std::uint64_t& varDimsID) {
    m_pImpl->setStreamToFileIDs(timeID, dataID, writersID, varDimsID);
}
void Signal::getStreamToFileIDs(std::uint64_t& timeID, std::uint64_t& dataID, std::uint64_t& writersID,
                                std::uint64_t& varDimsID) const {
    m_pImpl->getStreamToFileIDs(timeID, dataID, writersID, varDimsID);
}
void Signal::setDisableCompressedTimeForLogToFile(bool disable) {
    m_pImpl->setDisableCompressedTimeForLogToFile(disable);
}
bool Signal::getDisableCompressedTimeForLogToFile() const { return m_pImpl->getDisableCompressedTimeForLogToFile(); }
void Signal::setIsActivelyStreaming(const bool& streaming) { m_pImpl->setIsActivelyStreaming(streaming); }
bool Signal::getIsActivelyStreaming() const { return m_pImpl->getIsActivelyStreaming(); }
// Both results come back through the references, the instance id as 64 bits and the signal id as
// an int.
void Signal::getWorkerSettings(std::int64_t& instanceID, int& workerSignalID) const {
    m_pImpl->getWorkerSettings(instanceID, workerSignalID);
}
// The pointer is passed on unexamined, so a null reaches SignalImpl as null and its meaning is
// decided there.
void Signal::setWorkerSignalID(const int* workerSignalID) { m_pImpl->setWorkerSignalID(workerSignalID); }
bool Signal::getIsActivelyStreamingFromWorker() const { return m_pImpl->getIsActivelyStreamingFromWorker(); }
// As with the worker id, a null pointer is forwarded as it is, whereas the getter returns a plain
// 64-bit value and so has no null to report.
void Signal::setInstrumentedSignalUUID(const std::int64_t* uuid) { m_pImpl->setInstrumentedSignalUUID(uuid); }
std::int64_t Signal::getInstrumentedSignalUUID() const { return m_pImpl->getInstrumentedSignalUUID(); }
Signal::SharedMemoryType Signal::getSharedMemoryType() const { return m_pImpl->getSharedMemoryType(); }
void Signal::setSharedMemoryType(const SharedMemoryType& type) { m_pImpl->setSharedMemoryType(type); }
// Unlike the instrumented signal's UUID above, this one has no setter beside it.
std::int64_t Signal::getObserverUUID() const { return m_pImpl->getObserverUUID(); }

}  // namespace kiv
