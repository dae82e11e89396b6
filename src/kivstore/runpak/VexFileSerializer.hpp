#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/SessionFileSerializer.hpp"

struct hxArray_tag;

namespace vexapi {
struct VEXFile;
}

namespace orq {
class ClassHandle;
}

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

    // "header" / "data" followed by this: the id in decimal, its "-" as "_".
    static std::string idText(std::int32_t id);

private:
    struct FileCloser {
        void operator()(vexapi::VEXFile* file) const noexcept;
    };
    class Loader;

    void openForWrite(const std::u16string& path);
    void writeDescriptor();
    std::string getDatabaseID();
    void writeObject(std::int32_t id, const std::string& className);
    void writeObjectFields(std::int32_t id, const std::string& className, hxArray_tag* array, std::size_t index);
    static bool isBlobProperty(const orq::ClassHandle& cls, const std::string& property);
    static bool isUStringProperty(const orq::ClassHandle& cls, const std::string& property);
    static bool isInt64Property(const orq::ClassHandle& cls, const std::string& property);
    void put(const std::string& name, hxArray_tag* array);
    bool belongsToRun(std::int32_t id, const std::string& className, const std::set<std::int32_t>& runs);

    ObjectManager& m_owner;
    std::u16string m_fileName;
    // A handle left by a failed save or load is discarded, never committed.
    std::unique_ptr<vexapi::VEXFile, FileCloser> m_file;
    std::unordered_map<std::int32_t, std::int32_t> m_idMap;
    std::vector<std::int32_t> m_comparisonRuns;
    std::vector<std::int32_t> m_loadedRuns;
};

}  // namespace kiv
