#pragma once

#include <textcatalog/MessageIds.hpp>

// Message ids raised by the store (component "orq:store" for objects and
// queries, "orq:schema" for schema files), each thrown as a
// pndiag::except::ExceptionWithCauses:
//   orq:store:EmptyHandle    (operation)          an empty class or property handle was used
//   orq:store:WrongClass     (property, class)    a property used with an object or slot of another class
//   orq:store:TypeMismatch   (property, type)     a value kind the property cannot hold or give
//   orq:store:NoSuchObject   (class, id)          a write to an object that does not exist
//   orq:store:BlobRange      (property, offset, length, size)
//                                                 an in-place blob write reaching beyond the stored bytes
//   orq:store:NotOpen        ()                   the repository is not open
//   orq:store:ConflictingTable (table, reason)    a table of the file has the class's name but not its
//                                                 "#id" key or a property's column type
//   orq:store:InvalidQuery   (reason)             a query that cannot be built (slot without class, bad join, relation)
//   orq:store:Transaction    (reason)             commit or rollback without an open transaction
//   orq:store:IdsExhausted   ()                   no 32-bit object id left
//   orq:store:Unsupported    (operation)          an operation this store does not offer
//   orq:schema:SchemaNotFound (path)              the schema file cannot be read
//   orq:schema:InvalidSchema  (path, reason)      the schema file is malformed or names unknown things
//   orq:schema:MissingInverse (path, reason)      a multi-valued reference whose member class has no
//                                                 single reference back to the owner's class
namespace orq::errors {
inline constexpr const char* StoreComponent = msgid::orqstore::component;
inline constexpr const char* SchemaComponent = msgid::orqschema::component;
}  // namespace orq::errors
