/*
 * Turns an XML schema file and the files it includes into one linked SchemaRecord, in two passes.
 * The parse pass runs one Handler per file, each adding packages, classes and properties to the
 * record that the shared Loader holds. References and index columns are kept as text there, so a
 * class may be named before it is declared. The finish pass then resolves that text to pointers,
 * refuses names that clash in SQL and pairs collections with their back references. Schema errors
 * travel as SchemaFault up to loadSchema, which reports them through raise.
 */
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include <rowvault/Utf.hpp>
#include <xmlsax/Reader.hpp>

#include "Errors.hpp"
#include "Schema.hpp"

namespace orq::detail {

namespace fs = std::filesystem;

// The whole text becomes one identifier: Pkg.Cls gives "Pkg.Cls", a table name containing a dot,
// not a table Cls inside a database Pkg. Nothing is escaped, so a name holding a double quote
// would break the SQL.
std::string quoteIdent(const std::string& name) { return "\"" + name + "\""; }

// Splits at the first dot and returns null when either half is unknown. For a.b.c it looks for
// class b.c in package a, which cannot match because class names hold no dots. Matching is
// case-sensitive.
const ClassRecord* SchemaRecord::findQualified(const std::string& qualified) const {
    auto dot = qualified.find('.');
    if (dot == std::string::npos) return nullptr;
    auto p = byName.find(qualified.substr(0, dot));
    if (p == byName.end()) return nullptr;
    auto c = p->second->byName.find(qualified.substr(dot + 1));
    return c == p->second->byName.end() ? nullptr : c->second;
}

namespace {

// A null pointer gives an empty string, so callers of Handler::attr see a missing attribute and an
// empty one alike.
std::string utf8(const char16_t* s) {
    if (!s) return std::string();
    return rowvault::utf::toUtf8(s, std::char_traits<char16_t>::length(s));
}

// Names and the version text are bounded alike, so that every SQL name and
// every file name made of them stays short.
constexpr std::size_t kMaxNameLength = 200;

// Names become SQL identifiers; restricting them keeps every identifier safe
// to quote without escaping.
bool validName(const std::string& n) {
    // The length is counted in UTF-8 bytes, not characters.
    if (n.empty() || n.size() > kMaxNameLength) return false;
    // The cast matters: the cctype functions are undefined for negative values, which bytes above
    // 127 become where char is signed.
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    for (char c : n) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Carries a schema error to loadSchema. The type is local to this source file, so code outside
// could not catch it by name; it has to be converted before it leaves.
struct SchemaFault {
    textcatalog::MessageKey id;
    std::string path;
    std::string reason;
};

class Loader;

// Holds the parse position within one file. The current package and class start out null for each
// file, so an included file must open its own Package even when the include stands inside one, and
// the including file's position is untouched when the include returns.
class Handler : public xmlsax::Handler {
public:
    Handler(Loader& loader, std::string file, bool topLevel)
        : loader_(loader), file_(std::move(file)), top_(topLevel) {}

    void startElement(const xmlsax::Element& element) override;
    void endElement(std::u16string_view name) override;

    // Reports the line of the element that started last, because line_ is updated in startElement
    // alone.
    [[noreturn]] void bad(const std::string& why) const {
        throw SchemaFault{msgid::orqschema::InvalidSchema, file_, file_ + ":" + std::to_string(line_) + ": " + why};
    }

private:
    std::string attr(const xmlsax::Element& e, const char16_t* name) const { return utf8(e.attribute(name)); }
    void readDefault(PropertyRecord& p);

    Loader& loader_;
    std::string file_;
    bool top_;
    std::size_t line_ = 0;
    PackageRecord* package_ = nullptr;
    ClassRecord* class_ = nullptr;
};

// Shared by all Handlers of one load: it owns the set of files already read and refers to the
// record being filled, which must outlive it.
class Loader {
public:
    Loader(SchemaRecord& s, std::string root) : s_(s), root_(std::move(root)) {}

    // The schema file itself, named by the program, may lie anywhere.
    void parseTop(const std::string& path) {
        // The resolved path serves as the key for spotting repeats, while the path as given is
        // opened and shown in messages. If resolving fails, the given path is the key as well.
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(fs::path(path), ec);
        parseFile(ec ? path : canon.string(), path, true);
    }

    // An included file lies under the root; the resolved path has no links
    // left, so a link put in its place afterwards is refused too.
    void include(const std::string& rel) {
        const std::string path = xmlsax::resolveInclude(root_, rel);
        parseFile(path, path, false);
    }

    // Returns the existing package when the name is known, so several Package elements, also in
    // different files, add to the same one. Records live in a deque, whose emplace_back leaves
    // earlier elements in place; the raw pointers kept here and in the maps depend on that.
    PackageRecord* package(const std::string& name, bool topLevel) {
        auto it = s_.byName.find(name);
        if (it != s_.byName.end()) return it->second;
        s_.packages.emplace_back();
        PackageRecord* p = &s_.packages.back();
        p->name = name;
        p->schema = &s_;
        s_.byName[name] = p;
        if (topLevel && !s_.first) s_.first = p;
        return p;
    }

    SchemaRecord& schema() { return s_; }

private:
    void parseFile(const std::string& key, const std::string& path, bool topLevel) {
        // A file included again (directly, through a cycle or a second
        // route) is read once.
        if (!seen_.insert(key).second) return;
        // The key is recorded before parsing starts; recorded afterwards, a file that includes
        // itself would recurse without end.
        Handler h(*this, path, topLevel);
        xmlsax::parseFile(path, h, topLevel);
    }

    SchemaRecord& s_;
    std::string root_;
    std::set<std::string> seen_;
};

// Any text that is not a built-in type counts as a reference to a class. A misspelling such as
// int23 therefore passes here and is refused in finish as an unknown type.
PropertyType primitiveType(const std::string& t, bool& primitive) {
    primitive = true;
    if (t == "int32") return PropertyType::Int32;
    if (t == "int64") return PropertyType::Int64;
    if (t == "real64") return PropertyType::Real64;
    if (t == "string") return PropertyType::String;
    if (t == "ustring") return PropertyType::UString;
    if (t == "uint8") return PropertyType::UInt8;
    if (t == "uint32") return PropertyType::UInt32;
    if (t == "uint64") return PropertyType::UInt64;
    if (t == "blob") return PropertyType::Blob;
    if (t == "hxarray") return PropertyType::HostArray;
    primitive = false;
    return PropertyType::Reference;
}

// Elements with other names are skipped without an error. Checks that need the whole schema, such
// as whether a target class exists, wait for finish.
void Handler::startElement(const xmlsax::Element& attrs) {
    const std::u16string_view el = attrs.name();
    line_ = attrs.line();
    SchemaRecord& s = loader_.schema();
    if (el == u"Metamodel") {
        // Included files do not affect the schema's version, whatever their Metamodel element
        // says.
        if (top_) {
            s.version = attr(attrs, u"metamodelVersion");
            if (s.version.size() > kMaxNameLength) {
                raise(msgid::orqschema::VersionTooLong, {file_, kMaxNameLength},
                      file_ + ": the version text is longer than " + std::to_string(kMaxNameLength));
            }
        }
    } else if (el == u"Package") {
        std::string name = attr(attrs, u"name");
        if (!validName(name)) bad("invalid package name \"" + name + "\"");
        package_ = loader_.package(name, top_);
    } else if (el == u"Class") {
        if (!package_) bad("Class outside a Package");
        std::string name = attr(attrs, u"name");
        if (!validName(name)) bad("invalid class name \"" + name + "\"");
        // Finds exact duplicates across all parts of the package; names differing only in case are
        // caught in finish.
        if (package_->byName.count(name)) bad("class " + name + " defined twice");
        s.classes.emplace_back();
        class_ = &s.classes.back();
        class_->name = name;
        class_->package = package_;
        class_->schema = &s;
        // Indexes run from 0 in order of declaration over all files, so the first class gets 0.
        // RepositoryImpl indexes its per-class vectors with this number, so it must stay dense and
        // unique.
        class_->globalIndex = s.classes.size() - 1;
        class_->sourceFile = file_;
        package_->classes.push_back(class_);
        package_->byName[name] = class_;
    } else if (el == u"Property") {
        if (!class_) bad("Property outside a Class");
        std::string name = attr(attrs, u"name");
        if (!validName(name)) bad("invalid property name \"" + name + "\"");
        if (class_->byName.count(name)) bad("property " + name + " defined twice");
        std::string type = attr(attrs, u"type");
        if (type.empty()) bad("property " + name + " has no type");
        s.properties.emplace_back();
        PropertyRecord* p = &s.properties.back();
        p->name = name;
        p->owner = class_;
        // Taken before the property is appended below, so the first property of a class has
        // position 0.
        p->position = class_->props.size();
        p->globalIndex = s.properties.size() - 1;
        bool primitive = false;
        p->type = primitiveType(type, primitive);
        p->typeName = type;
        if (!primitive) p->targetSpec = type;
        std::string mult = attr(attrs, u"multiplicity");
        // An absent multiplicity means the same as "one".
        if (mult == "many") {
            if (primitive) bad("property " + name + ": only references can be multi-valued");
            p->multi = true;
        } else if (!mult.empty() && mult != "one") {
            bad("property " + name + ": unknown multiplicity \"" + mult + "\"");
        }
        p->inverseName = attr(attrs, u"inverse");
        if (!p->inverseName.empty()) {
            if (!p->multi) bad("property " + name + ": only multi-valued references take an inverse");
            if (!validName(p->inverseName))
                bad("property " + name + ": invalid inverse name \"" + p->inverseName + "\"");
        }
        p->defaultText = attr(attrs, u"default");
        // Must come after the type is set, since the type decides how the text is parsed.
        readDefault(*p);
        class_->props.push_back(p);
        class_->byName[name] = p;
    } else if (el == u"Index") {
        if (!class_) bad("Index outside a Class");
        std::string spec = attr(attrs, u"properties");
        IndexDef idx;
        std::string cur;
        // The added space ends the last name. With "a, b" the comma stores a, the space after it
        // finds nothing collected, and the added space stores b. The names are looked up in
        // finish, so an index may precede its properties.
        for (char c : spec + " ") {
            if (c == ' ' || c == '\t' || c == ',') {
                if (!cur.empty()) idx.names.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        if (idx.names.empty()) bad("Index without properties");
        class_->indexes.push_back(std::move(idx));
    } else if (el == u"file") {
        std::string path = attr(attrs, u"path");
        // The included file is parsed to its end before the next element of this one, so its
        // classes take their indexes first. An empty path is ignored.
        if (!path.empty()) loader_.include(path);
    }
}

// Clearing the pointers is what makes a Property or Class placed after the closing tag fail the
// checks in startElement.
void Handler::endElement(std::u16string_view el) {
    if (el == u"Class") class_ = nullptr;
    if (el == u"Package") package_ = nullptr;
}

// The value range of each integer type; a reference holds a 32-bit id.
struct IntegerRange {
    std::int64_t low;
    std::int64_t high;
};

IntegerRange rangeOf(PropertyType t) {
    using L32 = std::numeric_limits<std::int32_t>;
    switch (t) {
    case PropertyType::Int32:
    case PropertyType::Reference: return {L32::min(), L32::max()};
    case PropertyType::UInt8: return {0, std::numeric_limits<std::uint8_t>::max()};
    case PropertyType::UInt32: return {0, std::numeric_limits<std::uint32_t>::max()};
    // Serves Int64; UInt64 defaults do not come through here, as their upper half does not fit the
    // signed bounds.
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

// Parses the default text; one the property's type cannot hold is refused,
// as the column would otherwise start with a value no read gives back.
void Handler::readDefault(PropertyRecord& p) {
    const std::string& d = p.defaultText;
    const std::string& name = p.name;
    // Without a default the parsed fields keep their initial zero or empty values.
    if (d.empty()) return;
    switch (p.type) {
    case PropertyType::Int32:
    case PropertyType::Int64:
    case PropertyType::UInt8:
    case PropertyType::UInt32:
    case PropertyType::Reference: {
        auto r = std::from_chars(d.data(), d.data() + d.size(), p.defInt);
        // from_chars consumes all the digits even when the value overflows. Twenty nines reach the
        // end of the text and count as out of range; the same digits followed by x stop short and
        // fall to the next check as not an integer.
        if (r.ec == std::errc::result_out_of_range && r.ptr == d.data() + d.size())
            bad("property " + name + ": default \"" + d + "\" is out of range for " + p.typeName);
        if (r.ec != std::errc() || r.ptr != d.data() + d.size())
            bad("property " + name + ": default \"" + d + "\" is not an integer");
        const IntegerRange range = rangeOf(p.type);
        // The text was parsed as 64 bits, so narrower types need their own check: 300 parses but
        // exceeds the 255 of uint8, and -1 lies below its low bound.
        if (p.defInt < range.low || p.defInt > range.high)
            bad("property " + name + ": default \"" + d + "\" is out of range for " + p.typeName);
        break;
    }
    case PropertyType::UInt64: {
        std::uint64_t u = 0;
        auto r = std::from_chars(d.data(), d.data() + d.size(), u);
        if (r.ec != std::errc() || r.ptr != d.data() + d.size())
            bad("property " + name + ": default \"" + d + "\" is not an unsigned 64-bit integer");
        // Keeps the bit pattern in the signed field: 18446744073709551615 is stored as -1, and a
        // reader must cast back to unsigned.
        p.defInt = static_cast<std::int64_t>(u);
        break;
    }
    case PropertyType::Real64: {
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // could otherwise be taken for this call's.
        errno = 0;
        p.defReal = std::strtod(d.c_str(), &end);
        if (end != d.c_str() + d.size()) bad("property " + name + ": default \"" + d + "\" is not a number");
        // Only overflow is refused: 1e999 becomes infinite, while a value too small to represent,
        // such as 1e-999, is accepted as zero or nearly so.
        if (errno == ERANGE && std::isinf(p.defReal))
            bad("property " + name + ": default \"" + d + "\" is out of range for real64");
        break;
    }
    case PropertyType::String:
        p.defText = d;
        break;
    case PropertyType::UString:
        p.defUText = rowvault::utf::toUtf16(d);
        break;
    case PropertyType::Blob:
    case PropertyType::HostArray:
        bad("property " + name + ": blobs take no default");
    }
}

// The back reference a collection is the view of: the member class's single
// reference to the owner's class, named by "inverse" or after the owner's
// class.
const PropertyRecord& findInverse(const ClassRecord& owner, const PropertyRecord& p) {
    const ClassRecord& member = *p.target;
    const std::string& name = p.inverseName.empty() ? owner.name : p.inverseName;
    std::string why;
    auto it = member.byName.find(name);
    if (it == member.byName.end()) {
        why = member.name + " has no property " + name;
    } else if (it->second->type != PropertyType::Reference || it->second->multi) {
        // Comparing pointers is enough because a class has one record per schema.
        why = member.name + "." + name + " is not a single object reference";
    } else if (it->second->target != &owner) {
        why = member.name + "." + name + " refers to " + it->second->target->name + ", not " + owner.name;
    } else {
        return *it->second;
    }
    throw SchemaFault{msgid::orqschema::MissingInverse, owner.sourceFile,
                      "collection " + owner.name + "." + p.name + " has no back reference: " + why};
}

// Links references to their classes, checks indexes, makes the SQL names.
void finish(SchemaRecord& s) {
    std::set<std::string> tables;
    for (auto& c : s.classes) {
        c.quotedTable = quoteIdent(c.package->name + "." + c.name);
        // SQLite compares identifiers without regard to case.
        if (!tables.insert(lower(c.package->name + "." + c.name)).second) {
            throw SchemaFault{msgid::orqschema::InvalidSchema, c.sourceFile,
                              "class names " + c.package->name + "." + c.name +
                                  " differ from another only in case"};
        }
        std::set<std::string> cols;
        for (auto* p : c.props) {
            if (!cols.insert(lower(p->name)).second) {
                throw SchemaFault{msgid::orqschema::InvalidSchema, c.sourceFile,
                                  "property names of " + c.name + " differ only in case: " + p->name};
            }
            p->column = quoteIdent(p->name);
            if (p->type == PropertyType::Reference) {
                const ClassRecord* t = nullptr;
                // A name without a dot is looked up in the class's own package only; a class of
                // another package must be written as Package.Class.
                if (p->targetSpec.find('.') != std::string::npos) {
                    t = s.findQualified(p->targetSpec);
                } else {
                    auto it = c.package->byName.find(p->targetSpec);
                    if (it != c.package->byName.end()) t = it->second;
                }
                if (!t) {
                    throw SchemaFault{msgid::orqschema::InvalidSchema, c.sourceFile,
                                      "property " + c.name + "." + p->name + ": unknown type \"" +
                                          p->targetSpec + "\""};
                }
                p->target = t;
                // Replaces the schema's text with the bare class name, so Pkg.Cls becomes Cls;
                // targetSpec keeps the original.
                p->typeName = t->name;
            }
        }
        for (auto& idx : c.indexes) {
            for (auto& n : idx.names) {
                auto it = c.byName.find(n);
                // Collections are refused along with unknown names. The pointers are appended in
                // the order of the names, so props and names stay parallel.
                if (it == c.byName.end() || it->second->multi) {
                    throw SchemaFault{msgid::orqschema::InvalidSchema, c.sourceFile,
                                      "index of " + c.name + " names unknown property " + n};
                }
                idx.props.push_back(it->second);
            }
        }
    }
    // Every reference is resolved now, so each collection can find the
    // single reference of its member class that points back at the owner.
    for (auto& c : s.classes) {
        for (auto* p : c.props) {
            if (p->multi) p->inverse = &findInverse(c, *p);
        }
    }
}

}  // namespace

// The record is allocated on the heap before parsing because packages and classes store its
// address; handing over the unique_ptr leaves that address valid. The repo pointers are still null
// on return and must be set before tableOf is used on a class.
std::unique_ptr<SchemaRecord> loadSchema(const std::string& path, const std::string& root) {
    auto s = std::make_unique<SchemaRecord>();
    s->file = path;
    try {
        Loader loader(*s, root);
        loader.parseTop(path);
        finish(*s);
    } catch (const SchemaFault& f) {
        raise(f.id, {f.path, f.reason}, f.reason);
    }
    return s;
}

}  // namespace orq::detail
