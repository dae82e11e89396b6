#include "kivstore/Objects/MetaDataEntries.hpp"

#include <cstdint>

#include <boost/variant/get.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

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

}  // namespace kiv
