#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <hcs/COSInterface.hpp>
#include <hcs/COSInternedBase.hpp>
#include <hcs/COSIterator.hpp>
#include <hcs/COSVisitor.hpp>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace hcs {

class COSClassBuilder;
class COSClassInfo;
class COSEnum;
class COSMethodInfo;
class COSPackage;

// Flags of COSPackage::addClass.
enum COSAddClassFlags : int {
    // Ask the description for its methods only when they are first needed,
    // not when the class is added.
    COSAddClassMethodsOnDemand = 2,
};

// A host class: its description, the methods, properties and enumeration
// members the description gave, and the objects made of it. Classes are
// registered by full name ("kiv.Repository", or the bare name of a class
// outside any package).
class KIV_EXPORT COSClass : public COSInterface {
public:
    ~COSClass() override;

    // The class of that full name; null when the host does not know it.
    static COSClass* getClass(COSInternedBase fullName);
    // The same class as an interface (empty when unknown).
    static COSInterfacePtr getClassInterface(COSInternedBase fullName);
    // Registers a class outside any package. Takes ownership of info, also
    // when it throws ("hcs:cos:DuplicateClass" for a known name).
    static COSClass* addClass(COSClassInfo* info, int flags = 0);

    // The description's name ("Repository") and the full name ("kiv.Repository").
    const char* getName() const;
    const char* getFullName() const { return fullName_.c_str(); }
    COSInternedBase getInternedFullName() const { return fullName_; }
    // The package the class was added to; null for a class outside packages.
    COSPackage* getPackage() const { return package_; }
    COSClassInfo& getInfo() const { return *info_; }

    bool isEnumeration() const;
    // True when className is this class or one of its ancestors (through the
    // superclass names, host classes or not).
    bool isA(const char* className) const;
    const char* getSuperclassName() const;

    // Methods, in the order the description added them; the first use asks
    // the description for them. A description that throws while adding keeps
    // what it added and the failure reaches the caller.
    const COSMethodInfo* findMethod(const char* name) const;
    std::vector<const COSMethodInfo*> getMethods() const;
    std::size_t getNumberOfMethods() const;
    // The method named like the class; null when there is none.
    const COSMethodInfo* getConstructor() const;

    // Calls visitor.visit once per declared property, in declaration order.
    void visitProperties(COSVisitor<COSInterface*>& visitor) const;
    COSIterator getPropertyIterator() const override;
    COSPropT* findProperty(const char* name) const;

    // Enumeration members, in order (empty for other classes).
    COSIterator getEnumerationMembers() const;
    std::size_t getNumberOfEnumerationMembers() const { return members_.size(); }
    COSEnum* findEnumerationMember(const char* name) const;
    COSEnum* getEnumerationMember(std::size_t index) const;
    // The member name of element k of an enumeration array of this class;
    // null when value is none or k is out of range.
    const char* getEnumerationMemberName(const hxArray_tag* value, std::size_t k) const;
    // True when every member has an underlying value (and there is at least one).
    bool hasUnderlyingValues() const;

    // A new object: its instance data made when the description has some
    // ("hcs:cos:NotInstantiable" for an enumeration or an abstract class).
    COSInterfacePtr newInstance();

private:
    friend class COSClassBuilder;
    friend class COSPackage;
    COSClass(COSClassInfo* info, COSPackage* package, COSInternedBase fullName, int flags);
    static COSClass* registerClass(std::unique_ptr<COSClassInfo> info, COSPackage* package,
                                   const std::string& fullName, int flags);
    void ensureMethods() const;

    std::unique_ptr<COSClassInfo> info_;
    COSPackage* package_;
    COSInternedBase fullName_;
    mutable std::recursive_mutex methodsMutex_;
    mutable bool methodsAsked_;
    mutable std::vector<std::unique_ptr<COSMethodInfo>> methods_;
    std::vector<COSInterfacePtr> properties_;
    std::vector<COSInterfacePtr> members_;
};

}  // namespace hcs
