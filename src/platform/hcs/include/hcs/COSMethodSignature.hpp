#pragma once

#include <vector>

#include <hcs/COSInternedBase.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

// The typed signature of a host method: input and output type names in
// order, varargin / varargout, and the number of optional trailing inputs.
// A null (empty) type name stands for an untyped position.
class KIV_EXPORT COSMethodSignature {
public:
    // A new empty signature; the caller owns it and destroys it with delete.
    static COSMethodSignature* createMethodSignature();
    virtual ~COSMethodSignature();

    COSMethodSignature(const COSMethodSignature&) = delete;
    COSMethodSignature& operator=(const COSMethodSignature&) = delete;

    void addInputType(COSInternedBase type);
    void addOutputType(COSInternedBase type);
    void setVarargin();
    void setVarargout();
    // How many of the declared inputs, counted from the last, a caller may
    // leave out. Throws "hcs:cos:InvalidSignature" for a negative number or
    // one above the number of declared inputs.
    void setNumberOfOptionalInputs(int n);

    int getNumberOfInputs() const { return static_cast<int>(inputs_.size()); }
    int getNumberOfOutputs() const { return static_cast<int>(outputs_.size()); }
    // Empty for a position out of range.
    COSInternedBase getInputType(int i) const;
    COSInternedBase getOutputType(int i) const;
    bool hasVarargin() const { return varargin_; }
    bool hasVarargout() const { return varargout_; }
    // 0 until set.
    int getNumberOfOptionalInputs() const { return optional_ < 0 ? 0 : optional_; }
    bool isNumberOfOptionalInputsSet() const { return optional_ >= 0; }
    // Declared inputs less the optional ones.
    int getMinimumNumberOfInputs() const { return getNumberOfInputs() - getNumberOfOptionalInputs(); }

protected:
    COSMethodSignature() = default;

private:
    std::vector<COSInternedBase> inputs_;
    std::vector<COSInternedBase> outputs_;
    bool varargin_ = false;
    bool varargout_ = false;
    int optional_ = -1;
};

}  // namespace hcs
