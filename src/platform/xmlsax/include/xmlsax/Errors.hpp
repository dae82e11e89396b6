#pragma once

#include <string>
#include <vector>

#include <textcatalog/MsgArg.hpp>

// Schema files are the only XML the library reads, so the reader's refusals
// carry the schema component:
//   orq:schema:SchemaNotFound     (path)          the file cannot be read
//   orq:schema:InvalidSchema      (path, reason)  the file is not well-formed XML
//   orq:schema:NotRegularFile     (path)          the path names a folder, pipe, device or link
//   orq:schema:ExternalEntity     (path, entity)  the document names an external entity
//   orq:schema:EntityLimit        (path, limit)   the document expands more entities than allowed
//   orq:schema:IncludeOutsideRoot (include, root) an include is absolute or leads out of the root
namespace xmlsax {

inline constexpr const char* SchemaComponent = "orq:schema";

// Throws a pndiag::except::ExceptionWithCauses for ("orq:schema", id).
[[noreturn]] void raiseSchema(const char* id, std::vector<textcatalog::MsgArg> args);

}  // namespace xmlsax
