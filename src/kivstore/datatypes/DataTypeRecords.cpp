#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using namespace datatype_rows;

// The find and the create step are one atomic step only inside the caller's
// transaction; when two rows match, the lower id is used and the other stays.

void DataTypeUtil::getBuiltInDataTypeHandle(builtInDTypeId id, ObjectManager& om, long& result) {
    const std::string typeName = builtInTypeClassification(id);
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::DataType, {equal(strings::Name, std::string()), equal(strings::Classification, typeName)}, rows);
    if (!rows.empty()) {
        result = rows.front().getObjectID();
        return;
    }
    std::unique_ptr<ObjectRef> row = om.createObject(strings::DataType, false);
    row->setPropertyStdString(strings::Classification, typeName);
    result = row->getObjectID();
}

void DataTypeUtil::createAliasedDataType(const std::string& alias, builtInDTypeId id, ObjectManager& om,
                                         long& result) {
    const std::string typeName = builtInTypeClassification(id);
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::DataType, {equal(strings::Name, alias), equal(strings::Classification, typeName)}, rows);
    if (!rows.empty()) {
        result = rows.front().getObjectID();
        return;
    }
    std::unique_ptr<ObjectRef> row = om.createObject(strings::DataType, false);
    row->setPropertyStdString(strings::Name, alias);
    row->setPropertyStdString(strings::Classification, typeName);
    result = row->getObjectID();
}

}  // namespace kiv
