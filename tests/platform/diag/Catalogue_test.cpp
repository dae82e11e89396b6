/*
 * Keeps the message catalogue and a hand-written list of known messages in step. The first test
 * goes from the list to the catalogue and formats each message with marked arguments. The second
 * checks the catalogue table on its own for order, uniqueness and slot numbering. The third goes
 * from the catalogue back to the list, so together they require both to hold the same ids. Adding
 * or removing a message, or changing its argument count, therefore means editing the list here as
 * well as the catalogue.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/Catalogue.hpp>

namespace {

// The argument count must match both the catalogue's own count and the slots in the text, since
// the tests compare all three.
struct Known {
    const char* component;
    const char* id;
    int args;
};

// Every message id the library raises or looks up, with the number of
// arguments it is built with.
const std::vector<Known> kKnownMessages = {
    {"bedrock:core", "OutOfMemory", 0},
    {"pnsv:sv", "ErrorWithContext", 1},
    {"pnsv:sv", "Interrupted", 0},
    {"pnsv:sv", "NoDiagnostic", 0},
    {"pnsv:sv", "UnexpectedException", 0},
    {"pnsv:sv", "UnexpectedStdException", 1},
    {"cmdrelay:relay", "NotMainThread", 0},
    {"cmdrelay:relay", "RuntimeError", 1},
    {"hcs:cos", "DeletedObject", 0},
    {"hcs:cos", "DuplicateClass", 1},
    {"hcs:cos", "DuplicateFunction", 1},
    {"hcs:cos", "DuplicateMember", 1},
    {"hcs:cos", "DuplicatePackage", 1},
    {"hcs:cos", "InvalidName", 0},
    {"hcs:cos", "InvalidObjectArray", 1},
    {"hcs:cos", "InvalidSignature", 1},
    {"hcs:cos", "NoSuchEnumerationMember", 2},
    {"hcs:cos", "NotEnumeration", 1},
    {"hcs:session", "ArgumentType", 3},
    {"hcs:session", "NoConstructor", 1},
    {"hcs:session", "NoStartup", 1},
    {"hcs:session", "NoSuchClass", 1},
    {"hcs:session", "NoSuchFunction", 2},
    {"hcs:session", "NoSuchMethod", 2},
    {"hcs:session", "NoSuchPackage", 1},
    {"hcs:session", "NotEnoughInputs", 3},
    {"hcs:session", "NotInstanceMethod", 2},
    {"hcs:session", "NotStatic", 2},
    {"hcs:session", "TooManyInputs", 3},
    {"hcs:session", "UnsupportedType", 1},
    {"hcs:session", "ValueType", 2},
    {"hostfn:hostfn", "InvalidFunctionName", 0},
    {"hostfn:hostfn", "NoInterpreter", 0},
    {"hostfn:hostfn", "NotEnoughInputs", 1},
    {"hostfn:hostfn", "NotStringObject", 0},
    {"hostfn:hostfn", "NotStringScalar", 0},
    {"hostfn:hostfn", "OutputNotAssigned", 2},
    {"hostfn:hostfn", "TooManyOutputs", 1},
    {"hostfn:hostfn", "UndefinedFunction", 1},
    {"hcs:cos", "NotInstantiable", 1},
    {"hcs:cos", "NullDescription", 0},
    {"orq:schema", "EntityLimit", 2},
    {"orq:schema", "ExternalEntity", 2},
    {"orq:schema", "IncludeOutsideRoot", 2},
    {"orq:schema", "InvalidSchema", 2},
    {"orq:schema", "MissingInverse", 2},
    {"orq:schema", "NotRegularFile", 1},
    {"orq:schema", "SchemaNotFound", 1},
    {"orq:schema", "VersionTooLong", 2},
    {"orq:store", "BlobRange", 4},
    {"orq:store", "ConflictingTable", 2},
    {"orq:store", "EmptyHandle", 1},
    {"orq:store", "IdsExhausted", 0},
    {"orq:store", "InvalidQuery", 1},
    {"orq:store", "NoSuchObject", 2},
    {"orq:store", "NotOpen", 0},
    {"orq:store", "Transaction", 1},
    {"orq:store", "TypeMismatch", 2},
    {"orq:store", "Unsupported", 1},
    {"orq:store", "WrongClass", 2},
    {"rowvault:rvfile", "CannotOpen", 2},
    {"rowvault:rvfile", "SqlFailure", 2},
    {"rowvault:rvfile", "Corrupt", 2},
    {"rowvault:rvfile", "Locked", 2},
    {"PNDD:pndd", "DictFuncThrewException", 0},
    {"PNDD:pndd", "DictFuncThrewStdException", 1},
    {"kivstore:kvr", "ChangeSignalTypeInvalid", 0},
    {"kivstore:kvr", "ChildObject", 0},
    {"kivstore:kvr", "CompMinusBaseSignalName", 0},
    {"kivstore:kvr", "CompMinusBaseSignalTooltip", 2},
    {"kivstore:kvr", "ComparisonSourceSignalName", 2},
    {"kivstore:kvr", "ComplexFormatOnRealSignal", 0},
    {"kivstore:kvr", "ConvertSignalSourceUnitInvalid", 2},
    {"kivstore:kvr", "ConvertSignalTypeInvalid", 0},
    {"kivstore:kvr", "CouldNotReadVexFile", 1},
    {"kivstore:kvr", "CouldNotWriteToVexFile", 1},
    {"kivstore:kvr", "DeleteStreamingSignal", 0},
    {"kivstore:kvr", "DiffTolLowerSignalName", 0},
    {"kivstore:kvr", "DiffTolUpperSignalName", 0},
    {"kivstore:kvr", "FailureRegionSignalName", 0},
    {"kivstore:kvr", "FailureRegionTooltip", 0},
    {"kivstore:kvr", "ImagSignalName", 1},
    {"kivstore:kvr", "IndexExceeds", 0},
    {"kivstore:kvr", "IntegerExpected", 0},
    {"kivstore:kvr", "IntegerScalarExpected", 0},
    {"kivstore:kvr", "InternalError", 0},
    {"kivstore:kvr", "InvalidColor", 0},
    {"kivstore:kvr", "InvalidData", 0},
    {"kivstore:kvr", "InvalidDimensions", 0},
    {"kivstore:kvr", "InvalidEntryType", 0},
    {"kivstore:kvr", "InvalidFile", 1},
    {"kivstore:kvr", "InvalidObject", 1},
    {"kivstore:kvr", "InvalidProperty", 1},
    {"kivstore:kvr", "MismatchedPropVal", 0},
    {"kivstore:kvr", "NoSuchObject", 0},
    {"kivstore:kvr", "NoSuchObjectType", 1},
    {"kivstore:kvr", "NoSuchRun", 0},
    {"kivstore:kvr", "NoSuchSignal", 0},
    {"kivstore:kvr", "NumericScalarExpected", 0},
    {"kivstore:kvr", "OperationNotAvailable", 1},
    {"kivstore:kvr", "ParentObject", 0},
    {"kivstore:kvr", "PassSignalName", 0},
    {"kivstore:kvr", "PassSignalTooltip", 0},
    {"kivstore:kvr", "PropNameString", 0},
    {"kivstore:kvr", "PropertyNotSet", 1},
    {"kivstore:kvr", "RealSignalName", 1},
    {"kivstore:kvr", "SignedDiffSignalTooltip", 2},
    {"kivstore:kvr", "StorageLocCreateFail", 1},
    {"kivstore:kvr", "StorageLocIsFile", 1},
    {"kivstore:kvr", "StorageMemDuringStreaming", 0},
    {"kivstore:kvr", "TempFolderUnusable", 1},
    {"kivstore:kvr", "TolLowerSignalName", 0},
    {"kivstore:kvr", "TolLowerSignalTooltip", 1},
    {"kivstore:kvr", "TolUpperSignalName", 0},
    {"kivstore:kvr", "TolUpperSignalTooltip", 1},
    {"kivstore:kvr", "ProfileSessionObject", 0},
    {"kivstore:kvr", "NoWorkerRepository", 1},
    {"kivstore:cloud_wick", "NoDataPointsAtTimeValue", 0},
    {"kivstore:cloud_wick", "NoDataPointsForStream", 0},
    {"KIV:kiv", "INVALID_INTERP", 0},
    {"KIV:kiv", "INVALID_SYNC", 0},
    {"KIV:kiv", "InvalidFileName", 1},
    {"KIV:kiv", "InvalidRUNPAKFile", 1},
    {"KIV:kiv", "InvalidRunID", 0},
    {"KIV:kiv", "LowDiskSpaceRecordOff", 0},
    {"KIV:kiv", "LowDiskSpaceRunDelete", 1},
    {"KIV:kiv", "MGLoading", 0},
    {"KIV:kiv", "MGSaveLoadComplete", 0},
    {"KIV:kiv", "MGSaving", 0},
    {"KIV:kiv", "RUNPAKFinalizing", 1},
    {"KIV:kiv", "RUNPAKInsufficientWritePermissions", 1},
    {"KIV:kiv", "RUNPAKReading", 1},
    {"KIV:kiv", "RUNPAKWriting", 1},
    {"KIV:kiv", "SaveViewFilenameError", 1},
    {"KIV:kiv", "SetCompositeValues", 0},
    {"KIV:kiv", "UnresolvedUnit", 1},
    {"pnunitsys:units", "DatabaseUnavailable", 0},
    {"pnunitsys:units", "NotAffine", 2},
    {"pnunitsys:units", "NotConvertible", 2},
    {"pnunitsys:units", "UnknownUnit", 1},
    // Session package layer.
    {"opcpkg:package", "CannotOpen", 2},
    {"opcpkg:package", "InvalidPackage", 2},
    {"opcpkg:package", "InvalidPartName", 1},
    {"opcpkg:package", "DuplicatePartName", 1},
    {"opcpkg:package", "NoSuchPart", 1},
    {"opcpkg:package", "InvalidCompression", 1},
    {"opcpkg:package", "WrongMode", 1},
    {"opcpkg:package", "CorruptPart", 2},
    {"opcpkg:package", "WriteFailed", 2},
    {"opcpkg:package", "Cancelled", 1},
    {"opcpkg:package", "DuplicateRelationshipId", 1},
};

// The slot numbers a catalogue text uses.
std::set<int> slotsOf(std::string_view text) {
    // Collects the number from each brace pair that holds only digits, so "{0} of {12}" gives 0
    // and 12. A repeated slot appears once because the result is a set. Braces that are empty,
    // unclosed or hold other characters are passed over without an error.
    std::set<int> slots;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        // The scan looks ahead with j and leaves i alone, so the outer loop still visits every
        // character. In "{{0}" the first brace fails to match, and the second one then yields slot
        // 0.
        std::size_t j = i + 1;
        // Builds the number digit by digit: for "12" it becomes 1, then 1 * 10 + 2 = 12.
        int n = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
        // At least one digit is needed, otherwise "{}" would count as slot 0. The length is tested
        // before the closing brace is read, because the text may end right after the digits.
        if (j > i + 1 && j < text.size() && text[j] == '}') slots.insert(n);
    }
    return slots;
}

TEST(MessageCatalogue, EveryKnownMessageHasTextAndSubstitutesItsArguments) {
    for (const auto& k : kKnownMessages) {
        // Names the message in any failure below, as the loop runs through the whole list inside
        // one test.
        SCOPED_TRACE(std::string(k.component) + ":" + k.id);
        // A missing message ends the whole test at once, since formatting it would only exercise
        // the fallback. The later checks are non-fatal, so one run can report several faulty
        // messages.
        ASSERT_TRUE(textcatalog::hasMessage(k.component, k.id));
        EXPECT_EQ(textcatalog::messageArgCount(k.component, k.id), k.args);

        textcatalog::BaseMsgID m(k.component, k.id);
        // Wraps each argument in angle quotes, giving «arg0», «arg1» and so on, so that finding
        // one in the result cannot be mistaken for ordinary catalogue wording. The index becomes a
        // single character, which works for up to ten arguments. The list needs at most four.
        for (int i = 0; i < k.args; ++i) m.addArg(u"\u00ABarg" + std::u16string(1, char16_t(u'0' + i)) + u"\u00BB");
        const std::u16string text = textcatalog::messageUText(m);
        EXPECT_FALSE(text.empty());
        // The search covers the whole text, so a catalogue entry with this word followed by a
        // space would fail here too, even if its id is known.
        EXPECT_EQ(text.find(u"Message "), std::u16string::npos);  // not the unknown-id fallback
        for (int i = 0; i < k.args; ++i) {
            // Looks for the argument's own text, so a message that declares an argument but never
            // shows it fails with that argument's number.
            EXPECT_NE(text.find(m.args()[static_cast<std::size_t>(i)].toUString()), std::u16string::npos)
                << "argument " << i << " missing";
        }
        // The marked arguments contain no braces, so any slot found now comes from the catalogue
        // text and was left unfilled.
        EXPECT_TRUE(slotsOf(textcatalog::messageText(m)).empty()) << "unfilled slot";
    }
}

TEST(MessageCatalogue, TableIsUniqueAndEachTextUsesExactlyItsSlots) {
    const auto& all = textcatalog::catalogueEntries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& e = all[i];
        SCOPED_TRACE(std::string(e.component) + ":" + std::string(e.id));
        if (i > 0) {
            // Entries are compared by component first and then by id. The strict comparison covers
            // two faults at once: equal neighbours fail as duplicates and a larger predecessor
            // fails as unsorted. Checking neighbours is enough, because in a sorted table
            // duplicates stand next to each other.
            EXPECT_LT(std::tie(all[i - 1].component, all[i - 1].id), std::tie(e.component, e.id)) << "duplicate or unsorted";
        }
        EXPECT_FALSE(e.text.empty());
        // Slots must run from 0 without gaps. An entry with two arguments needs exactly {0} and
        // {1}, so using {0} and {2} fails, and so does leaving one out. With no arguments the set
        // is empty and the text may hold no slot at all.
        std::set<int> expected;
        for (int s = 0; s < e.argCount; ++s) expected.insert(s);
        EXPECT_EQ(slotsOf(e.text), expected);
    }
}

TEST(MessageCatalogue, HoldsNoEntryMissingFromTheKnownList) {
    // Pairs of component and id, because the same id can occur under several components:
    // CannotOpen and NotEnoughInputs both do.
    std::set<std::pair<std::string, std::string>> known;
    for (const auto& k : kKnownMessages) known.emplace(k.component, k.id);
    // The set drops repeats, so a smaller size means that the list names some message twice.
    EXPECT_EQ(known.size(), kKnownMessages.size()) << "duplicate in the known list";
    for (const auto& e : textcatalog::catalogueEntries()) {
        // Non-fatal, so a single run names all the catalogue entries that still have to be added
        // to the list.
        EXPECT_TRUE(known.count({std::string(e.component), std::string(e.id)}))
            << e.component << ":" << e.id << " is not in the known list";
    }
}

}  // namespace
