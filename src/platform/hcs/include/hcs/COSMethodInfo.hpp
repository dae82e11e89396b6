#pragma once

#include <hcs/COSClient.hpp>
#include <hcs/COSMethodSignature.hpp>
#include <hcs/COSValue.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

// Description of one host method or package function: its name, signature
// and flags, and the body the host runs. The host owns a description once it
// is added to a class or package and destroys it with delete (so a
// description kept in host-owned memory frees itself through its own
// operator delete).
class KIV_EXPORT COSMethodInfo {
public:
    virtual ~COSMethodInfo();

    // Null for a description without a name.
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const { return nullptr; }
    virtual bool isLookupScope() const { return true; }
    virtual const char* getDetailedDescription() const { return nullptr; }
    virtual int getMemberAccess() const { return 0; }
    virtual int getExtendedAccess() const { return getMemberAccess(); }
    // Null for a description without a signature.
    virtual COSMethodSignature* getSignature() const = 0;
    // Runs the method. nlhs: on entry the number of outputs the caller asks
    // for; the method may change it to the number it filled. plhs: the output
    // slots (at least max(nlhs, declared outputs, 1) of them, zeroed).
    // nrhs, prhs: the inputs actually passed, in signature order.
    virtual void invoke(COSClient* client, int& nlhs, COSValue* plhs, int nrhs,
                        const COSValue* prhs) const = 0;
    virtual bool isFirstArgDispatch() const { return true; }
    virtual bool isStatic() const { return false; }
    virtual bool isAbstract() const { return false; }
    virtual bool isSealed() const { return false; }
    virtual bool isVisible() const { return true; }
    virtual bool isDestructible() const { return true; }
    virtual bool isLocked() const { return true; }
    virtual bool isExplicit() const { return false; }
    virtual bool doesMethodOverrideAllSignatures() const { return false; }

protected:
    COSMethodInfo() = default;
    COSMethodInfo(const COSMethodInfo&) = default;
    COSMethodInfo& operator=(const COSMethodInfo&) = default;
};

}  // namespace hcs
