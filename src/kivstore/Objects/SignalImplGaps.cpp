// Small rules around a signal's samples: its gap list, whether its times
// repeat, whether readers carry its last value to the end of the run, and
// leaving the evenly spaced time form.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalDataRangeIterator.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

void Signal::addGaps(const std::vector<double>& gaps) { m_pImpl->addGaps(gaps); }

void Signal::getGaps(std::vector<double>& gaps) const { m_pImpl->getGaps(gaps); }

bool Signal::requiresAddingEndTime() const { return m_pImpl->requiresAddingEndTime(); }

void Signal::disableCompressedTime() { m_pImpl->disableCompressedTime(); }

void Signal::SignalImpl::getGaps(std::vector<double>& gaps) const {
    gaps.clear();
    const int holder = getIdOfSignalWhoHasMyData(true);
    if (holder != getID()) {
        const std::unique_ptr<Signal> holderSignal = Signal::getSignalFromID(manager(), holder);
        if (holderSignal) holderSignal->getGaps(gaps);
        return;
    }
    std::vector<char> bytes;
    row().getPropertyBlob(strings::Gaps, bytes);
    gaps.resize(bytes.size() / sizeof(double));
    if (!gaps.empty()) std::memcpy(gaps.data(), bytes.data(), gaps.size() * sizeof(double));
}

void Signal::SignalImpl::addGaps(const std::vector<double>& gaps) {
    // A leaf in a holder starts its own list from the holder's.
    std::vector<double> all;
    getGaps(all);
    all.insert(all.end(), gaps.begin(), gaps.end());
    setGaps(all);
}

bool Signal::SignalImpl::requiresAddingEndTime() const {
    if (getIsActivelyStreaming() || !getSignalSupportsThinning()) return false;
    // Without a SignalSource row there is no model (getModel would raise).
    std::unique_ptr<ObjectRef> lookedUp;
    ObjectRef* source = sourceRow(lookedUp);
    if (source == nullptr || source->getPropertyUString(strings::Model).empty()) return false;
    return getPlotAsInterpMethod() == strings::ZOH && !getIsActivelyStreamingFromWorker();
}

void Signal::SignalImpl::disableCompressedTime() {
    boost::ptr_vector<ObjectRef> targets;
    bool found = false;
    const boost::shared_ptr<Signal> parent = getParent(found);
    if (parent && parent->getComplexity() == COMPLEX_SIGNAL) {
        // The parts of one complex signal share one time form.
        parent->getImpl()->getChildren(targets);
    } else {
        targets.push_back(signaldetail::copyHandle(row()).release());
    }
    for (ObjectRef& target : targets) {
        target.setPropertyReal64(strings::CompressedTimeStart, 0.0);
        target.setPropertyReal64(strings::CompressedTimeInc, 0.0);
    }
}

void Signal::SignalImpl::getHolderChunks(boost::ptr_vector<ObjectRef>& chunks) const {
    const int holder = getIdOfSignalWhoHasMyData(true);
    const std::unique_ptr<ObjectRef> holderRow =
        holder == getID() ? signaldetail::copyHandle(row()) : manager().findObject(holder, strings::Signal);
    if (!holderRow) return;
    boost::ptr_vector<ObjectRef> found;
    manager().findObjects(strings::Chunk, {}, found, {ObjectConstraint(strings::Signal, holderRow.get())},
                          strings::ChunkNum);
    chunks.transfer(chunks.end(), found.begin(), found.end(), found);
}

void Signal::SignalImpl::calculateHasDuplicateTimes() const {
    // The walk needs a Signal: a second handle on this row, not a second
    // opening of it. Equal times across a chunk boundary do not count.
    Signal walked(signaldetail::copyHandle(row()));
    Signal::DataRangeIterator chunks(walked, false, false, false);
    std::vector<char> values;
    std::vector<double> times;
    bool more = true;
    bool found = false;
    while (!found) {
        chunks.getNext(values, times, more);
        if (!more) break;
        walked.getImpl()->calculateHasDuplicateTimes(times.data(), times.size(), false, &found);
    }
    row().setPropertyInt32(strings::HasDuplicateTimes, found ? 1 : 0);
}

}  // namespace kiv
