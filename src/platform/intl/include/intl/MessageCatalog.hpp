#pragma once

#include <functional>
#include <optional>
#include <string>

#include <intl/QvLocale.hpp>
#include <kivexport/Export.hpp>

namespace intl {

// Message texts by catalogue component ("kivstore:kvr", "KIV:kiv", ...) and
// message id ("ParentObject"). Texts come, in this order, from added
// entries, from an installed source function, and from the fallback (the
// library's message catalogue, which the diagnostics layer installs while the
// library loads). A message found nowhere raises
// "intl:MessageNotFound" rather than giving a blank text. Thread-safe.
class KIV_EXPORT MessageCatalog {
public:
    using Source = std::function<std::optional<std::u16string>(
        const std::string& component, const std::string& id, const QvLocale& loc)>;

    static std::u16string get_message(const std::string& component, const std::string& id,
                                      const QvLocale& loc = QvLocale::global());
    static std::u16string get_message(const QvLocale& loc, const std::string& component,
                                      const std::string& id);
    // The same text as UTF-8.
    static std::string get_message_string(const std::string& component, const std::string& id,
                                          const QvLocale& loc = QvLocale::global());
    static bool has_message(const std::string& component, const std::string& id,
                            const QvLocale& loc = QvLocale::global());

    static void add_message(const std::string& component, const std::string& id, std::u16string text);
    static void set_source(Source source);  // an empty function removes it
    static void set_fallback(Source fallback);
    static void clear();  // removes added entries and the source, not the fallback
};

}  // namespace intl
