#pragma once

// The value kinds of custom metadata entries (MetaData rows), shared by the
// entries of runs and of signals.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/Value.hpp>

namespace kiv {

class ObjectManager;
class ObjectRef;

// The value property that holds an entry of the kind; null for the kinds an
// entry refuses.
const std::string* entryValueProperty(int kind);

// The stored kind of the entry, with its value read into value;
// "InvalidEntryType" for a stored kind no entry can have.
int readMetaDataEntry(ObjectRef& entry, orq::Value& value);

// The owner of entries: its class name as ParentType, and its object id.
struct MetaDataOwner {
    const std::string& parentType;
    std::int32_t id;
};

// The owner's oldest entry of the name, or null.
std::unique_ptr<ObjectRef> findMetaDataEntry(ObjectManager& manager, const MetaDataOwner& owner,
                                             const std::string& name);

// Creates the owner's entry when it has none, then writes the kind and the
// value into the property of the kind; the other value properties keep what
// they hold. A refused kind raises "InvalidEntryType" before anything is
// looked up or written.
void writeMetaDataEntry(ObjectManager& manager, const MetaDataOwner& owner, const std::string& name,
                        const orq::ConstValue& value);

// Appends the entry's stored blob to bytes, at its stored size: a blob size
// held by a caller may be stale.
void appendMetaDataBlob(ObjectRef& entry, std::vector<char>& bytes);

// Deletes every entry whose FK_ParentID is the id, whatever its ParentType:
// ids are unique across the classes that own entries. One row at a time,
// each with its object-id directory row; no transaction of its own.
KIV_EXPORT void removeAllMetaDataOfOwner(ObjectManager& manager, std::int32_t ownerID);

}  // namespace kiv
