#pragma once

#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

// The one set-up of the XML parser library for the platform layers that read
// XML (schema files, package items); nothing outside src/platform includes it.
namespace xmlsax {

// Sets the parser library up once for the process and never tears it down:
// its own counter is not thread-safe, and files are read on any thread.
void initialiseParser();

// No validation, no schema or external DTD loading, no default entity
// resolution, and entity expansion bounded by limit (security holds it and
// must outlive the parse). External entities are refused by the caller's
// entity resolver.
void harden(XERCES_CPP_NAMESPACE::SAX2XMLReader& reader, XERCES_CPP_NAMESPACE::SecurityManager& security,
            XMLSize_t limit);

}  // namespace xmlsax
