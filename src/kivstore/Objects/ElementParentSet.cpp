// Element::getParentSet is defined beside the run class it makes: the
// gateway, where Element lives, names no run class.

#include <memory>
#include <utility>

#include <boost/make_shared.hpp>

#include "kivstore/ObjectManager/Element.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

boost::shared_ptr<Set> Element::getParentSet() const {
    const std::int32_t setID = getParentSetID();
    bool found = false;
    std::unique_ptr<ObjectRef> run = m_pObjectManager->findObject(setID, strings::DataSet, found);
    if (!found || !run) return boost::shared_ptr<Set>();
    return boost::make_shared<Set>(std::move(run));
}

}  // namespace kiv
