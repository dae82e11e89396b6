/*
 * Gives access to a signal's samples, chunks and point count, and starts the lazy import. Most
 * calls go straight to SignalImpl. The point count is worked out here instead, by following a
 * signal to the one that holds its samples and adding up the chunks there.
 */
#include <memory>
#include <string>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

void Signal::getData(double t0, double t1, DataList& data, TimeList& times, bool neighbours, bool leafOnly,
                     IndexList* epochs, bool wholeElement, IndexList* dims) {
    m_pImpl->getData(t0, t1, data, times, neighbours, leafOnly, epochs, wholeElement, dims);
}

void Signal::getAllData(DataList& data, TimeList& times, bool leafOnly, IndexList* epochs, bool wholeElement) {
    m_pImpl->getAllData(data, times, leafOnly, epochs, wholeElement);
}

// Times come before data here, the reverse of getData() and getAllData().
void Signal::getHierarchicalData(TimeList& times, DataList& data) { m_pImpl->getHierarchicalData(times, data); }

void Signal::getChunksInRange(double t0, double t1, boost::ptr_vector<ObjectRef>& chunks, bool edges) {
    m_pImpl->getChunksInRange(t0, t1, chunks, edges);
}

void Signal::getAllChunks(boost::ptr_vector<ObjectRef>& chunks) { m_pImpl->getAllChunks(chunks); }

// The two trailing flags are both bool, so swapping them still compiles; keep their order the same
// as in SignalImpl.
void Signal::getDataTimeForChunk(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                                 std::vector<std::uint64_t>* epochs, bool leafOnly, std::string& typeText,
                                 bool complexFlag, bool channelFlag) {
    m_pImpl->getDataTimeForChunk(chunk, data, times, epochs, leafOnly, typeText, complexFlag, channelFlag);
}

bool Signal::hasData() const { return m_pImpl->hasData(); }

// A signal that is its own holder adds up its chunks; otherwise the holder is loaded and asked in
// turn. The recursion ends at a signal that names itself, so a chain of holders must lead to one.
std::uint64_t Signal::getNumberOfPoints() {
    const int holder = m_pImpl->getIdOfSignalWhoHasMyData(true);
    if (holder == getID()) {
        boost::ptr_vector<ObjectRef> chunks;
        getAllChunks(chunks);
        std::uint64_t points = 0;
        for (ObjectRef& chunk : chunks) {
            const std::int32_t n = chunk.getPropertyInt32(strings::NumPoints);
            // A negative count would wrap to a huge number in the unsigned sum, so it is skipped:
            // chunks of 100, -1 and 50 points give 150.
            if (n > 0) points += static_cast<std::uint64_t>(n);
        }
        return points;
    }
    // Reached only when the samples are held by another signal. An imaginary part then counts 0 in
    // a run with composite complex support; without a run or that support, it reports the holder's
    // points.
    if (getIsImagPartOfComplex()) {
        const std::unique_ptr<Set> run = getRun();
        if (run && run->getSupportsCompositeComplex()) return 0;
    }
    // A holder id that names no signal holds no points.
    const std::unique_ptr<Signal> holderSignal = getSignalFromID(m_pImpl->manager(), holder);
    return holderSignal ? holderSignal->getNumberOfPoints() : 0;
}

void Signal::doLazyImportIfNeeded() { m_pImpl->doLazyImportIfNeeded(); }

void Signal::doLazyImportForAllSignals(ObjectManager& manager, const std::vector<std::int32_t>& ids) {
    for (const std::int32_t id : ids) {
        boost::shared_ptr<Signal> signal;
        // An id that finds no signal is passed over, and the import goes on with the next one.
        if (lookupSignal(id, signal, manager)) signal->doLazyImportIfNeeded();
    }
}

void Signal::deinterleaveStructuredData(const char* bytes, std::size_t count, std::vector<char>& out) const {
    m_pImpl->deinterleaveStructuredData(bytes, count, out);
}

double Signal::getLatestTimeValue() { return m_pImpl->getLatestTimeValue(); }

std::string Signal::getDataTypeClassification(ObjectRef* dataType) const {
    return m_pImpl->getDataTypeClassification(dataType);
}

// The caller owns the returned properties.
std::unique_ptr<sclDataTypeProp> Signal::getFxpProps() const { return m_pImpl->getFxpProps(); }

std::size_t Signal::getSampleSizeInBytes() const { return m_pImpl->getSampleSizeInBytes(); }

// Works on the given chunk and manager alone and uses no state of a signal.
void Signal::removeChunkWithParts(ObjectRef* chunk, ObjectManager& manager) {
    SignalImpl::removeChunkWithParts(chunk, manager);
}

}  // namespace kiv
