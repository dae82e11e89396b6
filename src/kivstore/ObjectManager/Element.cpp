#include "kivstore/ObjectManager/Element.hpp"

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

Element::~Element() = default;

// An element made while the instance was closed has no row to ask.
std::int32_t Element::getParentSetID() const {
    if (!m_pObject || !m_pObjectManager) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return m_pObject->getPropertyInt32(strings::FK_SetID);
}

}  // namespace kiv
