/*
 * Reads, finds, writes and deletes the MetaData rows in which an owner object keeps named values
 * of differing kinds. A row stores a kind number in Type and its value in the property that
 * entryValueProperty gives for that kind; reading and writing share this mapping, so a value is
 * read back from the property it was written to. A write first looks for the row by name, owner id
 * and parent type, and creates it when there is none. No state is kept between calls.
 */
#include "kivstore/Objects/MetaDataEntries.hpp"

#include <cstdint>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/variant/get.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

FindConstraint equal(const std::string& property, const orq::ConstValue& value) {
    return FindConstraint(property, value, orq::MatchEqual);
}

}  // namespace

// The cast lets through numbers outside the enumeration, such as one from a stored row; they reach
// the default and give null, so callers test the pointer before using it.
const std::string* entryValueProperty(int kind) {
    switch (static_cast<orq::ValueKind>(kind)) {
        case orq::ValueKind::Int8:
        case orq::ValueKind::Int16:
        case orq::ValueKind::Int32:
        case orq::ValueKind::UInt8:
        case orq::ValueKind::UInt16:
        case orq::ValueKind::UInt32: return &strings::IntValue;
        case orq::ValueKind::Float:
        case orq::ValueKind::Double: return &strings::FloatValue;
        case orq::ValueKind::String: return &strings::StringValue;
        case orq::ValueKind::UString: return &strings::UStringValue;
        case orq::ValueKind::HostArray: return &strings::HxarrayValue;
        case orq::ValueKind::Blob: return &strings::BlobValue;
        default: return nullptr;
    }
}

int readMetaDataEntry(ObjectRef& entry, orq::Value& value) {
    orq::Value stored;
    entry.getProperty(strings::Type, stored);
    // Type has to come back as a 32-bit integer: boost::get throws boost::bad_get for another
    // alternative.
    const std::int32_t kind = boost::get<std::int32_t>(stored);
    const std::string* property = entryValueProperty(kind);
    if (property == nullptr) raiseThroughFailureRoutine(msgid::kvr::InvalidEntryType);
    // Texts of 16-bit characters come back as such, not as the repository's
    // 8-bit reading.
    if (kind == static_cast<int>(orq::ValueKind::UString)) {
        value = entry.getPropertyUString(*property);
    } else {
        entry.getProperty(*property, value);
    }
    return kind;
}

std::unique_ptr<ObjectRef> findMetaDataEntry(ObjectManager& manager, const MetaDataOwner& owner,
                                             const std::string& name) {
    boost::ptr_vector<ObjectRef> entries;
    manager.findObjects(strings::MetaData,
                        {equal(strings::Name, name), equal(strings::FK_ParentID, owner.id),
                         equal(strings::ParentType, owner.parentType)},
                        entries);
    if (entries.empty()) return std::unique_ptr<ObjectRef>();
    // Ownership of the first match moves to the caller; further matches are destroyed with the
    // vector.
    return std::unique_ptr<ObjectRef>(entries.release(entries.begin()).release());
}

void writeMetaDataEntry(ObjectManager& manager, const MetaDataOwner& owner, const std::string& name,
                        const orq::ConstValue& value) {
    const int kind = orq::typeOfValue(value);
    const std::string* property = entryValueProperty(kind);
    if (property == nullptr) raiseThroughFailureRoutine(msgid::kvr::InvalidEntryType);
    std::unique_ptr<ObjectRef> entry = findMetaDataEntry(manager, owner, name);
    if (!entry) {
        entry = manager.createObject(strings::MetaData,
                                     {PropertySpec(strings::Name, &name, PropStdString),
                                      PropertySpec(strings::ParentType, &owner.parentType, PropStdString),
                                      PropertySpec(strings::FK_ParentID, &owner.id, PropInt32)},
                                     true);
    }
    // Type is rewritten for an existing row too, as the new value may be of another kind. A row
    // that held the double 2.5 and now gets a string ends with the String kind and the text in
    // StringValue; 2.5 stays in FloatValue, but readMetaDataEntry goes by Type and passes it over.
    entry->setPropertyInt32(strings::Type, kind);
    if (kind == static_cast<int>(orq::ValueKind::UString)) {
        entry->setPropertyUString(*property, boost::get<std::u16string>(value));
    } else {
        entry->setProperty(*property, value);
    }
}

void appendMetaDataBlob(ObjectRef& entry, std::vector<char>& bytes) {
    std::vector<char> stored;
    entry.getPropertyBlob(strings::BlobValue, stored);
    // Inserting at the end keeps what the caller has already gathered in front of this blob.
    bytes.insert(bytes.end(), stored.begin(), stored.end());
}

void removeAllMetaDataOfOwner(ObjectManager& manager, std::int32_t ownerID) {
    boost::ptr_vector<ObjectRef> entries;
    manager.findObjects(strings::MetaData, {equal(strings::FK_ParentID, ownerID)}, entries);
    // The matches were collected before the first removal, so deleting rows does not disturb the
    // search.
    for (ObjectRef& entry : entries) entry.removeObject();
}

}  // namespace kiv
