#include "kivstore/Objects/ChunkLookups.hpp"

#include <vector>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

void getChunkPartObjects(ObjectManager& manager, ObjectRef& chunk, const std::string& className,
                         boost::ptr_vector<ObjectRef>& out) {
    // The manager's query replaces its list, so it gathers into one of its own.
    boost::ptr_vector<ObjectRef> found;
    manager.findObjects(className, {}, found, {ObjectConstraint(strings::Chunk, &chunk)});
    out.transfer(out.end(), found.begin(), found.end(), found);
}

void keepObjectRefsNotMatching(boost::ptr_vector<ObjectRef>& destination, boost::ptr_vector<ObjectRef>& source) {
    // Reserved first, so that no push below throws while a handle is in hand.
    destination.reserve(destination.size() + source.size());
    std::vector<void*>& handles = source.base();
    for (void* p : handles) {
        auto* incoming = static_cast<ObjectRef*>(p);
        if (!destination.empty() && destination.back().getObjRef() == incoming->getObjRef())
            delete incoming;
        else
            destination.push_back(incoming);
    }
    handles.clear();
}

}  // namespace kiv
