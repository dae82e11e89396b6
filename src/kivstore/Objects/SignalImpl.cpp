/*
 * Creates a signal's repository row and reads and writes its simpler properties, data types,
 * colour and duplicate-time flag. init runs helperCreateSignal in a transaction, which fills
 * m_pObject; after that the accessors reach the store through row(), which raises InternalError
 * when no row exists. Setters that take a pointer reject null before they touch the row. Values
 * passed to the bulk-capable setter may be read only when a pending update commits, so they must
 * stay alive until then, which is why colour has member slots.
 */
#include "kivstore/Objects/SignalImpl.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using signaldetail::lowerCased;
using signaldetail::valueRead;

namespace {

// The texts every new row points at; they outlive any property list built
// from them.
const std::string& zohText() {
    static const std::string text(strings::ZOH);
    return text;
}

const std::string& unionText() {
    static const std::string text(strings::Union);
    return text;
}

}  // namespace

// ---- Life cycle ----

Signal::SignalImpl::SignalImpl(ObjectManager& manager) : Element(), m_colorBuffer(), m_colorBlob() {
    // helperCreateSignal asks manager() before any row exists, so the manager has to be set here.
    m_pObjectManager = &manager;
}

// The colour and line style slots keep their defaults here: they are buffers for writing and do
// not mirror the stored row, which getColor reads afresh.
Signal::SignalImpl::SignalImpl(std::unique_ptr<ObjectRef> row) : Element(std::move(row)) {}

Signal::SignalImpl::~SignalImpl() = default;

std::int32_t Signal::SignalImpl::getCheckSum() const { return 0; }

std::string Signal::SignalImpl::getElementType() const { return strings::Signal; }

void Signal::SignalImpl::init(const std::vector<PropertySpec>* entries) {
    manager().runSafeTransaction([this, entries] { helperCreateSignal(entries); });
}

// Builds the property list of the new row and creates it in one call. The list holds addresses
// rather than values, so the locals and members it points at must live and keep their values until
// createObject has returned.
void Signal::SignalImpl::helperCreateSignal(const std::vector<PropertySpec>* entries) {
    ObjectManager& om = manager();
    const std::int64_t instanceID = static_cast<std::int64_t>(om.getInstanceID());
    m_lineStyle = SOLID;
    m_colorBlob = Signal::getColorBlob(Signal::getNextColor(), m_colorBuffer);

    std::vector<PropertySpec> list = {
        PropertySpec(strings::InterpSetting, &zohText(), PropStdString),
        PropertySpec(strings::TimeAlignmentMethod, &unionText(), PropStdString),
        PropertySpec(strings::InstanceID, &instanceID, PropInt64),
        PropertySpec(strings::LineStyle, &m_lineStyle, PropInt32),
        PropertySpec(strings::Color, &m_colorBlob, PropBlob),
    };
    // Declared outside the branch because the list keeps its address until createObject below;
    // inside the else block it would be gone by then.
    std::int32_t nullTypeID = 0;
    if (entries && !entries->empty()) {
        // The caller's entries follow the five defaults. No DataTypeID is added in this case, so a
        // caller that wants the signal typed has to put one in its list.
        list.insert(list.end(), entries->begin(), entries->end());
    } else {
        long typeID = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(builtInDTypeId::Null, om, typeID);
        // The handle arrives as a long, but the property is declared PropInt32 and is read through
        // a pointer, so it needs a variable of exactly that width.
        nullTypeID = static_cast<std::int32_t>(typeID);
        list.emplace_back(strings::DataTypeID, &nullTypeID, PropInt32);
    }
    m_pObject = om.createObject(strings::Signal, list, true);
}

ObjectRef& Signal::SignalImpl::row() const {
    // An object made while the instance was closed has no row; touching it
    // would reach a null handle.
    if (!m_pObject) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return *m_pObject;
}

// Lets a caller test for a row without the failure that row() raises.
bool Signal::SignalImpl::hasRow() const { return static_cast<bool>(m_pObject); }

ObjectManager& Signal::SignalImpl::manager() const { return *m_pObjectManager; }

int Signal::SignalImpl::getID() const { return row().getObjectID(); }

// ---- Plain properties ----

std::string Signal::SignalImpl::getSamplingMode() const {
    return valueRead<std::string>(row(), strings::SamplingMode);
}

void Signal::SignalImpl::setSamplingMode(const std::string* mode) {
    requireNonNull({mode});
    // The caller's pointer is handed on as it is, so during an open bulk update the string must
    // outlive this call.
    row().setPropertyWithBulkSupport(strings::SamplingMode, mode);
}

void Signal::SignalImpl::setDataType(ObjectRef& dataType) const {
    row().setPropertyObject(strings::DataTypeID, dataType);
}

void Signal::SignalImpl::setSourceDataType(ObjectRef& dataType) const {
    row().setPropertyObject(strings::SourceDataTypeID, dataType);
}

namespace {

// Treats a type row classified as Null like a missing type and returns an empty pointer for both.
// A signal created without entries points at the built-in Null type, so getDataType gives null for
// it until another type is set; callers must test the result.
std::unique_ptr<ObjectRef> dataTypeRow(ObjectRef& signal, const std::string& reference) {
    std::unique_ptr<ObjectRef> type;
    signal.getPropertyObject(reference, type, strings::DataType);
    if (type && type->getPropertyStdString(strings::Classification) == strings::Null) type.reset();
    return type;
}

}  // namespace

std::unique_ptr<ObjectRef> Signal::SignalImpl::getDataType() const { return dataTypeRow(row(), strings::DataTypeID); }

std::unique_ptr<ObjectRef> Signal::SignalImpl::getSourceDataType() const {
    return dataTypeRow(row(), strings::SourceDataTypeID);
}

std::u16string Signal::SignalImpl::getSampleTimeString() const {
    return row().getPropertyUString(strings::SampleTime);
}

void Signal::SignalImpl::setSampleTimeString(const std::u16string* sampleTime) {
    requireNonNull({sampleTime});
    row().setPropertyWithBulkSupport(strings::SampleTime, sampleTime);
}

void Signal::SignalImpl::getCompressedTime(double& start, double& increment) const {
    start = row().getPropertyReal64(strings::CompressedTimeStart);
    increment = row().getPropertyReal64(strings::CompressedTimeInc);
}

void Signal::SignalImpl::setCompressedTime(const double* start, const double* increment) {
    // Checked before the first write, so a null increment leaves the stored start unchanged too. A
    // null start is allowed and keeps the stored one.
    requireNonNull({increment});
    if (start) row().setPropertyWithBulkSupport(strings::CompressedTimeStart, start);
    row().setPropertyWithBulkSupport(strings::CompressedTimeInc, increment);
}

void Signal::SignalImpl::getDiscreteInterval(double& interval) const {
    interval = row().getPropertyReal64(strings::DiscreteInterval);
}

void Signal::SignalImpl::setDiscreteInterval(const double* interval) {
    requireNonNull({interval});
    row().setPropertyWithBulkSupport(strings::DiscreteInterval, interval);
}

std::string Signal::SignalImpl::getDomainType() const { return row().getPropertyStdString(strings::DomainType); }

void Signal::SignalImpl::setDomainType(const std::string* domainType) {
    requireNonNull({domainType});
    row().setPropertyWithBulkSupport(strings::DomainType, domainType);
}

bool Signal::SignalImpl::getIsTopLevelElement() const {
    // Flags are stored as 32-bit integers: the setters write 1 or 0, and a read takes every
    // nonzero number as true.
    return row().getPropertyInt32(strings::IsTopLevelElement) != 0;
}

void Signal::SignalImpl::setIsTopLevelElement(bool isTopLevel) {
    row().setPropertyInt32(strings::IsTopLevelElement, isTopLevel ? 1 : 0);
}

int Signal::SignalImpl::getOrderIndex() const { return row().getPropertyInt32(strings::OrderIndex); }

void Signal::SignalImpl::setOrderIndex(int index) { row().setPropertyInt32(strings::OrderIndex, index); }

int Signal::SignalImpl::getExportOrderIndex() const { return row().getPropertyInt32(strings::ExportOrderIndex); }

void Signal::SignalImpl::setExportOrderIndex(const int* index) {
    requireNonNull({index});
    row().setPropertyWithBulkSupport(strings::ExportOrderIndex, index);
}

int Signal::SignalImpl::getDecimation() const { return row().getPropertyInt32(strings::Decimation); }

int Signal::SignalImpl::getMaxPoints() const { return row().getPropertyInt32(strings::MaxPoints); }

void Signal::SignalImpl::setExportSettings(const int* decimation, const int* maxPoints) {
    // Both pointers are checked together before either write, so one null argument cannot leave a
    // new decimation beside an old point limit.
    requireNonNull({decimation, maxPoints});
    row().setPropertyWithBulkSupport(strings::Decimation, decimation);
    row().setPropertyWithBulkSupport(strings::MaxPoints, maxPoints);
}

double Signal::SignalImpl::getFixedIncr() const { return valueRead<double>(row(), strings::FixedIncr); }

void Signal::SignalImpl::setFixedIncr(const double& increment) {
    row().setPropertyReal64(strings::FixedIncr, increment);
}

void Signal::SignalImpl::setObservedElemSize(int size) { row().setPropertyInt32(strings::ObservedElemSize, size); }

bool Signal::SignalImpl::getHasDuplicateTimes() const {
    std::int32_t stored = row().getPropertyInt32(strings::HasDuplicateTimes);
    if (stored == -1) {
        // Not known yet: the scan over the samples stores 0 or 1.
        calculateHasDuplicateTimes();
        // The scan returns nothing and leaves its answer in the property, hence the second read.
        stored = row().getPropertyInt32(strings::HasDuplicateTimes);
    }
    return stored != 0;
}

void Signal::SignalImpl::setHasDuplicateTimes(bool hasDuplicates) {
    row().setPropertyInt32(strings::HasDuplicateTimes, hasDuplicates ? 1 : 0);
}

// Looks for equal neighbours inside one block. A block without them writes nothing, neither a 0 to
// the row nor false to found, so results add up over several blocks and the caller must initialise
// found itself. The last time of one block is not compared with the first of the next here. With
// setProperty the row is written and found stays untouched.
void Signal::SignalImpl::calculateHasDuplicateTimes(const double* times, std::size_t count, bool setProperty,
                                                    bool* found) {
    // An empty range may come as a null pointer (an empty vector's data()).
    if (count != 0) requireNonNull({times});
    // A single time has no neighbour, and the comparison below reads times[1].
    if (count < 2) return;
    bool duplicates = times[0] == times[1];
    // The first pair is already tested, so the loop starts with the pair (1, 2) and stops at the
    // first hit. For 0, 1, 1, 2 the first test fails and i = 2 finds 1 beside 1. Only adjacent
    // times count: 1, 2, 1 has no duplicate.
    for (std::size_t i = 2; !duplicates && i < count; ++i) {
        const double before = times[i - 1];
        const double now = times[i];
        // Every ordered comparison with NaN is false, so without this skip the test below would
        // report a NaN as equal to its neighbour.
        if (std::isnan(before) || std::isnan(now)) continue;
        duplicates = !(before < now) && !(before > now);
    }
    if (!duplicates) return;
    if (setProperty) {
        row().setPropertyInt32(strings::HasDuplicateTimes, 1);
    } else if (found) {
        *found = true;
    }
}

std::string Signal::SignalImpl::getTimeAlignmentMethod() const {
    return valueRead<std::string>(row(), strings::TimeAlignmentMethod);
}

void Signal::SignalImpl::setTimeAlignmentMethod(const std::string& method) {
    row().setPropertyStdString(strings::TimeAlignmentMethod, lowerCased(method));
}

void Signal::SignalImpl::setInstanceID(long instanceID) {
    // A long has 32 bits on some platforms and 64 on others, while the property takes 64 bits
    // everywhere.
    row().setPropertyInt64(strings::InstanceID, static_cast<std::int64_t>(instanceID));
}

std::int32_t Signal::SignalImpl::getUnitsChecksum() const { return row().getPropertyInt32(strings::UnitsChecksum); }

std::u16string Signal::SignalImpl::getAlignedBy() const { return row().getPropertyUString(strings::AlignedBy); }

bool Signal::SignalImpl::getLazyImport() const { return row().getPropertyInt32(strings::LazyImport) != 0; }

void Signal::SignalImpl::setLazyImport(bool lazy) { row().setPropertyInt32(strings::LazyImport, lazy ? 1 : 0); }

bool Signal::SignalImpl::getSignalSupportsThinning() const {
    return row().getPropertyInt32(strings::SupportsThinning) != 0;
}

void Signal::SignalImpl::setSignalSupportsThinning(bool supports) {
    row().setPropertyInt32(strings::SupportsThinning, supports ? 1 : 0);
}

bool Signal::SignalImpl::getIsHiddenBlock() const { return row().getPropertyInt32(strings::IsHiddenBlock) != 0; }

std::pair<double, double> Signal::SignalImpl::getMinMaxValuesAtTimeOfNormalization() const {
    const double minimum = valueRead<double>(row(), strings::MinValueAtTimeOfNormalization);
    const double maximum = valueRead<double>(row(), strings::MaxValueAtTimeOfNormalization);
    return {minimum, maximum};
}

bool Signal::SignalImpl::owningAppVariantSupportsComplex() const {
    // The match is exact: an empty mode or one in another letter case answers false.
    return row().getPropertyUString(strings::TmMode) == u"none";
}

// ---- Colour and plots ----

void Signal::SignalImpl::setColor(const RGBColor& color) {
    // Checked before the slot changes, so a refused colour leaves both the
    // slot and a pending bulk update as they were.
    std::vector<double> checked;
    // Called for its check and for filling the temporary buffer; the returned view is dropped
    // because it would not belong to the member slot.
    Signal::getColorBlob(color, checked);
    m_colorBuffer.swap(checked);
    // The swap gave m_colorBuffer other storage, so the view must be built anew; the old one would
    // point at memory that is freed with the temporary. Its size is three doubles, 24 bytes where
    // a double has 8.
    m_colorBlob = orq::BlobView{static_cast<std::uint32_t>(3 * sizeof(double)), m_colorBuffer.data()};
    // The address of the member is passed, so a pending bulk update finds the view and its buffer
    // alive after this setter has returned. A second setColor before the commit replaces what that
    // address holds.
    row().setPropertyWithBulkSupport(strings::Color, &m_colorBlob);
}

Signal::RGBColor Signal::SignalImpl::getColor() const {
    orq::Value value = orq::NoValue();
    row().getProperty(strings::Color, value);
    // Without a blob in the property the answer is black, not a failure.
    if (!boost::get<orq::BlobSize>(&value)) return RGBColor(0.0, 0.0, 0.0);
    std::vector<char> bytes;
    row().getPropertyBlob(strings::Color, bytes);
    double components[3] = {0.0, 0.0, 0.0};
    // Only whole doubles are taken, three at most. With 8-byte doubles a blob of 20 bytes gives
    // two components and leaves the third at 0.0, and one of 40 bytes gives the first three.
    const std::size_t words = std::min<std::size_t>(bytes.size() / sizeof(double), 3);
    // Copied bytewise because a char buffer does not promise to hold double objects that could be
    // read through a cast pointer.
    std::memcpy(components, bytes.data(), words * sizeof(double));
    return RGBColor(components[0], components[1], components[2]);
}

std::vector<std::uint8_t> Signal::SignalImpl::getChecked() const {
    // The plots are kept together in one 64-bit integer, which has to be read at full width before
    // it is turned into a list of indices.
    return Signal::getPlotIndicesFromInt(row().getPropertyInt64(strings::Checked));
}

}  // namespace kiv
