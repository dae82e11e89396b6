#pragma once

#include <boost/unordered_set.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class ObjectManager;
class ObjectRef;

// Reads many plain properties of one object with a single query: names are
// entered first (each with 0, 0.0 or "" until readValues), then one fetch
// fills them all.
class KIV_EXPORT BulkPropertyReader {
public:
    BulkPropertyReader(ObjectRef* object, const std::string& className);
    ~BulkPropertyReader();
    BulkPropertyReader(const BulkPropertyReader&) = delete;
    BulkPropertyReader& operator=(const BulkPropertyReader&) = delete;

    // A name already entered keeps its entry.
    void addInt32Property(const std::string& name, ObjectManager& manager);
    void addReal64Property(const std::string& name, ObjectManager& manager);
    void addInt64Property(const std::string& name, ObjectManager& manager);
    void addStringProperty(const std::string& name, ObjectManager& manager);
    void addUStringProperty(const std::string& name, ObjectManager& manager);
    // Every int32, real64, int64, string and ustring property of the class
    // except InstanceID, names beginning with "FK_" and the excluded names.
    void addClassProperties(const boost::unordered_set<std::string>& excluded, ObjectManager& manager);
    // One query; an object that is gone leaves the initial values.
    void readValues(ObjectManager& manager);

    const std::map<std::string, std::int32_t>& int32Values() const;
    const std::map<std::string, double>& real64Values() const;
    const std::map<std::string, std::int64_t>& int64Values() const;
    const std::map<std::string, std::string>& stringValues() const;
    const std::map<std::string, std::u16string>& ustringValues() const;

    // The values of one object's class properties (addClassProperties),
    // each type's by name.
    struct ClassValues {
        std::vector<std::pair<std::string, std::int32_t>> int32Values;
        std::vector<std::pair<std::string, double>> real64Values;
        std::vector<std::pair<std::string, std::int64_t>> int64Values;
        std::vector<std::pair<std::string, std::string>> stringValues;
        std::vector<std::pair<std::string, std::u16string>> ustringValues;
    };
    // What addClassProperties and readValues give, through a query prepared
    // once per connection for the class and the excluded names. The values
    // stay until the next read of that class and exclusion.
    static const ClassValues& readClassProperties(ObjectRef* object, const std::string& className,
                                                  const boost::unordered_set<std::string>& excluded,
                                                  ObjectManager& manager);

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
