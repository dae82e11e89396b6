/*
 * Reads a signal's source type from its row; the stored number is cast directly, so it must match
 * the enum's values.
 */
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

Signal::SourceType Signal::getSourceType() const { return m_pImpl->getSourceType(); }

Signal::SourceType Signal::SignalImpl::getSourceType() const {
    return static_cast<SourceType>(row().getPropertyInt32(strings::SourceType));
}

}  // namespace kiv
