#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace textcatalog {

// The English message catalogue.
//
// A catalogue text names its argument slots "{0}", "{1}", ...; each is replaced
// by the argument of that position (8-bit texts are read as UTF-8, numbers are
// written in decimal). A slot without an argument stays as written; braces that
// do not enclose a slot number are kept literally. An id the catalogue does not
// know yields a text that names the full id and lists the arguments, never an
// empty text.

struct CatalogueEntry {
    std::string_view component;
    std::string_view id;
    int argCount;
    std::string_view text;  // UTF-8
};

KIV_EXPORT std::string messageText(const BaseMsgID& msg);       // UTF-8
KIV_EXPORT std::u16string messageUText(const BaseMsgID& msg);   // UTF-16

KIV_EXPORT bool hasMessage(std::string_view component, std::string_view id);
// The number of slots the text of (component, id) uses, or -1 when unknown.
KIV_EXPORT int messageArgCount(std::string_view component, std::string_view id);
// Every entry, sorted by component then id.
KIV_EXPORT const std::vector<CatalogueEntry>& catalogueEntries();

}  // namespace textcatalog
