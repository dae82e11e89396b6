/*
 * Checks how a signal's data type is read, named and changed. A signal points to a type row in the
 * repository, and the readers, predicates and labels are derived from that row. Changing the type
 * is the larger part: it rewrites the stored sample blobs and must keep the type row, element
 * size, record size and byte offsets in step for the signals that share a block. The tests
 * therefore compare the raw bytes of a chunk with the properties around them, and for refused or
 * failed changes they check that the old state is still there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fxp/sclDataTypeProp.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::DataTypeUtil;
namespace strings = kiv::strings;

const char* const kRefused = "kivstore:kvr:ChangeSignalTypeInvalid";

// Signals of a chosen type, type rows by id, and the stored blob of a chunk.
class SignalDataType : public SampleTest {
protected:
    // Type ids are handled as long by DataTypeUtil but looked up as int32, so the narrowing is
    // gathered here.
    std::unique_ptr<kiv::ObjectRef> typeRow(long id) {
        return repo().findObject(static_cast<std::int32_t>(id), strings::DataType);
    }
    long builtInId(kiv::builtInDTypeId id) {
        long type = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(id, repo(), type);
        return type;
    }
    SignalPtr typedBy(long typeId) {
        SignalPtr s = SignalTest::make();
        s->setDataType(*typeRow(typeId));
        return s;
    }
    SignalPtr typed(kiv::builtInDTypeId id) { return typedBy(builtInId(id)); }
    // The values are handed over as 1, 0, so a reader that returns 0, 1 has really ordered them.
    long enumType(const std::string& name, const std::string& base) {
        long id = 0;
        DataTypeUtil::createEnumDataType(name, {{1, "On"}, {0, "Off"}}, base, repo(), id);
        return id;
    }
    // The fraction length is the number of binary digits after the point: with 4, one stored step
    // is worth 1/16.
    long binaryPointType(int signedness, int wordLength, int fractionLength) {
        long id = 0;
        DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, signedness, wordLength, fractionLength, repo(),
                                                                  id);
        return id;
    }
    // Returns 0 when the signal has no type row, so tests can compare ids before and after a
    // change without a null check.
    static std::int32_t typeIdOf(kiv::Signal& s) {
        std::unique_ptr<kiv::ObjectRef> type;
        s.getImplObjectRef()->getPropertyObject(strings::DataTypeID, type, strings::DataType);
        return type ? type->getObjectID() : 0;
    }
    // A holder of 0 means that the signal keeps its own samples, and is passed on as a null
    // pointer. Otherwise the samples live in the chunks of the signal with that id, at the given
    // byte offset in each record of composite bytes.
    static void setSizes(kiv::Signal& s, int element, int composite, int offset, int holder) {
        s.setLeafInfoForCompositeSignal(&element, &composite, &offset, holder ? &holder : nullptr);
    }
    // Reads the first part only, which is enough for the small chunks written here. A chunk
    // without parts gives an empty result, so a size or content check fails instead of the access.
    Bytes blobOf(kiv::ObjectRef& chunk) {
        Refs parts;
        kiv::getChunkPartObjects(repo(), chunk, strings::DataChunk, parts);
        Bytes out;
        if (!parts.empty()) parts.front().getPropertyBlob(strings::BlobData, out);
        return out;
    }
    static Times timesOf(std::size_t n) {
        Times t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
        return t;
    }
};

// ---- Readers ----

TEST_F(SignalDataType, NullTypeRowMeansNoTypeAndTheAliasTextIsTheLabel) {
    SignalPtr s = SignalTest::make();
    // The alias text is set on the signal without any type row, which separates the two sources:
    // the label falls back to the text, while the predicates and the raw type look at the missing
    // row.
    s->getImplObjectRef()->setPropertyStdString(strings::DataTypeName, "Speed");
    EXPECT_FALSE(s->getDataType());
    EXPECT_FALSE(s->isEnum());
    EXPECT_FALSE(s->isDouble());
    EXPECT_FALSE(s->isStringDataType());
    EXPECT_EQ(s->getImpl()->getRawDataType(), kiv::Null);
    EXPECT_EQ(s->getDataTypeLabel(), u"Speed");
    EXPECT_TRUE(s->getOrderedEnumDefn(repo()).empty());
}

TEST_F(SignalDataType, PredicatesAndRawTypeFollowTheTypeRow) {
    struct Case {
        const char* what;
        long type;
        bool isEnum, isDouble, isString;
        kiv::builtInDTypeId raw;
    };
    // The raw type is the one the samples are stored in. An enumeration reports the integer type
    // of its base, and a fixed-point type the next integer wide enough for its word: 12 signed
    // bits go into Int16 and 20 unsigned bits into UInt32.
    const std::vector<Case> cases = {
        {"double", builtInId(kiv::Double), false, true, false, kiv::Double},
        {"string", builtInId(kiv::String), false, false, true, kiv::String},
        {"uint16", builtInId(kiv::UInt16), false, false, false, kiv::UInt16},
        {"enumeration on the host enum base", enumType("Gear", strings::PelorinIntEnumType), true, false, false,
         kiv::Int32},
        {"enumeration on uint8", enumType("Mode", "uint8"), true, false, false, kiv::UInt8},
        {"signed 12-bit binary point", binaryPointType(1, 12, 4), false, false, false, kiv::Int16},
        {"unsigned 20-bit binary point", binaryPointType(0, 20, 4), false, false, false, kiv::UInt32},
    };
    for (const Case& c : cases) {
        SignalPtr s = typedBy(c.type);
        EXPECT_EQ(s->isEnum(), c.isEnum) << c.what;
        EXPECT_EQ(s->isDouble(), c.isDouble) << c.what;
        EXPECT_EQ(s->isStringDataType(), c.isString) << c.what;
        EXPECT_EQ(s->getImpl()->getRawDataType(), c.raw) << c.what;
    }
}

// The ordered form sorts by value and not by the order of creation, which was 1 before 0.
TEST_F(SignalDataType, EnumerationDefinitionComesOrderedAndAsAMap) {
    SignalPtr s = typedBy(enumType("Mode", "uint8"));
    const kiv::EnumValueList expected = {{0, "Off"}, {1, "On"}};
    EXPECT_EQ(s->getOrderedEnumDefn(repo()), expected);
    const auto map = s->getUnorderedEnumDefn(repo());
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(1), "On");
}

// Without a block size the sample is two doubles, 2 x 8 = 16 bytes. A CompositeDataSize that is
// set wins outright: 24 is returned as it stands and is not doubled for the complex signal.
TEST_F(SignalDataType, ComplexDoubleSampleIsTwoElementsUnlessTheBlockSizeIsSet) {
    SignalPtr s = typed(kiv::Double);
    setInt(*s, strings::Complexity, 1);
    EXPECT_EQ(s->getSampleSizeInBytes(), 16u);
    setInt(*s, strings::CompositeDataSize, 24);
    EXPECT_EQ(s->getSampleSizeInBytes(), 24u);
}

TEST_F(SignalDataType, FixedPointDescriptorComesFromTheDefinitionRow) {
    // Signedness is stored 0 or non-zero: 2 is signed.
    SignalPtr binary = typedBy(binaryPointType(2, 16, 4));
    // A fraction length of 4 becomes a fixed exponent of -4, since the real value is the stored
    // integer times 2^-4. With a slope factor of 1 and a bias of 0, nothing else scales it.
    const std::unique_ptr<sclDataTypeProp> props = binary->getFxpProps();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->isSigned, 1);
    EXPECT_EQ(props->wordLength, 16);
    EXPECT_EQ(props->fixedExponent, -4);
    EXPECT_EQ(props->slopeAdjustmentFactor, 1.0);
    EXPECT_EQ(props->bias, 0.0);

    long half = 0;
    DataTypeUtil::createFixedPointDataType_Half("", repo(), half);
    EXPECT_EQ(typeRow(half)->getPropertyStdString(strings::Classification), "Half");
    const std::unique_ptr<sclDataTypeProp> halfProps = typedBy(half)->getFxpProps();
    ASSERT_TRUE(halfProps);
    EXPECT_EQ(halfProps->mode, 5);
    EXPECT_EQ(halfProps->exponentWidth, 5);
    EXPECT_EQ(halfProps->wordLength, 16);
    // A built-in type has no fixed-point descriptor, so callers must be ready for null.
    EXPECT_FALSE(typed(kiv::Double)->getFxpProps());
}

// ---- Alias and label ----

TEST_F(SignalDataType, AliasOnTheSharedRowMakesARowOfTheSignalsOwnThenRenamesIt) {
    // Both signals start on the one row that the repository keeps for double. Renaming that row in
    // place would rename the type of the other signal as well.
    SignalPtr s = typed(kiv::Double);
    SignalPtr other = typed(kiv::Double);
    const long shared = builtInId(kiv::Double);

    s->setDataTypeAliasName("Speed");
    const std::int32_t own = typeIdOf(*s);
    EXPECT_NE(own, shared);
    EXPECT_EQ(typeIdOf(*other), shared);
    EXPECT_EQ(typeRow(own)->getPropertyStdString(strings::Name), "Speed");
    EXPECT_EQ(typeRow(own)->getPropertyStdString(strings::Classification), "double");
    // The shared row must stay nameless. The alias lands on the new row and, as text, on the
    // signal itself.
    EXPECT_EQ(typeRow(shared)->getPropertyStdString(strings::Name), "");
    EXPECT_EQ(s->getImplObjectRef()->getPropertyStdString(strings::DataTypeName), "Speed");

    // The signal now has a row of its own, so a second alias changes the name there and the id
    // stays the same. A new row for each rename would leave the old ones behind.
    s->setDataTypeAliasName("Rate");
    EXPECT_EQ(typeIdOf(*s), own);
    EXPECT_EQ(typeRow(own)->getPropertyStdString(strings::Name), "Rate");
    EXPECT_EQ(s->getImplObjectRef()->getPropertyStdString(strings::DataTypeName), "Rate");
    EXPECT_EQ(s->getDataTypeLabel(), u"Rate");
}

// Each kind of type has its own source for the label: the built-in name, the class name of the
// enumeration, or a text composed from the fixed-point numbers. An enumeration whose definition
// row is gone still gets a general label instead of an error.
TEST_F(SignalDataType, LabelNamesTheTypeFromItsRow) {
    const long gear = enumType("Gear", "int8");
    const long orphan = enumType("Orphan", "int8");
    // The definition row goes, the type row stays.
    repo()
        .findObject(typeRow(orphan)->getPropertyInt32(strings::FK_DataTypeDefinitionID), strings::ClassDefinition)
        ->removeObject();
    long half = 0;
    DataTypeUtil::createFixedPointDataType_Half("", repo(), half);
    struct Case {
        const char* what;
        long type;
        std::u16string label;
    };
    // In fixdef(1,16,4) the numbers are signedness, word length and fraction length, in the order
    // in which binaryPointType takes them.
    const std::vector<Case> cases = {
        {"built-in", builtInId(kiv::Int8), u"int8"},
        {"enumeration class", gear, u"Gear"},
        {"enumeration without its definition", orphan, u"enumeration"},
        {"fixed point", binaryPointType(1, 16, 4), u"fixdef(1,16,4)"},
        {"half", half, u"half"},
    };
    for (const Case& c : cases) EXPECT_EQ(typedBy(c.type)->getDataTypeLabel(), c.label) << c.what;
}

// The source type hides the signal's own type as long as it names a real one. A source type of
// Null counts as not set, so the label returns to double.
TEST_F(SignalDataType, LabelPrefersTheSourceType) {
    SignalPtr s = typed(kiv::Double);
    s->setSourceDataType(*typeRow(builtInId(kiv::UInt16)));
    EXPECT_EQ(s->getDataTypeLabel(), u"uint16");
    s->setSourceDataType(*typeRow(builtInId(kiv::Null)));
    EXPECT_EQ(s->getDataTypeLabel(), u"double");
}

// ---- Changing the sample type ----

TEST_F(SignalDataType, RefusedChangesLeaveTheSignalAsItWas) {
    struct Case {
        const char* what;
        SignalPtr signal;
        kiv::builtInDTypeId target;
        std::string raised;
    };
    // Two signals are shared by neighbouring rows of the table, where the refused change comes
    // first. It leaves them as doubles, so the accepted row after it still starts from the type it
    // expects.
    SignalPtr complexDouble = typed(kiv::Double);
    setInt(*complexDouble, strings::Complexity, 1);
    SignalPtr parent = typed(kiv::Double);
    // The child is needed only for its link to the parent. A signal with children may be set to
    // the type it already has, but not to another.
    childOf(parent);
    const std::vector<Case> cases = {
        {"to string", typed(kiv::Double), kiv::String, kRefused},
        {"to pointer", typed(kiv::Double), kiv::Pointer, kRefused},
        {"to null", typed(kiv::Double), kiv::Null, kRefused},
        {"to an unknown id", typed(kiv::Double), static_cast<kiv::builtInDTypeId>(42), kRefused},
        {"to fixed point without a descriptor", typed(kiv::Double), kiv::FixedPoint, kRefused},
        {"from string", typed(kiv::String), kiv::Double, kRefused},
        {"without a type", SignalTest::make(), kiv::Double, kRefused},
        {"from fixed point without a descriptor", typedBy(binaryPointType(1, 16, 4)), kiv::Double, kRefused},
        {"complex to boolean", complexDouble, kiv::Boolean, kRefused},
        {"complex to single", complexDouble, kiv::Single, kNothingRaised},
        {"with children, other type", parent, kiv::Int8, kRefused},
        {"with children, same type", parent, kiv::Double, kNothingRaised},
    };
    for (const Case& c : cases) {
        const std::int32_t before = typeIdOf(*c.signal);
        // The signal gets stored samples before the change, so a refusal is tested with data at
        // stake.
        chunk(*c.signal, 1, {0.0}, Bytes(8, 1));
        EXPECT_EQ(raisedId([&] { c.signal->changeDataType(c.target); }), c.raised) << c.what;
        // The type must be unchanged only in the refused rows; the row that changes complex double
        // to single does alter it.
        if (c.raised == kRefused) {
            EXPECT_EQ(typeIdOf(*c.signal), before) << c.what;
        }
    }
}

TEST_F(SignalDataType, DoubleToInt16RewritesTheBlobsRoundingEachValue) {
    SignalPtr s = typed(kiv::Double);
    setSizes(*s, 8, 8, 0, 0);
    std::vector<double> values(1000);
    // Steps of 1.5 put every second value exactly on a half, where the rounding rule shows. Index
    // 1 gives -698.5, stored as -699, and index 999 gives 798.5, stored as 799. Truncation would
    // give -698 and 798.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 1.5 - 700.0;
    kiv::ObjectRef* c = chunk(*s, 1, timesOf(1000), bytesOf(values));
    const std::int64_t bytesBefore = s->getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);

    s->changeDataType(kiv::Int16);

    const Bytes blob = blobOf(*c);
    ASSERT_EQ(blob.size(), 2000u);
    const std::vector<std::int16_t> stored = valuesOf<std::int16_t>(blob);
    EXPECT_EQ(stored[0], -700);
    EXPECT_EQ(stored[1], -699);   // -698.5 rounds away from zero
    EXPECT_EQ(stored[999], 799);  // 798.5
    EXPECT_EQ(typeIdOf(*s), builtInId(kiv::Int16));
    EXPECT_EQ(getInt(*s, strings::ObservedElemSize), 2);
    EXPECT_EQ(getInt(*s, strings::CompositeDataSize), 2);
    EXPECT_EQ(getInt(*s, strings::CompositeSigByteOffset), 0);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 2000);
    // A thousand samples shrink from 8 to 2 bytes each, so the running total must fall by 6000. It
    // is compared with the earlier value because the total is kept on the signal and not worked
    // out from the blobs.
    EXPECT_EQ(s->getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten), bytesBefore - 6000);
}

// A type change is all or nothing. If the first chunk stayed converted while the type row still
// said double, its bytes would be read at the wrong width.
TEST_F(SignalDataType, AFailurePartWayLeavesEveryBlobAndSizeAsItWas) {
    SignalPtr s = typed(kiv::Double);
    setSizes(*s, 8, 8, 0, 0);
    kiv::ObjectRef* first = chunk(*s, 1, timesOf(2), bytesOf(std::vector<double>{1.0, 2.0}));
    kiv::ObjectRef* second = chunk(*s, 2, {5.0}, bytesOf(std::vector<double>{3.0}));
    // A point count whose bytes no blob can hold fails the second chunk
    // after the first one was rewritten.
    second->setPropertyInt32(strings::NumPoints, 300000000);
    // Taken before the change, as the blob read afterwards has to match it byte for byte.
    const Bytes before = blobOf(*first);

    EXPECT_EQ(raisedId([&] { s->changeDataType(kiv::Int16); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(blobOf(*first), before);
    EXPECT_EQ(typeIdOf(*s), builtInId(kiv::Double));
    EXPECT_EQ(getInt(*s, strings::ObservedElemSize), 8);
}

// A boolean sample takes one byte, so the blob grows from 4 to 32 bytes. The element size must be
// set to 8 even though the test never gave the signal any sizes.
TEST_F(SignalDataType, BooleanToDoubleGivesExactZerosAndOnes) {
    SignalPtr s = typed(kiv::Boolean);
    kiv::ObjectRef* c = chunk(*s, 1, timesOf(4), Bytes{0, 1, 1, 0});
    s->changeDataType(kiv::Double);
    EXPECT_EQ(valuesOf<double>(blobOf(*c)), (std::vector<double>{0.0, 1.0, 1.0, 0.0}));
    EXPECT_EQ(getInt(*s, strings::ObservedElemSize), 8);
}

// H holds the samples of G too: records of (H, G) doubles.
class SharedBlock : public SignalDataType {
protected:
    // The base fixture is set up first, since the lines after it already use it. The chunk then
    // holds two 16-byte records, (1.25, -2.0) and (3.5, 4.0): h reads 1.25 and 3.5 at offset 0,
    // and g reads -2.0 and 4.0 at offset 8.
    void SetUp() override {
        SignalDataType::SetUp();
        h = typed(kiv::Double);
        g = typed(kiv::Double);
        setSizes(*h, 8, 16, 0, 0);
        setSizes(*g, 8, 16, 8, h->getID());
        c = chunk(*h, 1, timesOf(2), bytesOf(std::vector<double>{1.25, -2.0, 3.5, 4.0}));
    }
    // The outcome is the same whichever of the two signals was changed. Halving the element size
    // halves the record from 16 to 8 bytes and moves g from offset 8 to 4. If any of these lagged
    // behind, g would read the wrong bytes.
    void expectSingles() {
        EXPECT_EQ(valuesOf<float>(blobOf(*c)), (std::vector<float>{1.25f, -2.0f, 3.5f, 4.0f}));
        for (const SignalPtr& s : {h, g}) {
            EXPECT_EQ(typeIdOf(*s), builtInId(kiv::Single));
            EXPECT_EQ(getInt(*s, strings::ObservedElemSize), 4);
            EXPECT_EQ(getInt(*s, strings::CompositeDataSize), 8);
        }
        EXPECT_EQ(getInt(*h, strings::CompositeSigByteOffset), 0);
        EXPECT_EQ(getInt(*g, strings::CompositeSigByteOffset), 4);
    }
    SignalPtr h, g;
    kiv::ObjectRef* c = nullptr;
};

// The bytes must be converted once for the block and not once per signal: a second pass would take
// the new floats for doubles and ruin them.
TEST_F(SharedBlock, ChangingTheHolderConvertsEverySignalOfTheBlockOnce) {
    h->changeDataType(kiv::Single);
    expectSingles();
}

// g has no chunk of its own, so the change has to find its way to h, whose chunk holds the bytes.
TEST_F(SharedBlock, ChangingAReaderAlsoRetypesTheHolder) {
    g->changeDataType(kiv::Single);
    expectSingles();
}

// Int64 and double are equally wide, so the record layout alone would not reveal the mismatch. The
// types themselves must be compared, and before any byte is written.
TEST_F(SharedBlock, SignalsOfDifferentTypesInOneBlockAreRefused) {
    g->setDataType(*typeRow(builtInId(kiv::Int64)));
    const Bytes before = blobOf(*c);
    EXPECT_EQ(raisedId([&] { h->changeDataType(kiv::Single); }), kRefused);
    EXPECT_EQ(blobOf(*c), before);
    EXPECT_EQ(getInt(*h, strings::ObservedElemSize), 8);
}

// The bus has no element type but owns the 16-byte records of a and b. Changing a must therefore
// also convert its sibling b and shrink the block size of the bus to 8, while the bus itself stays
// without a type.
TEST_F(SignalDataType, ABusHolderWithoutATypeKeepsItAndFollowsWithItsBlockSize) {
    SignalPtr bus = SignalTest::make();
    SignalPtr a = typed(kiv::Double);
    SignalPtr b = typed(kiv::Double);
    setInt(*bus, strings::CompositeDataSize, 16);
    setSizes(*a, 8, 16, 0, bus->getID());
    setSizes(*b, 8, 16, 8, bus->getID());
    kiv::ObjectRef* c = chunk(*bus, 1, timesOf(1), bytesOf(std::vector<double>{0.5, 2.0}));

    a->changeDataType(kiv::Single);

    EXPECT_EQ(valuesOf<float>(blobOf(*c)), (std::vector<float>{0.5f, 2.0f}));
    EXPECT_FALSE(bus->getDataType());
    EXPECT_EQ(getInt(*bus, strings::CompositeDataSize), 8);
    EXPECT_EQ(typeIdOf(*b), builtInId(kiv::Single));
    EXPECT_EQ(getInt(*b, strings::CompositeSigByteOffset), 4);
}

TEST_F(SharedBlock, UnitRewriteOfAReaderTouchesOnlyItsOwnBytes) {
    Refs parts;
    kiv::getChunkPartObjects(repo(), *c, strings::DataChunk, parts);
    // Each value of g becomes value x 2 + 1 over two points: -2 turns into -3 and 4 into 9. The
    // values of h between them, 1.25 and 3.5, must come out untouched.
    g->getImpl()->convertDataChunkUnits(parts.front(), 2.0, 1.0, 2, "double", kiv::Double, nullptr);
    EXPECT_EQ(valuesOf<double>(blobOf(*c)), (std::vector<double>{1.25, -3.0, 3.5, 9.0}));
}

// Halving gives 1.5, -1.5 and 16383.5, and the fraction is cut towards zero: 1, -1 and 16383. This
// differs from a type change, which rounds halves away from zero, so the two conversions cannot
// share one rounding step.
TEST_F(SignalDataType, UnitRewriteTruncatesIntegers) {
    SignalPtr s = typed(kiv::Int16);
    kiv::ObjectRef* c = chunk(*s, 1, timesOf(3), bytesOf(std::vector<std::int16_t>{3, -3, 32767}));
    Refs parts;
    kiv::getChunkPartObjects(repo(), *c, strings::DataChunk, parts);
    s->getImpl()->convertDataChunkUnits(parts.front(), 0.5, 0.0, 3, "int16", kiv::Int16, nullptr);
    EXPECT_EQ(valuesOf<std::int16_t>(blobOf(*c)), (std::vector<std::int16_t>{1, -1, 16383}));
}

TEST_F(SignalDataType, FixedPointFormConvertsIntoAndOutOfTheDescriptorsType) {
    SignalPtr s = typed(kiv::Double);
    kiv::ObjectRef* c = chunk(*s, 1, timesOf(3), bytesOf(std::vector<double>{1.0, -0.5, 1.03}));
    const long fxp = binaryPointType(1, 16, 4);
    // Describes the same type as the row made just above: signed, 16 bits, exponent -4. The
    // conversion takes the scaling from the descriptor and the new type id from the row, so the
    // two have to agree.
    const sclDataTypeProp props{SCL_MODE_FIXED, 1, 16, 0, -4, 1.0, 0.0, 0};

    // A type id that belongs to no row is refused, and the signal must still be double for the
    // next call to work.
    EXPECT_EQ(raisedId([&] { s->changeDataTypeFixedPoint(kiv::FixedPoint, 999999, nullptr, &props); }), kRefused);
    s->changeDataTypeFixedPoint(kiv::FixedPoint, fxp, nullptr, &props);
    // With steps of 1/16, 1.0 becomes 16 and -0.5 becomes -8. 1.03 x 16 = 16.48 is stored as 16,
    // so it comes back later as 1.0: the conversion loses what lies below one step.
    EXPECT_EQ(valuesOf<std::int16_t>(blobOf(*c)), (std::vector<std::int16_t>{16, -8, 16}));
    EXPECT_EQ(typeIdOf(*s), fxp);
    EXPECT_EQ(getInt(*s, strings::ObservedElemSize), 2);

    // The plain form has no way to pass the descriptor of the source type, so it refuses to leave
    // fixed point. The signal's own descriptor has to be read first, while the fixed-point row is
    // still in place, and handed to the other form.
    EXPECT_EQ(raisedId([&] { s->changeDataType(kiv::Double); }), kRefused);
    const std::unique_ptr<sclDataTypeProp> own = s->getFxpProps();
    s->changeDataTypeFixedPoint(kiv::Double, 0, own.get(), nullptr);
    EXPECT_EQ(valuesOf<double>(blobOf(*c)), (std::vector<double>{1.0, -0.5, 1.0}));
    EXPECT_EQ(typeIdOf(*s), builtInId(kiv::Double));
}

TEST_F(SignalDataType, ComplexPartOfAMatrixChannelRetypesTheWholeMatrix) {
    // The change starts at the lowest level, one part of the first channel, and must reach up to
    // the matrix and across to the second channel. A matrix whose elements had different types
    // could not be read as one.
    Matrix m = matrixOf({2});
    SignalPtr part = partOf(m.leaves[0], false);
    for (const SignalPtr& s : {m.matrix, m.leaves[0], m.leaves[1], part})
        s->setDataType(*typeRow(builtInId(kiv::Double)));

    part->changeDataType(kiv::Single);

    for (const SignalPtr& s : {m.matrix, m.leaves[0], m.leaves[1], part})
        EXPECT_EQ(typeIdOf(*s), builtInId(kiv::Single)) << s->getID();
}

}  // namespace
}  // namespace kivtest
