#include <map>
#include <memory>

#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using namespace datatype_rows;

// The find and the create step are one atomic step only inside the caller's
// transaction; when two rows match, the lower id is used and the other stays.

namespace {

const char* const kBuiltInIdsCache = "datatypes.builtInIds";

// The ids of the shared built-in rows this manager has found or made, each
// with the connection's rollback count at that time: a rollback since may
// have taken the row away, so the entry is then looked up again.
class BuiltInIds : public ConnectionCache {
public:
    struct Entry {
        long id;
        std::uint64_t rollbacks;
    };
    std::map<builtInDTypeId, Entry> entries;
};

BuiltInIds& builtInIdsOf(ObjectManager& om) { return om.connectionCache<BuiltInIds>(kBuiltInIdsCache); }

}  // namespace

void DataTypeUtil::getBuiltInDataTypeHandle(builtInDTypeId id, ObjectManager& om, long& result) {
    BuiltInIds& cache = builtInIdsOf(om);
    const std::uint64_t rollbacks = om.getRepository()->rollbackCount();
    const auto kept = cache.entries.find(id);
    if (kept != cache.entries.end() && kept->second.rollbacks == rollbacks) {
        result = kept->second.id;
        return;
    }
    const std::string typeName = builtInTypeClassification(id);
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::DataType, {equal(strings::Name, std::string()), equal(strings::Classification, typeName)}, rows);
    if (!rows.empty()) {
        result = rows.front().getObjectID();
    } else {
        std::unique_ptr<ObjectRef> row = om.createObject(strings::DataType, false);
        row->setPropertyStdString(strings::Classification, typeName);
        result = row->getObjectID();
    }
    cache.entries[id] = BuiltInIds::Entry{result, om.getRepository()->rollbackCount()};
}

void DataTypeUtil::forgetBuiltInDataTypeHandles(ObjectManager& om) { om.getConnectionCache(kBuiltInIdsCache).reset(); }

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
