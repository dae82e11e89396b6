#pragma once

// The value kinds of custom metadata entries (MetaData rows), shared by the
// entries of runs and of signals.

#include <string>

#include <orq/Value.hpp>

namespace kiv {

class ObjectRef;

// The value property that holds an entry of the kind; null for the kinds an
// entry refuses.
const std::string* entryValueProperty(int kind);

// The stored kind of the entry, with its value read into value;
// "InvalidEntryType" for a stored kind no entry can have.
int readMetaDataEntry(ObjectRef& entry, orq::Value& value);

}  // namespace kiv
