#pragma once

#include <kivexport/Export.hpp>

namespace hcs {

class COSClassBuilder;

// Description of one host class, written by the module that defines the
// class. The host owns it once it is added and destroys it with delete.
// Every operation but the name has a default; the defaults describe a plain
// value class without methods, properties or instance data.
class KIV_EXPORT COSClassInfo {
public:
    virtual ~COSClassInfo();

    // The class name within its package ("Repository").
    virtual const char* getName() const = 0;
    // One-line and detailed description texts; null for none.
    virtual const char* getDescription() const { return nullptr; }
    virtual const char* getDetailedDescription() const { return nullptr; }
    virtual int getAccess() const { return 0; }
    // Hands the host the class's methods, in order (called once, when the
    // host first needs them).
    virtual void addMethods(COSClassBuilder& builder) {}
    // Instance data of one new object: made before the constructor method
    // runs, destroyed with the object (when hasInstanceData() is true).
    virtual void* createInstanceData() { return nullptr; }
    virtual void destroyInstanceData(void* data) {}
    virtual void updateInstance(void* data) {}
    // Objects are handles: copies of an object array refer to the same objects.
    virtual bool isHandle() const { return false; }
    virtual bool isHidden() const { return false; }
    virtual bool isCompatibleInexactProperties() const { return false; }
    virtual bool isFullNameDisplayed() const { return true; }
    virtual bool isPropertyNameReservedByThisClass(const char* name) const { return false; }
    // No class may derive from this one.
    virtual bool isSealed() const { return false; }
    // Objects are compared and copied by value.
    virtual bool isValueClass() const { return false; }
    // The host makes instance data for every new object.
    virtual bool hasInstanceData() const { return false; }
    virtual bool isHandleCompatible() const { return false; }
    // The class is an enumeration: its objects are its members.
    virtual bool isEnumeration() const { return false; }
    virtual int getConnectAccess() const { return 0; }
    virtual int getConnectivity() const { return 0; }
    virtual bool areChildrenSaved() const { return false; }
    // Objects of the class can be written to and read from host data files.
    virtual bool isSerializable() const { return true; }
    virtual bool useClassDefaultsOnLoad() const { return false; }
    // The class is one of the host's own.
    virtual bool isBuiltIn() const { return false; }
    virtual bool isPropertyTruncationAllowed() const { return false; }
    virtual bool isConstructedOnLoad() const { return false; }
    virtual bool arePropertiesCaseInsensitive() const { return false; }
    virtual bool isInstanceLeaf() const { return false; }
    virtual bool isDestructible() const { return true; }
    virtual bool isLocked() const { return false; }
    virtual const char* getModule() const { return nullptr; }
    virtual bool areClassFunctionsAllowed() const { return true; }
    virtual bool areExtensionMethodsAllowed() const { return false; }
    virtual bool usesRootRecords() const { return false; }
    virtual bool doEventsHaveSeparateNamespace() const { return false; }
    virtual bool doesInexactPropertyNameIssueWarning() const { return false; }
    virtual bool usesCustomChildrenList() const { return false; }
    virtual int getArrayNature() const { return 0; }
    virtual bool classIsAbstract() const { return false; }
    virtual bool allowInstanceUpdates() const { return true; }
    virtual bool isIDConsistent() const { return true; }

    // Beyond the host's slots: the direct superclass (a class name such as
    // "int32" or a full host class name), the properties the class declares
    // and, for an enumeration, its members. Called once, when the class is added.
    virtual const char* getSuperclassName() const { return nullptr; }
    virtual void addProperties(COSClassBuilder& builder) {}
    virtual void addEnumerationMembers(COSClassBuilder& builder) {}

protected:
    COSClassInfo() = default;
    COSClassInfo(const COSClassInfo&) = default;
    COSClassInfo& operator=(const COSClassInfo&) = default;
};

}  // namespace hcs
