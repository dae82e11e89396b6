#pragma once

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

class ObjectRef;
class ObjRefArrayJSON;

// A JSON object, optionally bound to the repository object it describes: the
// unit of the session file's JSON. Copies are shallow (they share the members
// and the bound object), and a nested object or array is shared with its
// parent, so later changes to it show in the parent's text. Members come out
// in ascending byte order of their keys. Doubles that are not finite are
// written as the strings "$$$INFINITY$$$", "-$$$INFINITY$$$" and "$$$NAN$$$"
// (never as bare text the JSON grammar lacks); 8-bit text that is not UTF-8
// is taken as Latin-1 and written as UTF-8.
class KIV_EXPORT ObjRefJSON {
public:
    class Impl;

    // An empty object bound to the object (not owned; may be null).
    explicit ObjRefJSON(ObjectRef* object);
    // A handle on an existing implementation (readers that wrap nested members).
    explicit ObjRefJSON(std::unique_ptr<Impl> impl);
    ObjRefJSON(const ObjRefJSON& other);
    // Shares the other handle's members and bound object.
    ObjRefJSON& operator=(const ObjRefJSON& other);
    ~ObjRefJSON();

    ObjectRef* getObjRef() const;

    // Each sets the member of the key, replacing an earlier value.
    void addProperty(const std::string& key, const ObjRefJSON& value);
    void addProperty(const std::string& key, const ObjRefArrayJSON& value);
    void addProperty(const std::string& key, const std::int32_t& value);
    void addProperty(const std::string& key, const double& value);
    void addProperty(const std::string& key, const std::int64_t& value);
    void addProperty(const std::string& key, const std::string& value);
    void addProperty(const std::string& key, const std::u16string& value);
    void addProperty(const std::string& key, const std::vector<std::int32_t>& values);
    void addProperty(const std::string& key, const std::vector<double>& values);
    void addProperty(const std::string& key, const std::vector<std::uint64_t>& values);
    void addProperty(const std::string& key, const std::vector<std::string>& values);
    void addProperty(const std::string& key, const std::vector<std::u16string>& values);
    // One inner array per inner vector.
    void addProperty(const std::string& key, const std::vector<std::vector<std::u16string>>& values);
    // One flat array of all inner vectors' elements; their bounds are not kept.
    void addProperty(const std::string& key, const std::vector<std::vector<std::uint64_t>>& values);
    void addProperty(const std::string& key, const std::vector<std::vector<double>>& values);
    // One flat array of the buffers' elements read as the type (native byte
    // order, trailing bytes that fill no element ignored). Pointer, Null and
    // FixedPoint set no member at all unless there are no buffers; ids the
    // table does not know add nothing.
    void addProperty(const std::string& key, const std::vector<std::vector<char>>& buffers, builtInDTypeId type);

    // The bound object's flat form: "id" and every int32, real64, int64,
    // string and ustring property of the class, read with one query. Never
    // InstanceID, names beginning with "FK_", or the excluded names.
    void addBuiltinProperties(const std::string& className, const boost::unordered_set<std::string>& excluded);
    void addBuiltinProperties(const std::string& className);

    // ---- Readers (ObjRefJSONReaders.cpp) ----
    // An absent key and a JSON null read as 0, 0.0, "", an empty vector or a
    // new empty object. Int32, string and object reads take only values held
    // as that type; the real64 read converts.
    std::int32_t getPropertyInt32(const std::string& key) const;
    double getPropertyyReal64(const std::string& key) const;
    std::string getPropertyString(const std::string& key) const;
    // Null elements are skipped.
    std::vector<std::int32_t> getPropertyIntVector(const std::string& key) const;
    std::vector<std::string> getPropertyStringVector(const std::string& key) const;
    // Unbound, sharing the nested object.
    ObjRefJSON getPropertyObject(const std::string& key) const;
    // Keys in ascending byte order.
    std::vector<std::string> getNames() const;
    // Writes the JSON values of the class's plain properties into the bound
    // object (values equal to the defaults of a new object are not written)
    // and maps the member "id" to the bound object's id.
    void loadObjectSettings(const std::string& className, boost::unordered_map<std::int32_t, std::int32_t>& idMap);

    Impl& impl() const;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
