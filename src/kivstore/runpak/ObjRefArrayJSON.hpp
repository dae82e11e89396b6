#pragma once

#include <Poco/JSON/Object.h>

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <iosfwd>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

class ObjRefJSON;

// A JSON array of objects: the runs table, a run's signals, nested lists of a
// signal entry. Copies share the array; added objects are shared, not copied.
class KIV_EXPORT ObjRefArrayJSON {
public:
    class Impl;

    ObjRefArrayJSON();
    explicit ObjRefArrayJSON(std::unique_ptr<Impl> impl);
    ObjRefArrayJSON(const ObjRefArrayJSON& other);
    ObjRefArrayJSON& operator=(const ObjRefArrayJSON& other);
    ~ObjRefArrayJSON();

    void add(const ObjRefJSON& object);
    std::uint64_t size() const;
    void clear();
    // Compact text: no indentation, no line breaks.
    void getString(std::ostream& out) const;
    // Parses one JSON text whose top value is an array and makes it this
    // handle's array; on any failure the handle keeps its array. Handles that
    // shared the old array keep it.
    void load(std::istream& in);

    // ---- Readers (ObjRefJSONReaders.cpp) ----
    // Each reads a member of element i. An element that is not an object
    // (or lies past the end) fails with Poco::NullPointerException, except in
    // getPropertyObject and getPropertyObjectArray, which then give an empty
    // result. An absent key and a JSON null read as 0, 0.0, "" or empty.
    // Vector readers convert each element; a null element fails.
    Poco::JSON::Object::Ptr getJSONObject(std::uint64_t index) const;
    // True when the element has the key with a value that is not null.
    bool isProperty(std::uint64_t index, const std::string& key) const;
    std::int32_t getPropertyInt32(std::uint64_t index, const std::string& key) const;
    double getPropertyReal64(std::uint64_t index, const std::string& key) const;
    std::string getPropertyString(std::uint64_t index, const std::string& key) const;
    std::u16string getPropertyUString(std::uint64_t index, const std::string& key) const;
    std::vector<std::int32_t> getPropertyIntVector(std::uint64_t index, const std::string& key) const;
    std::vector<std::uint64_t> getPropertySizeVector(std::uint64_t index, const std::string& key) const;
    std::vector<double> getPropertyDoubleVector(std::uint64_t index, const std::string& key) const;
    std::vector<std::string> getPropertyStringList(std::uint64_t index, const std::string& key) const;
    std::vector<std::u16string> getPropertyUStringList(std::uint64_t index, const std::string& key) const;
    std::vector<std::vector<std::u16string>> getPropertyUStringListVector(std::uint64_t index,
                                                                          const std::string& key) const;
    // An absent or empty array leaves out as it was; otherwise out becomes one
    // inner vector (or buffer) holding every element, as the writers flatten
    // them. A type without element values leaves the one buffer's bytes alone.
    void getProperty(std::uint64_t index, const std::string& key, std::vector<std::vector<std::uint64_t>>& out) const;
    void getProperty(std::uint64_t index, const std::string& key, std::vector<std::vector<double>>& out) const;
    void getProperty(std::uint64_t index, const std::string& key, std::vector<std::vector<char>>& out,
                     builtInDTypeId type) const;
    ObjRefJSON getPropertyObject(std::uint64_t index, const std::string& key) const;
    ObjRefArrayJSON getPropertyObjectArray(std::uint64_t index, const std::string& key) const;
    // The target's JSON object becomes element i (or the object under the key
    // of element i), which then loads into the target's bound object.
    void loadObjectSettings(ObjRefJSON& target, std::uint64_t index, const std::string& className,
                            boost::unordered_map<std::int32_t, std::int32_t>& idMap) const;
    void loadSubObjectSettings(ObjRefJSON& target, std::uint64_t index, const std::string& key,
                               const std::string& className,
                               boost::unordered_map<std::int32_t, std::int32_t>& idMap) const;

    Impl& impl() const;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
