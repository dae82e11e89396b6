/*
 * Collects the input and output types of a method in call order, together with its optional-input
 * count and variable-argument flags.
 */
#include <hcs/COSMethodSignature.hpp>

#include "Errors.hpp"

namespace hcs {

COSMethodSignature* COSMethodSignature::createMethodSignature() { return new COSMethodSignature(); }

COSMethodSignature::~COSMethodSignature() = default;

void COSMethodSignature::addInputType(COSInternedBase type) { inputs_.push_back(type); }

void COSMethodSignature::addOutputType(COSInternedBase type) { outputs_.push_back(type); }

void COSMethodSignature::setVarargin() { varargin_ = true; }

void COSMethodSignature::setVarargout() { varargout_ = true; }

// Checked against the inputs added so far, so add the inputs first: with three inputs 0 to 3 pass,
// while before the first addInputType only 0 does.
void COSMethodSignature::setNumberOfOptionalInputs(int n) {
    if (n < 0 || n > getNumberOfInputs()) detail::raise(msgid::cos::InvalidSignature, {n});
    optional_ = n;
}

// An index outside the list gives an empty name instead of raising.
COSInternedBase COSMethodSignature::getInputType(int i) const {
    return i >= 0 && i < getNumberOfInputs() ? inputs_[static_cast<std::size_t>(i)] : COSInternedBase();
}

COSInternedBase COSMethodSignature::getOutputType(int i) const {
    return i >= 0 && i < getNumberOfOutputs() ? outputs_[static_cast<std::size_t>(i)] : COSInternedBase();
}

}  // namespace hcs
