/*
 * Keeps the tree of packages and the classes and functions in them. Packages are owned by the
 * process-wide registry under their full dotted names; parents and the top-level list only point
 * to them. Adding a package enters it in the registry and then runs its description's populate
 * step, which can call back to add classes, functions and sub-packages. The registry's one
 * recursive mutex guards the lists of the packages as well, which is why nested calls on the same
 * thread may lock it again.
 */
#include <hcs/COSPackage.hpp>

#include <cstring>
#include <utility>

#include <hcs/COSClass.hpp>
#include <hcs/COSClassInfo.hpp>
#include <hcs/COSMethodInfo.hpp>
#include <hcs/COSPackageInfo.hpp>

#include "Errors.hpp"
#include "Registry.hpp"

namespace hcs {

namespace detail {
Registry& Registry::instance() {
    // Never destroyed: descriptions would otherwise be torn down at exit in
    // an order no module controls. removeAllPackages empties it explicitly.
    static Registry* r = new Registry;
    return *r;
}
}  // namespace detail

namespace {
// A null on either side never matches, so lookups by a null name find nothing.
bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Rejects null and empty names and returns a copy, which stays valid when the description it came
// from is moved away.
std::string validName(const char* name) {
    if (!name || !*name) detail::raise(msgid::cos::InvalidName);
    return name;
}
}  // namespace

COSPackage::COSPackage(COSPackageInfo* info, COSPackage* parent, COSInternedBase fullName)
    : info_(info), parent_(parent), fullName_(fullName) {}

COSPackage::~COSPackage() = default;

// Shared by top-level and nested registration. It owns the description from the start, so a raise
// for a bad or duplicate name frees it and leaves the registry as it was.
COSPackage* COSPackage::registerPackage(std::unique_ptr<COSPackageInfo> info, COSPackage* parent) {
    if (!info) detail::raise(msgid::cos::NullDescription);
    std::string fullName = validName(info->getName());
    // The parent's name is already complete, so one step suffices: "b" under "a" gives "a.b", and
    // "c" under that gives "a.b.c".
    if (parent) fullName = std::string(parent->getFullName()) + "." + fullName;
    const COSInternedBase name = internal::makeInterned(fullName);

    detail::Registry& reg = detail::Registry::instance();
    // Held until populate returns, so other threads looking up packages here wait rather than see
    // one that is half filled.
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    if (reg.packages.count(name)) detail::raise(msgid::cos::DuplicatePackage, {fullName});
    auto owned = std::unique_ptr<COSPackage>(new COSPackage(info.release(), parent, name));
    COSPackage* pkg = owned.get();
    reg.packages.emplace(name, std::move(owned));
    if (parent) {
        parent->subPackages_.push_back(pkg);
        // Entries record the order in which members of all kinds were added, which the separate
        // lists per kind cannot show.
        parent->entries_.push_back({EntryKind::Package, pkg->getName()});
    } else {
        reg.topLevel.push_back(pkg);
    }
    // Registered first, so the populate step (and anyone it calls) finds the package.
    pkg->info_->populate(pkg);
    return pkg;
}

// The returned pointer is borrowed and goes stale once removeAllPackages has run.
COSPackage* COSPackage::getPackage(COSInternedBase fullName) {
    if (fullName.empty()) return nullptr;
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    auto it = reg.packages.find(fullName);
    return it == reg.packages.end() ? nullptr : it->second.get();
}

// Takes ownership of info, even when registration raises.
COSPackage* COSPackage::addPackage(COSPackageInfo* info) {
    return registerPackage(std::unique_ptr<COSPackageInfo>(info), nullptr);
}

// Returns a copy, so the caller can walk it without the lock while other packages are being added.
std::vector<COSPackage*> COSPackage::getPackages() {
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    return reg.topLevel;
}

// Invalidates the package pointers handed out before. Classes are reference counted and may
// survive in a caller's hands.
void COSPackage::removeAllPackages() {
    detail::Registry& reg = detail::Registry::instance();
    std::unordered_map<COSInternedBase, std::unique_ptr<COSPackage>> packages;
    std::unordered_map<COSInternedBase, COSInterfacePtr> classes;
    {
        std::lock_guard<std::recursive_mutex> lock(reg.mutex);
        // Must come before the packages go: a class that outlives its package would otherwise keep
        // a dangling back pointer.
        for (auto& entry : reg.classes) static_cast<COSClass*>(entry.second.get())->package_ = nullptr;
        // Swapping into locals empties the registry under the lock and puts the destruction off
        // until the function ends, after the inner scope has unlocked.
        packages.swap(reg.packages);
        classes.swap(reg.classes);
        reg.topLevel.clear();
    }
    // Destroyed outside the lock: a description's destructor may look
    // things up in the (now empty) registry.
}

const char* COSPackage::getName() const { return info_->getName(); }

// Takes ownership of info at once, so the raises below free it. The class is known globally by its
// full name and here by its simple one.
COSClass* COSPackage::addClass(COSClassInfo* info, int flags) {
    std::unique_ptr<COSClassInfo> owned(info);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    const std::string name = validName(owned->getName());
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    COSClass* cls = COSClass::registerClass(std::move(owned), this, std::string(getFullName()) + "." + name, flags);
    // Reached only if registration succeeded, so a class that is refused leaves no trace in this
    // package's lists.
    classes_.push_back(COSInterfacePtr(cls));
    entries_.push_back({EntryKind::Class, name});
    return cls;
}

COSPackage* COSPackage::addSubPackage(COSPackageInfo* info) {
    return registerPackage(std::unique_ptr<COSPackageInfo>(info), this);
}

// Takes ownership of info. Function names are unique among the functions of this package; classes
// and sub-packages are not consulted.
void COSPackage::addFunction(COSMethodInfo* info) {
    std::unique_ptr<COSMethodInfo> owned(info);
    if (!owned) detail::raise(msgid::cos::NullDescription);
    const std::string name = validName(owned->getName());
    detail::Registry& reg = detail::Registry::instance();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    // findFunction locks the mutex a second time. Holding it across the check and the insertion
    // keeps two threads from adding the same name.
    if (findFunction(name.c_str())) detail::raise(msgid::cos::DuplicateFunction, {name});
    functions_.push_back(std::move(owned));
    entries_.push_back({EntryKind::Function, name});
}

// Matches the simple name, without the package prefix, by a linear scan; the result is borrowed.
COSClass* COSPackage::findClass(const char* name) const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    for (const auto& c : classes_) {
        auto* cls = static_cast<COSClass*>(c.get());
        if (sameName(cls->getName(), name)) return cls;
    }
    return nullptr;
}

COSPackage* COSPackage::findSubPackage(const char* name) const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    for (COSPackage* p : subPackages_) {
        if (sameName(p->getName(), name)) return p;
    }
    return nullptr;
}

const COSMethodInfo* COSPackage::findFunction(const char* name) const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    for (const auto& f : functions_) {
        if (sameName(f->getName(), name)) return f.get();
    }
    return nullptr;
}

// The vector is a snapshot of plain pointers and adds no references to the classes.
std::vector<COSClass*> COSPackage::getClasses() const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    std::vector<COSClass*> out;
    for (const auto& c : classes_) out.push_back(static_cast<COSClass*>(c.get()));
    return out;
}

std::vector<COSPackage*> COSPackage::getSubPackages() const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    return subPackages_;
}

std::vector<const COSMethodInfo*> COSPackage::getFunctions() const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    std::vector<const COSMethodInfo*> out;
    for (const auto& f : functions_) out.push_back(f.get());
    return out;
}

std::vector<COSPackage::Entry> COSPackage::getEntries() const {
    std::lock_guard<std::recursive_mutex> lock(detail::Registry::instance().mutex);
    return entries_;
}

}  // namespace hcs
