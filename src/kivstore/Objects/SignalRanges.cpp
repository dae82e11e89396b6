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
    m_pImpl->cacheMinMaxValuesAtTimeOfNormalization();
    if (!m_pImpl->isRealPartOfCompositeComplex(true)) return;
    if (const boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel())
        imag->getImpl()->cacheMinMaxValuesAtTimeOfNormalization();
}

}  // namespace kiv
