/*
 * Finds the chunks of a signal and the parts of a chunk through the manager's object queries, and
 * merges lists of handles without repeating neighbours. The lists own their handles, so the code
 * moves pointers between them instead of copying. Nothing is cached, and each lookup queries the
 * store again.
 */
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
    // The raw pointers are taken over one by one. With A last in destination, a source of A, B, B,
    // C adds only B and C, since the last handle is read anew for each step.
    std::vector<void*>& handles = source.base();
    for (void* p : handles) {
        auto* incoming = static_cast<ObjectRef*>(p);
        if (!destination.empty() && destination.back().getObjRef() == incoming->getObjRef())
            delete incoming;
        else
            destination.push_back(incoming);
    }
    // Empties the pointer list without deleting: each handle now belongs to destination or is
    // already gone, and source's destructor would otherwise free it again.
    handles.clear();
}

namespace {

FindConstraint timeCondition(const std::string& property, orq::MatchRelation relation, double t) {
    return FindConstraint(property, orq::ConstValue(t), relation);
}

void findChunksOf(ObjectManager& manager, ObjectRef& holder, const std::vector<FindConstraint>& conditions,
                  boost::ptr_vector<ObjectRef>& out) {
    manager.findObjects(strings::Chunk, conditions, out, {ObjectConstraint(strings::Signal, &holder)});
}

}  // namespace

bool findWindowChunks(ObjectManager& manager, ObjectRef& holder, double t0, double t1,
                      boost::ptr_vector<ObjectRef>& atStart, boost::ptr_vector<ObjectRef>& inner,
                      boost::ptr_vector<ObjectRef>& atEnd) {
    // Both bounds are inclusive. For chunks [0,3], [4,6] and [7,9] and the window [2,8], this
    // finds [0,3], the next query [7,9] and the last one [4,6].
    findChunksOf(manager, holder,
                 {timeCondition(strings::StartTime, orq::MatchLessOrEqual, t0),
                  timeCondition(strings::EndTime, orq::MatchGreaterOrEqual, t0)},
                 atStart);
    findChunksOf(manager, holder,
                 {timeCondition(strings::StartTime, orq::MatchLessOrEqual, t1),
                  timeCondition(strings::EndTime, orq::MatchGreaterOrEqual, t1)},
                 atEnd);
    // Cleared before the early return, so that handles the caller left in the list do not pass for
    // a result.
    inner.clear();
    if (atStart.size() == 1 && atEnd.size() == 1 && atStart.front().getObjRef() == atEnd.front().getObjRef())
        return true;
    // The strict bounds keep a chunk that starts or ends exactly on t0 or t1 out of this list, as
    // the inclusive queries above already return it.
    findChunksOf(manager, holder,
                 {timeCondition(strings::StartTime, orq::MatchGreater, t0),
                  timeCondition(strings::EndTime, orq::MatchGreater, t0),
                  timeCondition(strings::StartTime, orq::MatchLess, t1),
                  timeCondition(strings::EndTime, orq::MatchLess, t1)},
                 inner);
    return false;
}

}  // namespace kiv
