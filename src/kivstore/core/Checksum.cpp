/*
 * Reduces one host array to an MD5 digest by walking it recursively and feeding its parts to a
 * single accumulator, so the order of feeding shapes the result. The constructor does the whole
 * job: add dispatches on the array class, addNumeric and addObject take the leaves and opaque
 * values, and addHCS sends an object's properties through Visitor, which converts each to a host
 * array and calls add again. One visited set travels by reference through the entire walk. At the
 * end calcValues turns the accumulator into words, which is what copying and getString work from.
 */
#include "kivstore/core/Checksum.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <hcs/hcs.hpp>
#include <hk/hkString.hpp>
#include <hk/hk_md5ChecksumRec.hpp>
#include <hostarray/hx.hpp>
#include <pnsv/strings.hpp>

namespace kiv {

namespace {

// The largest block the accumulator takes in one call, and the piece size a
// longer block is cut into; both are part of the digest's byte stream.
constexpr std::size_t kMaxSingleBlock = 65534;
constexpr std::size_t kPieceSize = 65535;

using Visited = std::unordered_set<const void*>;

}  // namespace

class Checksum::Impl : public hk_md5ChecksumRec {
public:
    class Visitor;

    Impl() = default;
    ~Impl() override = default;

    // A block of 65534 bytes goes in with one addn call; 65535 bytes already takes the long path.
    void add(const void* data, std::size_t size) {
        if (size <= kMaxSingleBlock) {
            addn(static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
        } else {
            addLongItemToCheckSum(data, size);
        }
    }

    // 100000 bytes go in as one piece of 65535 and a tail of 34465. For an exact multiple such as
    // 131070 the tail call is still made, with zero bytes.
    void addLongItemToCheckSum(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        const std::size_t pieces = size / kPieceSize;
        for (std::size_t i = 0; i < pieces; ++i) addn(bytes + i * kPieceSize, static_cast<unsigned long>(kPieceSize));
        addn(bytes + pieces * kPieceSize, static_cast<unsigned long>(size % kPieceSize));
    }

    void add(const hxArray_tag* value, Visited& visited);
    void addHCS(const hxArray_tag* value, Visited& visited);

    void calcValues() {
        // Reading the digest resets the accumulator, so filled words mark it as taken and a second
        // call leaves them alone.
        if (!words.empty()) return;
        const hk_md5ChecksumRec::Value digest = getValueAndReset();
        words.assign(digest.begin(), digest.end());
    }

    // Stays empty until calcValues runs, and is emptied again when the walk throws.
    std::vector<std::uint32_t> words;

private:
    void addText(const char* text) {
        if (text) add(text, hkStrlen(text));
    }
    // The size is in bytes, so a text of 5 code units feeds 10.
    void addText16(const std::u16string& text) { add(text.data(), text.size() * sizeof(char16_t)); }
    void addNumeric(const hxArray_tag* value);
    void addObject(const hxArray_tag* value, Visited& visited);
};

// Feeds the readable properties of one object to the digest.
class Checksum::Impl::Visitor : public hcs::COSVisitor<hcs::COSInterface*> {
public:
    Visitor(Impl& impl, hcs::COSInterfacePtr object, Visited& visited)
        : impl_(impl), object_(std::move(object)), visited_(visited) {}
    ~Visitor() override = default;

    void visit(hcs::COSInterface* property) override;

private:
    Impl& impl_;
    hcs::COSInterfacePtr object_;
    Visited& visited_;
};

namespace {

// Hands a property value back to its description however the digest ends.
class ReleasedValue {
public:
    // Keeps a reference to the property, which must therefore outlive this guard.
    ReleasedValue(const hcs::COSPropT& property, hcs::COSValue value) : property_(property), value_(value) {}
    ~ReleasedValue() { property_.releaseValue(value_); }
    // A copy would release the same value a second time.
    ReleasedValue(const ReleasedValue&) = delete;
    ReleasedValue& operator=(const ReleasedValue&) = delete;

    hcs::COSValue get() const { return value_; }

private:
    const hcs::COSPropT& property_;
    hcs::COSValue value_;
};

}  // namespace

void Checksum::Impl::Visitor::visit(hcs::COSInterface* property) {
    const hcs::COSPropT* prop = hcs::cosiToProp(property);
    if (!prop) return;
    // A property skipped here, or for lack of get access below, leaves no trace in the digest, not
    // even its name.
    if (prop->isAbstract() || prop->isStatic() || prop->isDependent() || prop->isGrandfathered()) return;
    if (prop->getMemberGetAccess() == hcs::COSAccessNone) return;

    // Name and type go in ahead of the value, so equal values under differently named properties
    // feed different bytes.
    impl_.addText(prop->getName());
    const hcs::COSDataTypePtr type = prop->getDataType();
    impl_.addText(type.getID());

    // Declared before the converted array, so it is destroyed after it: the property value is
    // still held while the array is walked.
    ReleasedValue value(*prop, prop->getValue(object_.get()));
    static const hcs::COSInternedBase any = hcs::internal::makeInterned("any");
    const hcs::COSConversion convert = hcs::COSTypeRepository::getConversion(any, type.getID());
    // A value with no way to a host array adds nothing beyond its name and type.
    if (!convert) return;
    std::unique_ptr<hxArray_tag, THxArrayDeleter> array(convert(value.get()).array);
    if (!array) return;
    pnsvSetLocalScope(array.get());
    // Recursion point: a property holding another object comes back through add to addHCS with the
    // same visited set.
    impl_.add(array.get(), visited_);
}

void Checksum::Impl::add(const hxArray_tag* value, Visited& visited) {
    // The class code leads every value. It keeps an int32 5 apart from a double 5, since both
    // scalars are then fed as the double 5.0.
    const std::int32_t classCode = hxGetArrayType(value);
    add(&classCode, sizeof classCode);
    switch (classCode) {
        case HX_CELL_CLASS: {
            hxArray_tag* const* cells = hxGetCells(value);
            const hxSize n = hxGetNumberOfElements(value);
            for (hxSize i = 0; i < n; ++i) {
                if (cells[i]) add(cells[i], visited);
            }
            break;
        }
        case HX_STRUCT_CLASS:
        case HX_OBJECT_CLASS: {
            hxArray_tag* const* fields = hxGetFields(value);
            // Fields of all the struct's elements are walked as one flat run: 2 elements with 3
            // fields give 6 slots.
            const hxSize n = hxGetNumberOfElements(value) * static_cast<hxSize>(hxGetNumberOfFields(value));
            for (hxSize i = 0; i < n; ++i) {
                if (fields[i]) add(fields[i], visited);
            }
            break;
        }
        case HX_LOGICAL_CLASS:
        case HX_DOUBLE_CLASS:
        case HX_SINGLE_CLASS:
        case HX_INT8_CLASS:
        case HX_UINT8_CLASS:
        case HX_INT16_CLASS:
        case HX_UINT16_CLASS:
        case HX_INT32_CLASS:
        case HX_UINT32_CLASS:
        case HX_INT64_CLASS:
        case HX_UINT64_CLASS:
            addNumeric(value);
            break;
        case HX_CHAR_CLASS: {
            const std::string text = hxArrayToStdString(value);
            add(text.data(), text.size());
            break;
        }
        case HX_OPAQUE_CLASS:
            addObject(value, visited);
            break;
        // Any other class adds just its class code.
        default:
            break;
    }
}

void Checksum::Impl::addNumeric(const hxArray_tag* value) {
    // A real scalar of any numeric or logical class is widened to double and fed as 8 bytes; other
    // arrays feed their raw element data.
    if (hxGetNumberOfElements(value) == 1 && !hxIsComplex(value)) {
        const double scalar = hxGetScalar(value);
        add(&scalar, sizeof scalar);
        return;
    }
    add(hxGetData(value), hxGetNumNonZeroEl(value) * hxGetElementSize(value));
    if (hxIsSparse(value)) {
        add(hxGetIr(value), hxGetNzmax(value) * sizeof(hxIndex));
        add(hxGetJc(value), (hxGetN(value) + 1) * sizeof(hxIndex));
    }
}

void Checksum::Impl::addObject(const hxArray_tag* value, Visited& visited) {
    // An opaque value that is not a class object adds nothing after its class code.
    if (!omIsHCS(value)) return;
    if (pnsvIsStringScalar(value)) {
        addText16(pnsvGetUstringFromStringScalar(value));
    } else if (hxIsA(value, "string")) {
        for (const std::u16string& text : pnsvGetStringsVectorFromStringObject(value, CHAR_INTERFACE_STRINGS_ONLY)) {
            addText16(text);
        }
    } else {
        addHCS(value, visited);
    }
}

void Checksum::Impl::addHCS(const hxArray_tag* value, Visited& visited) {
    const std::uint64_t n = hxGetNumberOfElements(value);
    // The count covers elements the loop then skips: an array of three with one deleted still
    // feeds 3.
    add(&n, sizeof n);
    for (std::uint64_t i = 0; i < n; ++i) {
        hcs::COSInterfacePtr element = omGetArrayElement(value, static_cast<std::size_t>(i));
        if (!element || element->isDeleted()) continue;
        const hcs::COSClass* cls = element->getClass();
        if (!cls) continue;
        const hcs::COSPackage* package = cls->getPackage();
        const char* packageName = package ? package->getName() : nullptr;
        if (packageName && std::strcmp(packageName, "meta") == 0) continue;
        // Also keeps an object reached twice in one value from feeding twice.
        if (!visited.insert(element.get()).second) continue;

        addText(cls->getName());
        if (cls->isEnumeration()) {
            const std::size_t count = omGetNumberOfElementsInUnderlyingArray(value);
            for (std::size_t k = 0; k < count; ++k) addText(cls->getEnumerationMemberName(value, k));
        }
        // Sharing visited is what ends a cycle. If A holds B and B holds A, the second arrival at
        // A fails the insert above and stops there.
        Visitor visitor(*this, element, visited);
        cls->visitProperties(visitor);
        // Properties attached to this element itself follow those its class declares.
        hcs::COSIterator attached = element->getPropertyIterator();
        while (attached.hasMoreElements()) visitor.visit(attached.nextElement());
    }
}

Checksum::Checksum(const hxArray_tag* value) : m_pImpl(std::make_unique<Impl>()) {
    Visited visited;
    try {
        m_pImpl->add(value, visited);
        m_pImpl->calcValues();
    } catch (...) {
        // A value the walk cannot read has no checksum; callers take the
        // empty text as "none".
        m_pImpl->words.clear();
    }
}

Checksum::Checksum(const Checksum& other) : m_pImpl(std::make_unique<Impl>()) {
    // Just the finished words are copied; the new accumulator starts fresh and is not needed
    // again.
    m_pImpl->words = other.m_pImpl->words;
}

Checksum::~Checksum() = default;

std::string Checksum::getString() const {
    std::string text;
    for (std::size_t i = 0; i < m_pImpl->words.size(); ++i) {
        // The separator goes before every word but the first, so words 1, 2, 3, 4 give "1-2-3-4"
        // and no words give an empty text.
        if (i) text += '-';
        text += std::to_string(m_pImpl->words[i]);
    }
    return text;
}

}  // namespace kiv
