#pragma once

// Helpers shared by the source files of the signal implementation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace signaldetail {

// The value read: the stored value must be of the expected kind, otherwise
// boost::bad_get reaches the caller.
template <class T>
T valueRead(ObjectRef& row, const std::string& property) {
    orq::Value value = orq::NoValue();
    row.getProperty(property, value);
    return boost::get<T>(value);
}

// A plain signal around a row, not through the registry of signal classes.
inline boost::shared_ptr<Signal> plainSignal(std::unique_ptr<ObjectRef> row) {
    return boost::shared_ptr<Signal>(new Signal(std::move(row)));
}

// A new handle on the same object, class and manager.
inline std::unique_ptr<ObjectRef> copyHandle(ObjectRef& row) {
    return std::make_unique<ObjectRef>(row.getObjRef(), row.getClassRef(), row.getObjectType(),
                                       *row.getObjectManager());
}

// Appends the Signal rows meeting the conditions, in object-id order. The
// manager's query replaces its list, so it gathers into one of its own.
inline void appendSignalRows(ObjectManager& manager, const std::vector<FindConstraint>& conditions,
                             boost::ptr_vector<ObjectRef>& out) {
    boost::ptr_vector<ObjectRef> found;
    manager.findObjects(strings::Signal, conditions, found);
    out.transfer(out.end(), found.begin(), found.end(), found);
}

// Only the ASCII letters change: stored settings are ASCII keywords.
inline std::string lowerCased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

inline FindConstraint equalInt32(const std::string& property, std::int32_t value) {
    return FindConstraint(property, orq::ConstValue(value), orq::MatchEqual);
}

}  // namespace signaldetail
}  // namespace kiv
