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

    // A missing or malformed file gives the metamodel version "none". Raises
    // "orq:schema:*" for what is refused: an include that is absolute or
    // leads out of the installation root, a path that is not a regular file,
    // an external entity, too many entity expansions, or a version text
    // longer than 200 bytes.
    std::string parse();

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kiv
