#pragma once

#include <cstddef>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <map>
#include <memory>
#include <utility>

namespace kiv {

class ObjRefJSON;

// What a save works out once per data type instead of once per signal, for
// the transfers and entries made on the thread while one lives there: made
// inside the save's one transaction, in which no data type changes.
class KIV_EXPORT SaveMemo {
public:
    SaveMemo();
    ~SaveMemo();
    SaveMemo(const SaveMemo&) = delete;
    SaveMemo& operator=(const SaveMemo&) = delete;

    // The one living on the calling thread, or null.
    static SaveMemo* current();

    // Per (data type id, complexity): the sample size and whether a type gave it.
    std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::size_t, bool>> sampleSizes;
    // Per data type id: the entries' "DataType" member when it holds nothing
    // of one signal (null for an id naming no type), and the type's
    // definition id.
    struct DataTypeEntry {
        std::shared_ptr<ObjRefJSON> object;
        std::int32_t definition = 0;
    };
    std::map<std::int32_t, DataTypeEntry> dataTypes;

private:
    SaveMemo* m_previous;
};

}  // namespace kiv
