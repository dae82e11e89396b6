/*
 * Turns a message id and its arguments into English text. The table is copied and sorted by
 * component and id on first use, and each lookup is a binary search in that copy. A found text has
 * its slots filled by substitute, while an unknown id yields a readable placeholder instead of an
 * error. During static initialization the same lookup is registered as the fallback of the intl
 * catalogue.
 */
#include <textcatalog/Catalogue.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "MessageTable.hpp"
#include <intl/MessageCatalog.hpp>
#include <intl/convert.hpp>

namespace textcatalog {

namespace {

bool entryLess(const CatalogueEntry& a, const CatalogueEntry& b) {
    return std::tie(a.component, a.id) < std::tie(b.component, b.id);
}

const std::vector<CatalogueEntry>& sortedTable() {
    // Sorted once here so that the table source can stay grouped by subject.
    static const std::vector<CatalogueEntry> table = [] {
        std::vector<CatalogueEntry> t(detail::kMessageTable, detail::kMessageTable + detail::kMessageTableSize);
        // The stable sort keeps rows with equal keys in table order, so lower_bound in find would
        // return the earlier one.
        std::stable_sort(t.begin(), t.end(), entryLess);
        return t;
    }();
    return table;
}

const CatalogueEntry* find(std::string_view component, std::string_view id) {
    const auto& t = sortedTable();
    // Just component and id take part in entryLess, so the count and text of the key can stay
    // blank.
    const CatalogueEntry key{component, id, 0, {}};
    auto it = std::lower_bound(t.begin(), t.end(), key, entryLess);
    // lower_bound gives the first entry not less than the key, which may be a different message,
    // hence the equality test.
    if (it == t.end() || it->component != component || it->id != id) return nullptr;
    return &*it;
}

// Replaces {n} by argument n in one pass. "{0} ({1})" with A and B gives "A (B)"; with A alone it
// gives "A ({1})", as a slot without an argument stays as written. Inserted text is not scanned
// again, so braces inside an argument are kept literally.
std::u16string substitute(std::string_view templ, const std::vector<MsgArg>& args) {
    const std::u16string t = intl::to_ustring(templ.data(), templ.size());
    std::u16string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == u'{') {
            std::size_t j = i + 1;
            std::size_t slot = 0;
            // At most four digits are read, which bounds slot to 9999; a fifth digit then fails
            // the test for the closing brace and the text stays literal.
            while (j < t.size() && t[j] >= u'0' && t[j] <= u'9' && j - i <= 4) {
                slot = slot * 10 + static_cast<std::size_t>(t[j] - u'0');
                ++j;
            }
            if (j > i + 1 && j < t.size() && t[j] == u'}' && slot < args.size()) {
                out += args[slot].toUString();
                i = j + 1;
                continue;
            }
        }
        out.push_back(t[i]);
        ++i;
    }
    return out;
}

std::u16string unknownText(const BaseMsgID& msg) {
    std::u16string out = u"Message ";
    out += intl::to_ustring(msg.empty() ? std::string("(no id)") : msg.fullID());
    if (!msg.args().empty()) {
        out += u" (";
        for (std::size_t i = 0; i < msg.args().size(); ++i) {
            if (i) out += u", ";
            out += msg.args()[i].toUString();
        }
        out += u")";
    }
    return out;
}

}  // namespace

std::u16string messageUText(const BaseMsgID& msg) {
    const CatalogueEntry* e = find(msg.component(), msg.id());
    if (!e) return unknownText(msg);
    return substitute(e->text, msg.args());
}

std::string messageText(const BaseMsgID& msg) { return intl::to_string(messageUText(msg)); }

bool hasMessage(std::string_view component, std::string_view id) { return find(component, id) != nullptr; }

int messageArgCount(std::string_view component, std::string_view id) {
    const CatalogueEntry* e = find(component, id);
    // -1 marks an unknown id, as 0 is a valid count.
    return e ? e->argCount : -1;
}

const std::vector<CatalogueEntry>& catalogueEntries() { return sortedTable(); }

namespace {

// The library's own English catalogue answers intl's lookups for every locale;
// intl sits below this layer and cannot name it.
struct IntlFallback {
    IntlFallback() {
        intl::MessageCatalog::set_fallback(
            [](const std::string& component, const std::string& id,
               const intl::QvLocale&) -> std::optional<std::u16string> {
                // Without this test an unknown id would return the placeholder text and look like
                // a successful lookup.
                if (!hasMessage(component, id)) return std::nullopt;
                // No arguments are passed, so slots such as {0} remain in the returned text.
                return messageUText(BaseMsgID(component, id));
            });
    }
} const kIntlFallback;

}  // namespace

}  // namespace textcatalog
