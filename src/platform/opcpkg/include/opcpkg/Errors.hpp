#pragma once

#include <textcatalog/MessageIds.hpp>
#include <textcatalog/MsgArg.hpp>
#include <vector>

// The package layer's failures are standard exceptions
// (pndiag::except::ExceptionWithCauses) carrying one of msgid::opcpkg:
//   opcpkg:package:CannotOpen        (file, reason)  the file cannot be made, opened or read
//   opcpkg:package:InvalidPackage    (file, reason)  the file is no package this layer reads
//   opcpkg:package:InvalidPartName   (name)          not an acceptable part name
//   opcpkg:package:DuplicatePartName (name)          a part of that name (letter case aside) exists
//   opcpkg:package:NoSuchPart        (name)          no part of that name
//   opcpkg:package:InvalidCompression(value)         not a compression type
//   opcpkg:package:WrongMode         (operation)     the package is closed or open in another mode
//   opcpkg:package:CorruptPart       (name, reason)  a part's bytes fail a check while read
//   opcpkg:package:WriteFailed       (file, reason)  writing the package failed
//   opcpkg:package:Cancelled         (file)          cancel stopped the close
//   opcpkg:package:DuplicateRelationshipId (id)      a relationship with that id exists
namespace opcpkg {

[[noreturn]] void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args);

}  // namespace opcpkg
