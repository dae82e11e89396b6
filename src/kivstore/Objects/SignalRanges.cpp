// The range reads and range cache of kiv::Signal, forwarded to the implementation.

#include <boost/shared_ptr.hpp>

#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplUtils.hpp"

namespace kiv {

SignalDataRange Signal::getDataRange(double t0, double t1) {
    return m_pImpl->getDataRange(t0, t1, SignalImplUtils::ALL_OF_INSTANT);
}

void Signal::dirtyMinMaxForHierarchy() { m_pImpl->dirtyMinMaxForHierarchy(); }

void Signal::cacheMinMaxValuesAtTimeOfNormalization() {
    // Through the virtual range, so a signal class with ranges of its own
    // keeps those.
    m_pImpl->cacheMinMaxValuesAtTimeOfNormalization(getDataRange());
    if (!m_pImpl->isRealPartOfCompositeComplex(true)) return;
    if (const boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel())
        imag->getImpl()->cacheMinMaxValuesAtTimeOfNormalization(imag->getDataRange());
}

}  // namespace kiv
