#include "kivstore/ObjectManager/Element.hpp"

#include <memory>
#include <utility>

#include <boost/make_shared.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

Element::~Element() = default;

// An element made while the instance was closed has no row to ask.
std::int32_t Element::getParentSetID() const {
    if (!m_pObject || !m_pObjectManager) raiseThroughFailureRoutine(textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    return m_pObject->getPropertyInt32(strings::FK_SetID);
}

boost::shared_ptr<Set> Element::getParentSet() const {
    const std::int32_t setID = getParentSetID();
    bool found = false;
    std::unique_ptr<ObjectRef> run = m_pObjectManager->findObject(setID, strings::DataSet, found);
    if (!found || !run) return boost::shared_ptr<Set>();
    return boost::make_shared<Set>(std::move(run));
}

}  // namespace kiv
