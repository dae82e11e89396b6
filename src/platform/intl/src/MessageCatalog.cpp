/*
 * Keeps message texts in one process-wide store guarded by a single mutex and answers lookups from
 * it. Both the reading calls and has_message go through lookup(); the former turn a miss into an
 * exception, the latter into false. The setters take the same mutex, so a lookup sees a change
 * either whole or not at all.
 */
#include <intl/MessageCatalog.hpp>

#include <map>
#include <mutex>
#include <utility>

#include <intl/IntlException.hpp>
#include <intl/convert.hpp>

namespace intl {

namespace {

struct Catalog {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::u16string> entries;
    MessageCatalog::Source source;
    MessageCatalog::Source fallback;
};

// Never destroyed: messages are looked up from exit-time destructors too,
// and the fallback is installed by another layer's load-time object.
Catalog& catalog() {
    static Catalog* c = new Catalog;
    return *c;
}

// Copies both functions while the lock is held, so a set_source() or clear() on another thread
// cannot destroy one that is running here. The price is that a lookup already under way may still
// call a source that has just been replaced.
std::optional<std::u16string> lookup(const std::string& component, const std::string& id, const QvLocale& loc) {
    MessageCatalog::Source source;
    MessageCatalog::Source fallback;
    {
        Catalog& c = catalog();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.entries.find({component, id});
        if (it != c.entries.end()) return it->second;
        source = c.source;
        fallback = c.fallback;
    }
    // Called outside the lock: a source may itself ask the catalogue.
    if (source) {
        // Only an absent value passes on to the fallback; an empty text from the source counts as
        // found.
        if (auto text = source(component, id, loc)) return text;
    }
    if (fallback) return fallback(component, id, loc);
    return std::nullopt;
}

}  // namespace

std::u16string MessageCatalog::get_message(const std::string& component, const std::string& id,
                                           const QvLocale& loc) {
    if (auto text = lookup(component, id, loc)) return *text;
    throw IntlException("intl:MessageNotFound", component + ":" + id);
}

std::u16string MessageCatalog::get_message(const QvLocale& loc, const std::string& component,
                                           const std::string& id) {
    return get_message(component, id, loc);
}

std::string MessageCatalog::get_message_string(const std::string& component, const std::string& id,
                                               const QvLocale& loc) {
    return to_string(get_message(component, id, loc));
}

// Runs the source and fallback just as a real lookup does, so it costs as much and repeats their
// side effects.
bool MessageCatalog::has_message(const std::string& component, const std::string& id, const QvLocale& loc) {
    return lookup(component, id, loc).has_value();
}

void MessageCatalog::add_message(const std::string& component, const std::string& id, std::u16string text) {
    Catalog& c = catalog();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Adding the same component and id again replaces the earlier text.
    c.entries[{component, id}] = std::move(text);
}

void MessageCatalog::set_source(Source source) {
    Catalog& c = catalog();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.source = std::move(source);
}

void MessageCatalog::set_fallback(Source fallback) {
    Catalog& c = catalog();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.fallback = std::move(fallback);
}

void MessageCatalog::clear() {
    Catalog& c = catalog();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.entries.clear();
    c.source = nullptr;
}

}  // namespace intl
