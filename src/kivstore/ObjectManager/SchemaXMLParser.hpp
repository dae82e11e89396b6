#pragma once

#include <memory>
#include <string>

#include <kivexport/Export.hpp>

namespace kiv {

// Reads a repository schema file for its version text: the first package
// name, "_", the metamodel version, then "_" and the version text of each
// included schema file in document order. The text names the persistent
// repository file, so it changes whenever any schema file's version does.
class KIV_EXPORT SchemaXMLParser {
public:
    class Impl;

    // schemaFilePath is local-code-page text.
    explicit SchemaXMLParser(const std::string& schemaFilePath);
    ~SchemaXMLParser();
    SchemaXMLParser(const SchemaXMLParser&) = delete;
    SchemaXMLParser& operator=(const SchemaXMLParser&) = delete;

    // Never throws for a missing or malformed file: the metamodel version
    // then reads "none".
    std::string parse();

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kiv
