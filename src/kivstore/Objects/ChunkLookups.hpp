#pragma once

#include <string>

#include <boost/ptr_container/ptr_vector.hpp>
#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;
class ObjectRef;

// Appends the objects of the class (TimeChunk, DataChunk) whose Chunk
// reference names the chunk, in store order.
KIV_EXPORT void getChunkPartObjects(ObjectManager& manager, ObjectRef& chunk, const std::string& className,
                                    boost::ptr_vector<ObjectRef>& out);

// Moves the source's handles, front first, to the end of destination,
// dropping each one that names the same object as destination's last
// handle; source ends empty.
KIV_EXPORT void keepObjectRefsNotMatching(boost::ptr_vector<ObjectRef>& destination,
                                          boost::ptr_vector<ObjectRef>& source);

}  // namespace kiv
