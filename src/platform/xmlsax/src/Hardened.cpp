/*
 * Starts Xerces-C++ once per process and switches a SAX2 reader to plain well-formedness parsing.
 */
#include "xmlsax/Hardened.hpp"

#include <mutex>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace xmlsax {

namespace xc = XERCES_CPP_NAMESPACE;

void initialiseParser() {
    static std::once_flag once;
    // Callers arriving during the first call wait until it has finished. If Initialize throws, the
    // flag stays unset and the next call tries again.
    std::call_once(once, [] { xc::XMLPlatformUtils::Initialize(); });
}

void harden(xc::SAX2XMLReader& reader, xc::SecurityManager& security, XMLSize_t limit) {
    security.setEntityExpansionLimit(limit);
    reader.setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
    reader.setFeature(xc::XMLUni::fgXercesSchema, false);
    reader.setFeature(xc::XMLUni::fgXercesLoadSchema, false);
    reader.setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
    reader.setFeature(xc::XMLUni::fgXercesSkipDTDValidation, true);
    reader.setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setProperty(xc::XMLUni::fgXercesSecurityManager, &security);
}

}  // namespace xmlsax
