// Complexity, display form and the walks between the parts of a complex
// signal.

#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::plainSignal;
using signaldetail::valueRead;

namespace {

// What MinMaxDirectReadOkay takes when the display form changes; static, so
// a pending bulk update can read it at its commit.
const std::int32_t kMinMaxNotDirect = 0;

}  // namespace

void Signal::SignalImpl::setComplexity(const complexity* value) {
    requireNonNull({value});
    // Kept in a member rather than a local: a pending bulk update reads the value through the
    // pointer at its commit, which can come after this method has returned.
    m_complexity = static_cast<std::int32_t>(*value);
    row().setPropertyWithBulkSupport(strings::Complexity, &m_complexity);
}

complexity Signal::SignalImpl::getComplexity() const {
    return static_cast<complexity>(valueRead<std::int32_t>(row(), strings::Complexity));
}

void Signal::SignalImpl::setComplexCoordSystem(const ComplexCoordSystem* system) {
    requireNonNull({system});
    // Real-imaginary is accepted on any signal. Another form needs the real part of a complex
    // signal without children, and either a collapsed signal or a run that supports composite
    // complex.
    if (*system != COMPLEX_REAL_IMAG && !isRealPartOfCompositeComplex(true)) {
        raiseThroughFailureRoutine(msgid::kvr::ComplexFormatOnRealSignal);
    }
    m_complexCoordSystem = static_cast<std::int32_t>(*system);
    row().setPropertyWithBulkSupport(strings::ComplexCoordSystem, &m_complexCoordSystem);
    row().setPropertyWithBulkSupport(strings::MinMaxDirectReadOkay, &kMinMaxNotDirect);
}

ComplexCoordSystem Signal::SignalImpl::getComplexCoordSystem() const {
    return static_cast<ComplexCoordSystem>(row().getPropertyInt32(strings::ComplexCoordSystem));
}

void Signal::SignalImpl::setIsImagPartOfComplex(const bool& isImag) {
    row().setPropertyInt32(strings::IsImagPartOfComplex, isImag ? 1 : 0);
}

bool Signal::SignalImpl::getIsImagPartOfComplex() const {
    return valueRead<std::int32_t>(row(), strings::IsImagPartOfComplex) != 0;
}

// Marks either part, the real one with isImag false, and carries the complexity upwards. For a
// part below channel 1 of a matrix, the part, the channel and the matrix all become complex; the
// data type goes only as far as the channel.
void Signal::SignalImpl::markAsImagPart(bool isImag) {
    const complexity complexValue = COMPLEX_SIGNAL;
    setComplexity(&complexValue);
    setIsImagPartOfComplex(isImag);
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    // Without a parent only this signal's own row is changed.
    if (!parent) return;
    parent->setComplexity(&complexValue);
    std::unique_ptr<ObjectRef> dataType = getDataType();
    if (dataType) parent->setDataType(*dataType);
    if (parent->getTotalChannels() > 1) {
        // The parent is a channel leaf: its matrix is complex too.
        boost::shared_ptr<Signal> matrix = parent->getParent(found);
        if (matrix) matrix->setComplexity(&complexValue);
    }
}

bool Signal::SignalImpl::isRealPartOfCompositeComplex(bool checkRun) const {
    if (getComplexity() == REAL_SIGNAL || getIsImagPartOfComplex()) return false;
    // A signal with children stands above the parts and is not a part itself.
    if (getHasChildren()) return false;
    if (!checkRun) return true;
    // A collapsed signal passes before its run is looked at, so it needs no run at all.
    if (getShouldLazyExpandSignal() == COLLAPSED) return true;
    boost::shared_ptr<Set> run = getParentSet();
    return run && run->getSupportsCompositeComplex();
}

// The partner is taken by position: the last child of the common parent. Called on that last
// child, it yields the same row again. The result is null without a parent or with fewer than two
// children.
boost::shared_ptr<Signal> Signal::SignalImpl::getComplexChannelForRealChannel() const {
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    if (!parent) return boost::shared_ptr<Signal>();
    boost::ptr_vector<ObjectRef> parts;
    parent->getChildren(parts);
    if (parts.size() < 2) return boost::shared_ptr<Signal>();
    // The vector owns its rows and frees them on return, so the signal is made from a copy.
    return plainSignal(copyHandle(parts.back()));
}

}  // namespace kiv
