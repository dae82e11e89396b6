#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <orq/PropertyHandle.hpp>
#include <orq/detail/Records.hpp>

namespace orq::detail {

struct PropertyRecord {
    std::string name;
    std::string typeName;
    std::string defaultText;
    PropertyType type = PropertyType::Int32;
    bool multi = false;
    const ClassRecord* owner = nullptr;
    const ClassRecord* target = nullptr;  // references
    std::string targetSpec;               // the type text naming the target class
    std::string column;                   // quoted column name
    // A multi-valued reference is the inverse view of this single reference
    // of the target class: its members are the objects whose inverse names
    // the owner.
    const PropertyRecord* inverse = nullptr;
    std::string inverseName;              // the schema's "inverse" attribute, if any
    std::size_t position = 0;             // within its class
    std::size_t globalIndex = 0;          // within the schema
    // Parsed default.
    std::int64_t defInt = 0;
    double defReal = 0;
    std::string defText;
    std::u16string defUText;
};

struct IndexDef {
    std::vector<std::string> names;
    std::vector<const PropertyRecord*> props;
};

struct ClassRecord {
    std::string name;
    const PackageRecord* package = nullptr;
    const SchemaRecord* schema = nullptr;
    RepositoryImpl* repo = nullptr;
    std::vector<PropertyRecord*> props;
    std::unordered_map<std::string, PropertyRecord*> byName;
    // Quoted table name; statements take it through tableOf(), which makes
    // the table on first use.
    std::string quotedTable;
    std::vector<IndexDef> indexes;
    std::size_t globalIndex = 0;
    std::string sourceFile;
};

struct PackageRecord {
    std::string name;
    const SchemaRecord* schema = nullptr;
    std::vector<ClassRecord*> classes;
    std::unordered_map<std::string, ClassRecord*> byName;
};

struct SchemaRecord {
    std::string version;
    std::string file;
    std::deque<PackageRecord> packages;
    std::unordered_map<std::string, PackageRecord*> byName;
    const PackageRecord* first = nullptr;  // first package of the schema file itself
    std::deque<ClassRecord> classes;
    std::deque<PropertyRecord> properties;
    RepositoryImpl* repo = nullptr;
    bool retired = false;  // the connection it was loaded for is closed

    const ClassRecord* findQualified(const std::string& qualified) const;
};

// Reads a schema file and the files it includes (paths relative to root,
// which an include may not leave).
std::unique_ptr<SchemaRecord> loadSchema(const std::string& path, const std::string& root);

// SQL identifier quoting for names already checked to be [A-Za-z0-9_.#+].
std::string quoteIdent(const std::string& name);

}  // namespace orq::detail
