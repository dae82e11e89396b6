#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <kivexport/Export.hpp>

#include "kivstore/ObjectManager/SessionFileSerializer.hpp"

namespace kiv {

class ObjectManager;

// Writes a whole repository into one host data file and reads it back. Every
// repository manager owns one from its construction.
class KIV_EXPORT VexFileSerializer : public SessionFileSerializer {
public:
    explicit VexFileSerializer(ObjectManager* owner);
    ~VexFileSerializer() override;
    VexFileSerializer(const VexFileSerializer&) = delete;
    VexFileSerializer& operator=(const VexFileSerializer&) = delete;

    void save(const std::u16string& path, const std::string& trackerName) override;
    void load(const std::u16string& path, const std::string& trackerName) override;

private:
    ObjectManager& m_owner;
    std::u16string m_fileName;
    std::unordered_map<std::int32_t, std::int32_t> m_idMap;
    std::vector<std::int32_t> m_comparisonRuns;
    std::vector<std::int32_t> m_loadedRuns;
};

}  // namespace kiv
