// Changing the type of a signal's stored samples, and the linear rewrite of
// one chunk's values that a change of units uses.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/Objects/SignalMessageIDs.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/datatypes/SampleValueConversion.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::equalInt32;

namespace {

using Refs = boost::ptr_vector<ObjectRef>;

[[noreturn]] void refuseTypeChange() { raiseThroughFailureRoutine(kivstore::kvr::ChangeSignalTypeInvalid()); }

// Ids the conversion kernels have an element for (fixed point needs a
// descriptor besides).
bool hasBuiltInElement(builtInDTypeId id) {
    switch (id) {
        case Double:
        case Single:
        case Int8:
        case UInt8:
        case Int16:
        case UInt16:
        case Int32:
        case UInt32:
        case Boolean:
        case Int64:
        case UInt64:
        case String:
            return true;
        default:
            return false;
    }
}

// What one stored element of a signal is, for telling whether the signals
// sharing a data block can be rewritten as one array.
struct ElementKind {
    builtInDTypeId id = Null;
    std::unique_ptr<sclDataTypeProp> props;

    bool operator==(const ElementKind& o) const {
        if (id != o.id || !props != !o.props) return false;
        return !props || std::memcmp(props.get(), o.props.get(), sizeof(sclDataTypeProp)) == 0;
    }
};

ElementKind elementKindOf(const Signal::SignalImpl& signal) {
    ElementKind kind;
    kind.props = signal.getFxpProps();
    kind.id = signal.getRawDataType();
    return kind;
}

// Offsets within a composite element move with the element size: a leaf
// at byte 8 of doubles is at byte 4 of singles.
std::int32_t scaledOffset(std::int32_t offset, std::size_t newSize, std::int32_t oldSize) {
    return static_cast<std::int32_t>(static_cast<double>(offset) *
                                     (static_cast<double>(newSize) / static_cast<double>(oldSize)));
}

void applyNewLayout(ObjectRef& signal, ObjectRef& dataType, std::size_t newSize, std::int32_t oldSize,
                    std::int32_t perSample) {
    signal.setPropertyObject(strings::DataTypeID, dataType);
    signal.setPropertyInt32(strings::ObservedElemSize, static_cast<std::int32_t>(newSize));
    signal.setPropertyInt32(strings::CompositeDataSize, perSample * static_cast<std::int32_t>(newSize));
    const std::int32_t offset = signal.getPropertyInt32(strings::CompositeSigByteOffset);
    signal.setPropertyInt32(strings::CompositeSigByteOffset, scaledOffset(offset, newSize, oldSize));
}

}  // namespace

void Signal::SignalImpl::changeDataType(const builtInDTypeId& newType) {
    manager().runSafeTransaction([&] { changeDataTypeTransaction(newType); });
}

void Signal::SignalImpl::changeDataTypeFixedPoint(const builtInDTypeId& newType, long dataTypeObjectId,
                                                  const sclDataTypeProp* sourceProps,
                                                  const sclDataTypeProp* targetProps) {
    manager().runSafeTransaction(
        [&] { changeDataTypeFixedPointTransaction(newType, dataTypeObjectId, sourceProps, targetProps); });
}

void Signal::SignalImpl::changeDataTypeTransaction(const builtInDTypeId& target) {
    // A target without an element of its own would leave emptied blobs;
    // fixed point needs the descriptors of the other form.
    if (target == Pointer || target == String || target == Null || !hasBuiltInElement(target)) refuseTypeChange();
    changeDataTypeFixedPointTransaction(target, 0, nullptr, nullptr);
}

void Signal::SignalImpl::changeDataTypeFixedPointTransaction(const builtInDTypeId& target, long dataTypeObjectId,
                                                             const sclDataTypeProp* sourceProps,
                                                             const sclDataTypeProp* targetProps) {
    // Every refusal comes before the first write.
    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string classification = type ? getDataTypeClassification(type.get()) : std::string(strings::Null);
    const builtInDTypeId current = DataTypeUtil::getDataTypeIDfromName(classification, true, nullptr);
    if (current == String || current == Null) refuseTypeChange();
    // Without a descriptor a fixed-point side has no element the kernels
    // can read or write.
    if (current == FixedPoint && sourceProps == nullptr) refuseTypeChange();
    if (targetProps == nullptr && !hasBuiltInElement(target)) refuseTypeChange();
    // A descriptor the fixed-point library cannot store has no element size.
    for (const sclDataTypeProp* props : {sourceProps, targetProps})
        if (props != nullptr && sclDataTypeProp_GetSize(props) == 0) refuseTypeChange();
    const bool complex = getComplexity() == COMPLEX_SIGNAL;
    if (complex && target == Boolean) refuseTypeChange();
    const bool plain = targetProps == nullptr && sourceProps == nullptr;
    if (plain && current == target) return;
    if (getHasChildren()) refuseTypeChange();

    // The new type row, found before anything changes. A built-in target
    // takes the shared row of its id.
    std::unique_ptr<ObjectRef> newType;
    {
        long id = dataTypeObjectId;
        if (targetProps == nullptr) DataTypeUtil::getBuiltInDataTypeHandle(target, manager(), id);
        bool found = false;
        newType = manager().findObject(static_cast<std::int32_t>(id), strings::DataType, found);
        if (!found || !newType) refuseTypeChange();
    }

    // The data block and every signal reading it: one blob holds one element
    // size, so they must all be of one type.
    const int holderId = getIdOfSignalWhoHasMyData(true);
    std::unique_ptr<ObjectRef> holderRow =
        holderId == getID() ? copyHandle(row()) : manager().findObject(holderId, strings::Signal);
    Refs sharing;
    manager().findObjects(strings::Signal, {equalInt32(strings::IdOfSignalWhoHasMyData, holderId)}, sharing);
    std::vector<boost::shared_ptr<Signal>> others;
    // A holder without a type (a bus) stores no elements of its own: only
    // its block size follows.
    bool typelessHolder = false;
    if (holderRow && holderId != getID()) {
        boost::shared_ptr<Signal> holder = signaldetail::plainSignal(copyHandle(*holderRow));
        typelessHolder = !holder->getImpl()->getDataType();
        if (!typelessHolder) others.push_back(holder);
    }
    for (ObjectRef& r : sharing) {
        const int id = r.getObjectID();
        if (id != getID() && id != holderId) others.push_back(signaldetail::plainSignal(copyHandle(r)));
    }
    const ElementKind kind = elementKindOf(*this);
    // An enumeration whose definition is gone tells no element type.
    if (sourceProps == nullptr && !hasBuiltInElement(kind.id)) refuseTypeChange();
    for (const boost::shared_ptr<Signal>& other : others)
        if (!(elementKindOf(*other->getImpl()) == kind)) refuseTypeChange();

    // Sizes as stored; a signal that never had them set holds its samples
    // alone, two elements per sample when complex.
    std::int32_t composite = row().getPropertyInt32(strings::CompositeDataSize);
    std::int32_t element = row().getPropertyInt32(strings::ObservedElemSize);
    std::int32_t perSample = 1;
    if (composite <= 0 || element <= 0) {
        const std::unique_ptr<sclDataTypeProp> own = getFxpProps();
        const std::string base = DataTypeUtil::getBaseTypeClassification(classification, type.get());
        element = static_cast<std::int32_t>(DataTypeUtil::getDataSize(classification, own.get(), base, true));
        perSample = complex ? 2 : 1;
        composite = element * perSample;
    } else {
        perSample = composite / element;
    }
    if (element <= 0) refuseTypeChange();
    // The elements read from each sample must lie inside it.
    const std::size_t sourceSize =
        sourceProps ? sclDataTypeProp_GetSize(sourceProps) : DataTypeUtil::getBuiltinDataTypeSize(kind.id);
    if (sourceSize * static_cast<std::size_t>(perSample) > static_cast<std::size_t>(composite)) refuseTypeChange();

    // Each blob is read once and written once.
    std::int64_t bytesDelta = 0;
    if (holderRow) {
        Refs chunks;
        manager().findObjects(strings::Chunk, {}, chunks, {ObjectConstraint(strings::Signal, holderRow.get())});
        std::vector<char> buffer, converted;
        for (ObjectRef& chunk : chunks) {
            const auto points = static_cast<std::uint64_t>(std::max(0, chunk.getPropertyInt32(strings::NumPoints)));
            const std::uint64_t bytes = static_cast<std::uint64_t>(composite) * points;
            const std::uint64_t count = points * static_cast<std::uint64_t>(perSample);
            if (bytes > static_cast<std::uint64_t>(INT32_MAX)) raiseThroughFailureRoutine(msgid::kvr::InternalError);
            Refs parts;
            getChunkPartObjects(manager(), chunk, strings::DataChunk, parts);
            for (ObjectRef& part : parts) {
                buffer.assign(bytes, 0);
                std::int32_t read = 0;
                part.getProperty(strings::BlobData, static_cast<std::int32_t>(bytes), buffer.data(), read);
                orq::BlobSize stored;
                manager().getProperty(part, strings::BlobData, stored);
                if (!convertStoredToStoredType(converted, buffer.data(), kind.id, sourceProps, target, targetProps,
                                               count, true))
                    raiseThroughFailureRoutine(msgid::kvr::InternalError);
                buffer.swap(converted);
                part.setPropertyConstBlob(strings::BlobData,
                                          orq::BlobView{static_cast<std::uint32_t>(buffer.size()), buffer.data()});
                bytesDelta += static_cast<std::int64_t>(buffer.size()) - static_cast<std::int64_t>(stored.size);
            }
        }
    }

    const std::size_t newSize = targetProps ? sclDataTypeProp_GetSize(targetProps)
                                            : DataTypeUtil::getDataSize(DataTypeUtil::getDataTypeNameFromID(target),
                                                                        nullptr, std::string(), true);
    applyNewLayout(row(), *newType, newSize, element, perSample);
    helperUpdateMatrixChannelParentDataType(*newType);
    for (const boost::shared_ptr<Signal>& other : others)
        applyNewLayout(*other->getImplObjectRef(), *newType, newSize, element, perSample);
    if (typelessHolder && holderRow->getPropertyInt32(strings::CompositeDataSize) != 0)
        holderRow->setPropertyInt32(strings::CompositeDataSize, perSample * static_cast<std::int32_t>(newSize));

    // The bookkeeping follows the rewritten blobs; the byte totals change by
    // what the blobs grew or shrank, not by their whole new size.
    if (holderRow) {
        boost::shared_ptr<Signal> holder = signaldetail::plainSignal(copyHandle(*holderRow));
        if (bytesDelta != 0) holder->getImpl()->updateTotalNumberOfBytesWritten(bytesDelta);
        holder->getImpl()->updateMetaDataForChunkWrite(false);
    }
}

void Signal::SignalImpl::convertDataChunkUnits(ObjectRef& dataChunk, double scale, double offset, unsigned long count,
                                               const std::string& /*typeName*/, builtInDTypeId type,
                                               const sclDataTypeProp* props) {
    // The element the kernels read: an enumeration's name would tell the
    // size of the wrong integer, its id tells the stored one.
    const std::size_t elementSize =
        props ? sclDataTypeProp_GetSize(props) : DataTypeUtil::getBuiltinDataTypeSize(type);
    if (elementSize == 0) return;
    std::vector<char> blob;
    dataChunk.getPropertyBlob(strings::BlobData, blob);

    // This signal's bytes of each sample: its own elements (both parts of a
    // complex value) at its offset inside a composite element, or the
    // whole sample when it holds its samples alone.
    const auto composite = static_cast<std::uint64_t>(std::max(0, row().getPropertyInt32(strings::CompositeDataSize)));
    std::uint64_t leaf = static_cast<std::uint64_t>(std::max(0, row().getPropertyInt32(strings::ObservedElemSize)));
    if (getComplexity() == COMPLEX_SIGNAL) leaf *= 2;
    const auto byteOffset =
        static_cast<std::uint64_t>(std::max(0, row().getPropertyInt32(strings::CompositeSigByteOffset)));
    const bool interleaved = composite != 0 && leaf != 0 && (leaf < composite || byteOffset != 0);
    std::uint64_t sampleBytes = interleaved ? leaf : getSampleSizeInBytes();
    if (!interleaved)
        for (const std::uint64_t d : getVarDimsForDataChunk(dataChunk)) sampleBytes *= d;
    if (interleaved && byteOffset + leaf > composite) raiseThroughFailureRoutine(msgid::kvr::InternalError);

    std::vector<char> own;
    std::uint64_t samples = 0;
    if (interleaved) {
        samples = std::min<std::uint64_t>(count, blob.size() / composite);
        own.resize(samples * leaf);
        for (std::uint64_t i = 0; i < samples; ++i)
            std::memcpy(own.data() + i * leaf, blob.data() + i * composite + byteOffset, leaf);
    } else {
        samples = sampleBytes ? std::min<std::uint64_t>(count, blob.size() / sampleBytes) : 0;
        own.assign(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(samples * sampleBytes));
    }
    const std::uint64_t elements = own.size() / elementSize;
    std::vector<double> values;
    convertStoredValuesToDoubles(values, own.data(), type, elements, props);
    if (values.size() != elements) return;  // a type without elements: nothing to rewrite
    for (double& v : values) v = scale * v + offset;
    own.clear();
    convertDoublesToStoredType(own, values, type, elements, props, false);

    if (interleaved) {
        for (std::uint64_t i = 0; i < samples; ++i)
            std::memcpy(blob.data() + i * composite + byteOffset, own.data() + i * leaf, leaf);
    } else {
        std::memcpy(blob.data(), own.data(), own.size());
    }
    dataChunk.setPropertyConstBlob(strings::BlobData,
                                   orq::BlobView{static_cast<std::uint32_t>(blob.size()), blob.data()});
}

}  // namespace kiv
