/*
 * Answers questions about the schema by following raw record pointers: each handle wraps one
 * pointer and reads names, lists and links straight from the record. A handle without a record is
 * a normal value here. Its queries give an empty string, an empty list, false or another empty
 * handle, so a chain such as findPackage, findClass, findProperty can run to its end and be tested
 * once. The handles built here point into the schema's records and don't keep them alive.
 */
#include <orq/ClassHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/SchemaHandle.hpp>

#include "Schema.hpp"

namespace orq {

namespace {
// The accessors return references, so an empty handle needs a string that outlives the call; a
// temporary would leave the caller with a dangling reference.
const std::string kEmpty;
}

// PropertyHandle

const std::string& PropertyHandle::name() const { return rec_ ? rec_->name : kEmpty; }
const std::string& PropertyHandle::typeName() const { return rec_ ? rec_->typeName : kEmpty; }
// An empty handle reports Int32, which a real property can report too, so the type alone doesn't
// tell whether the handle holds a record.
PropertyType PropertyHandle::type() const { return rec_ ? rec_->type : PropertyType::Int32; }
bool PropertyHandle::typeIsClass() const { return rec_ && rec_->type == PropertyType::Reference; }
bool PropertyHandle::isMultiValued() const { return rec_ && rec_->multi; }
// A property with no inverse yields an empty handle, the same result as asking an empty handle.
PropertyHandle PropertyHandle::inverse() const { return PropertyHandle(rec_ ? rec_->inverse : nullptr); }
ClassHandle PropertyHandle::referencedClass() const { return ClassHandle(rec_ ? rec_->target : nullptr); }
ClassHandle PropertyHandle::owningClass() const { return ClassHandle(rec_ ? rec_->owner : nullptr); }
const std::string& PropertyHandle::defaultText() const { return rec_ ? rec_->defaultText : kEmpty; }

// ClassHandle

const std::string& ClassHandle::name() const { return rec_ ? rec_->name : kEmpty; }

// Joins package and class name with a dot: class Part in package core gives "core.Part".
// SchemaHandle::findClass takes a qualified name as well.
std::string ClassHandle::qualifiedName() const {
    return rec_ ? rec_->package->name + "." + rec_->name : std::string();
}

PackageHandle ClassHandle::package() const { return PackageHandle(rec_ ? rec_->package : nullptr); }

// The lookup uses the exact name; an unknown name gives an empty handle, not an error.
PropertyHandle ClassHandle::findProperty(const std::string& name) const {
    if (!rec_) return PropertyHandle();
    auto it = rec_->byName.find(name);
    return PropertyHandle(it == rec_->byName.end() ? nullptr : it->second);
}

std::vector<PropertyHandle> ClassHandle::properties() const {
    std::vector<PropertyHandle> out;
    if (!rec_) return out;
    out.reserve(rec_->props.size());
    for (auto* p : rec_->props) out.emplace_back(p);
    return out;
}

// Walks the same list as properties(), so index i in both results means the same property.
std::vector<std::string> ClassHandle::getPropertyNames() const {
    std::vector<std::string> out;
    if (!rec_) return out;
    out.reserve(rec_->props.size());
    for (auto* p : rec_->props) out.push_back(p->name);
    return out;
}

// PackageHandle

const std::string& PackageHandle::name() const { return rec_ ? rec_->name : kEmpty; }

// A name with a dot is looked up in the whole schema, so it can find a class of another package; a
// name without one is sought in this package only.
ClassHandle PackageHandle::findClass(const std::string& name) const {
    if (!rec_) return ClassHandle();
    if (name.find('.') != std::string::npos) return ClassHandle(rec_->schema->findQualified(name));
    auto it = rec_->byName.find(name);
    return ClassHandle(it == rec_->byName.end() ? nullptr : it->second);
}

std::vector<std::string> PackageHandle::getClassNames() const {
    std::vector<std::string> out;
    if (!rec_) return out;
    for (auto* c : rec_->classes) out.push_back(c->name);
    return out;
}

std::vector<ClassHandle> PackageHandle::classes() const {
    std::vector<ClassHandle> out;
    if (!rec_) return out;
    for (auto* c : rec_->classes) out.emplace_back(c);
    return out;
}

// SchemaHandle

PackageHandle SchemaHandle::findPackage(const std::string& name) const {
    if (!rec_) return PackageHandle();
    // An empty name selects the schema's first package instead of failing the lookup.
    if (name.empty()) return PackageHandle(rec_->first);
    auto it = rec_->byName.find(name);
    return PackageHandle(it == rec_->byName.end() ? nullptr : it->second);
}

const std::string& SchemaHandle::version() const { return rec_ ? rec_->version : kEmpty; }

std::vector<std::string> SchemaHandle::getPackageNames() const {
    std::vector<std::string> out;
    if (!rec_) return out;
    for (auto& p : rec_->packages) out.push_back(p.name);
    return out;
}

ClassHandle SchemaHandle::findClass(const std::string& qualifiedName) const {
    return ClassHandle(rec_ ? rec_->findQualified(qualifiedName) : nullptr);
}

}  // namespace orq
