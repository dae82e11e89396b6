#pragma once

#include <memory>
#include <string>
#include <vector>

#include <hcs/COSInterface.hpp>
#include <hcs/COSInternedBase.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

class COSClass;
class COSClassInfo;
class COSMethodInfo;
class COSPackageInfo;

// A host package: its description and, in the order they were added, its
// classes, sub-packages and functions. Packages are registered by full
// name ("kiv", "kiv.DataUtils") and live until removeAllPackages.
// Thread-safe.
class KIV_EXPORT COSPackage {
public:
    // What an entry of a package is.
    enum class EntryKind { Class, Package, Function };
    struct Entry {
        EntryKind kind;
        std::string name;
    };

    ~COSPackage();
    COSPackage(const COSPackage&) = delete;
    COSPackage& operator=(const COSPackage&) = delete;

    // The package of that full name; null when the host does not know it.
    static COSPackage* getPackage(COSInternedBase fullName);
    // Registers a new top-level package and has its description populate
    // it. Takes ownership of info, also when it throws
    // ("hcs:cos:DuplicatePackage" for a known name). What populate added
    // before a failure stays registered.
    static COSPackage* addPackage(COSPackageInfo* info);
    // The top-level packages, in the order they were added.
    static std::vector<COSPackage*> getPackages();
    // Forgets every package and class (classes still used by objects live
    // on with them). For tests and host shut-down.
    static void removeAllPackages();

    const char* getName() const;
    const char* getFullName() const { return fullName_.c_str(); }
    COSPackage* getParent() const { return parent_; }
    COSPackageInfo& getInfo() const { return *info_; }

    // Adds a class (flags: COSAddClassFlags). Takes ownership of info, also
    // when it throws ("hcs:cos:DuplicateClass").
    COSClass* addClass(COSClassInfo* info, int flags);
    // Adds and populates a sub-package (same ownership and failures as addPackage).
    COSPackage* addSubPackage(COSPackageInfo* info);
    // Adds a package function. Takes ownership, also when it throws
    // ("hcs:cos:DuplicateFunction").
    void addFunction(COSMethodInfo* info);

    // By name within this package; null when absent.
    COSClass* findClass(const char* name) const;
    COSPackage* findSubPackage(const char* name) const;
    const COSMethodInfo* findFunction(const char* name) const;
    std::vector<COSClass*> getClasses() const;
    std::vector<COSPackage*> getSubPackages() const;
    std::vector<const COSMethodInfo*> getFunctions() const;
    // Every addition, in order.
    std::vector<Entry> getEntries() const;

private:
    COSPackage(COSPackageInfo* info, COSPackage* parent, COSInternedBase fullName);
    static COSPackage* registerPackage(std::unique_ptr<COSPackageInfo> info, COSPackage* parent);

    std::unique_ptr<COSPackageInfo> info_;
    COSPackage* parent_;
    COSInternedBase fullName_;
    std::vector<COSInterfacePtr> classes_;
    std::vector<COSPackage*> subPackages_;  // owned by the registry
    std::vector<std::unique_ptr<COSMethodInfo>> functions_;
    std::vector<Entry> entries_;
};

}  // namespace hcs
