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

// The holder's chunks around [t0, t1], ascending object id each: those that
// cover t0, those that cover t1 and those strictly inside the window. True,
// with inner left empty, when one chunk alone covers both ends.
KIV_EXPORT bool findWindowChunks(ObjectManager& manager, ObjectRef& holder, double t0, double t1,
                                 boost::ptr_vector<ObjectRef>& atStart, boost::ptr_vector<ObjectRef>& inner,
                                 boost::ptr_vector<ObjectRef>& atEnd);

}  // namespace kiv
