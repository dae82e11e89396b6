/*
 * Builds compile-time pairs of component and id strings, which identify a message without its text
 * or arguments. Each namespace under msgid defines its component constant first and passes that
 * constant to its keys, so the component string is written once and the keys agree on it. At a
 * call site a key goes into the MessageKey constructor of BaseMsgID, which copies both strings and
 * takes the arguments; the catalogue functions then work from that BaseMsgID. The constants are
 * fixed at compile time and hold no mutable state, so they need no set-up call and can be used
 * while other static objects are being constructed.
 */
#pragma once

#include <string>

// The components and ids of the catalogue's messages (their texts are in
// MessageCatalogue.cpp). One namespace per component; each id is a key that
// names its component too, so a throw site reads
//     textcatalog::BaseMsgID(msgid::kvr::InvalidProperty, {propertyName})
// and an id cannot be paired with another component.

namespace textcatalog {

// Kept as an aggregate of two plain pointers so that the keys below can be constexpr; a
// std::string member would not allow that for namespace-scope constants. The struct owns nothing
// and copies only pointers, so both must refer to text that outlives the key, as string literals
// do. Neither may be null, because fullID() builds a std::string from component and appends id.
// There is no slot count here, so the compiler does not check a throw site's arguments against the
// text; messageArgCount() gives the number for a known message.
struct MessageKey {
    // May itself contain a colon: "pnsv:sv" with "Interrupted" gives "pnsv:sv:Interrupted". To
    // split a full id back into its parts, cut at the last colon, since the ids below contain
    // none. Comparing this pointer with == compares addresses, not text, so compare the strings or
    // fullID() instead.
    const char* component;
    // Must be initialised second: both fields have the same type, so swapped initialisers would
    // compile and give a reversed full id such as "NotFound:fsys".
    const char* id;

    // "component:id", the form exceptions report as their id.
    std::string fullID() const { return std::string(component) + ":" + id; }
};

}  // namespace textcatalog

namespace msgid {

// bedrock:core: base library.
namespace core {
// This constant must come before the keys of its namespace, because their initialisers name it.
// msgid itself has no component, so a new namespace that leaves it out fails to compile instead of
// picking up a neighbour's value. Since each namespace uses the same name, using-directives for
// two of them make a bare "component" ambiguous; qualify it there.
inline constexpr const char* component = "bedrock:core";
// inline gives one object shared by the translation units that include this header; constexpr
// alone would give each its own copy. The C++ name and the string are the same text by convention
// only: a misspelt string still compiles and changes the reported id, here
// "bedrock:core:OutOfMemory".
inline constexpr textcatalog::MessageKey OutOfMemory{component, "OutOfMemory"};
}  // namespace core

// pnsv:sv: host services.
namespace sv {
// The full ids built from this component are spelled out in the comments of pnsv/diagnostics.hpp,
// so a change to this string or to an id below has to be made there too.
inline constexpr const char* component = "pnsv:sv";
// Goes with the context argument of pnsvThrowIExceptionFromDiagnostic: the context becomes the
// text of this failure and the diagnostic's own failure becomes its cause. Code that looks for the
// original id therefore has to look in getCauses() as well.
inline constexpr textcatalog::MessageKey ErrorWithContext{component, "ErrorWithContext"};
// The id alone does not mark a diagnostic as an interruption; Diagnostic keeps a separate flag for
// that, read through isInterrupt().
inline constexpr textcatalog::MessageKey Interrupted{component, "Interrupted"};
// Covers throwing a default-constructed Diagnostic, which holds no exception to throw.
inline constexpr textcatalog::MessageKey NoDiagnostic{component, "NoDiagnostic"};
// The fallback for a caught object that is neither a message-id exception, a thread interruption
// nor a std::exception, and for a call made with no exception in flight. Such an object offers no
// what() text, which is why this id is separate from UnexpectedStdException.
inline constexpr textcatalog::MessageKey UnexpectedException{component, "UnexpectedException"};
inline constexpr textcatalog::MessageKey UnexpectedStdException{component, "UnexpectedStdException"};
}  // namespace sv

// cmdrelay:relay: host request relay.
namespace relay {
// The namespace carries only the last part of the component, as "cmdrelay:relay" is not a valid
// C++ name. The string, not the namespace, is what reaches the full id:
// "cmdrelay:relay:NotMainThread".
inline constexpr const char* component = "cmdrelay:relay";
inline constexpr textcatalog::MessageKey NotMainThread{component, "NotMainThread"};
inline constexpr textcatalog::MessageKey RuntimeError{component, "RuntimeError"};
}  // namespace relay

// hcs:cos: class system.
namespace cos {
// Shares its first part with hcs:session below. The two are still separate components, so a search
// by component has to use the whole string and not just "hcs".
inline constexpr const char* component = "hcs:cos";
inline constexpr textcatalog::MessageKey DeletedObject{component, "DeletedObject"};
inline constexpr textcatalog::MessageKey DuplicateClass{component, "DuplicateClass"};
inline constexpr textcatalog::MessageKey DuplicateFunction{component, "DuplicateFunction"};
inline constexpr textcatalog::MessageKey DuplicateMember{component, "DuplicateMember"};
inline constexpr textcatalog::MessageKey DuplicatePackage{component, "DuplicatePackage"};
inline constexpr textcatalog::MessageKey InvalidName{component, "InvalidName"};
inline constexpr textcatalog::MessageKey InvalidObjectArray{component, "InvalidObjectArray"};
inline constexpr textcatalog::MessageKey InvalidSignature{component, "InvalidSignature"};
inline constexpr textcatalog::MessageKey NoSuchEnumerationMember{component, "NoSuchEnumerationMember"};
inline constexpr textcatalog::MessageKey NotEnumeration{component, "NotEnumeration"};
inline constexpr textcatalog::MessageKey NotInstantiable{component, "NotInstantiable"};
inline constexpr textcatalog::MessageKey NullDescription{component, "NullDescription"};
}  // namespace cos

// hcs:session: host session.
namespace session {
// Full ids here read like "hcs:session:NoSuchClass". Moving a key to another namespace changes its
// full id even when its name stays the same, because the component comes from the enclosing
// namespace.
inline constexpr const char* component = "hcs:session";
inline constexpr textcatalog::MessageKey ArgumentType{component, "ArgumentType"};
inline constexpr textcatalog::MessageKey NoConstructor{component, "NoConstructor"};
inline constexpr textcatalog::MessageKey NoStartup{component, "NoStartup"};
inline constexpr textcatalog::MessageKey NoSuchClass{component, "NoSuchClass"};
inline constexpr textcatalog::MessageKey NoSuchFunction{component, "NoSuchFunction"};
inline constexpr textcatalog::MessageKey NoSuchMethod{component, "NoSuchMethod"};
inline constexpr textcatalog::MessageKey NoSuchPackage{component, "NoSuchPackage"};
// hostfn declares a key with this same id. The two differ only in component,
// "hcs:session:NotEnoughInputs" against "hostfn:hostfn:NotEnoughInputs", so a handler must compare
// the full id and not id() alone.
inline constexpr textcatalog::MessageKey NotEnoughInputs{component, "NotEnoughInputs"};
inline constexpr textcatalog::MessageKey NotInstanceMethod{component, "NotInstanceMethod"};
inline constexpr textcatalog::MessageKey NotStatic{component, "NotStatic"};
inline constexpr textcatalog::MessageKey TooManyInputs{component, "TooManyInputs"};
inline constexpr textcatalog::MessageKey UnsupportedType{component, "UnsupportedType"};
inline constexpr textcatalog::MessageKey ValueType{component, "ValueType"};
}  // namespace session

// hostfn:hostfn: host functions.
namespace hostfn {
// Both parts are the same word, and both belong in the string: a full id is
// "hostfn:hostfn:UndefinedFunction", not "hostfn:UndefinedFunction".
inline constexpr const char* component = "hostfn:hostfn";
inline constexpr textcatalog::MessageKey InvalidFunctionName{component, "InvalidFunctionName"};
inline constexpr textcatalog::MessageKey NoInterpreter{component, "NoInterpreter"};
inline constexpr textcatalog::MessageKey NotEnoughInputs{component, "NotEnoughInputs"};
inline constexpr textcatalog::MessageKey NotStringObject{component, "NotStringObject"};
inline constexpr textcatalog::MessageKey NotStringScalar{component, "NotStringScalar"};
inline constexpr textcatalog::MessageKey OutputNotAssigned{component, "OutputNotAssigned"};
inline constexpr textcatalog::MessageKey TooManyOutputs{component, "TooManyOutputs"};
inline constexpr textcatalog::MessageKey UndefinedFunction{component, "UndefinedFunction"};
}  // namespace hostfn

// fsys: file system. Its exceptions carry the full id and have no catalogue text.
namespace fsys {
// A component without a colon, so a full id has two parts, as in "fsys:NotFound", where most
// components here give three. Code that takes ids apart must not count on a fixed number of parts.
inline constexpr const char* component = "fsys";
// With no catalogue entry for these keys, messageText() falls back to a text made of the full id
// and the arguments. Anything the reader should learn, such as a path, has to be passed as an
// argument or given as the exception's own message text.
inline constexpr textcatalog::MessageKey CopyFailed{component, "CopyFailed"};
inline constexpr textcatalog::MessageKey CreateDirectoryFailed{component, "CreateDirectoryFailed"};
inline constexpr textcatalog::MessageKey NotFound{component, "NotFound"};
inline constexpr textcatalog::MessageKey RemoveAllFailed{component, "RemoveAllFailed"};
inline constexpr textcatalog::MessageKey RemoveFailed{component, "RemoveFailed"};
inline constexpr textcatalog::MessageKey RenameFailed{component, "RenameFailed"};
inline constexpr textcatalog::MessageKey StatusFailed{component, "StatusFailed"};
inline constexpr textcatalog::MessageKey TargetExists{component, "TargetExists"};
inline constexpr textcatalog::MessageKey TempDirectoryFailed{component, "TempDirectoryFailed"};
inline constexpr textcatalog::MessageKey TmpnamFailed{component, "TmpnamFailed"};
}  // namespace fsys

// hostarray: host arrays. As fsys, ids without a catalogue text.
namespace hostarray {
// Gives two-part ids such as "hostarray:NotCell". messageArgCount() answers -1 for ids the
// catalogue does not know, which must not be read as a text with zero slots.
inline constexpr const char* component = "hostarray";
inline constexpr textcatalog::MessageKey AlreadyOwned{component, "AlreadyOwned"};
inline constexpr textcatalog::MessageKey EmptyArray{component, "EmptyArray"};
// Distinct from OutOfRange further down, which is a key of its own with the full id
// "hostarray:OutOfRange"; a handler for one does not match the other.
inline constexpr textcatalog::MessageKey IndexOutOfRange{component, "IndexOutOfRange"};
inline constexpr textcatalog::MessageKey InvalidClass{component, "InvalidClass"};
inline constexpr textcatalog::MessageKey InvalidClassName{component, "InvalidClassName"};
inline constexpr textcatalog::MessageKey InvalidComplexity{component, "InvalidComplexity"};
inline constexpr textcatalog::MessageKey InvalidDimensions{component, "InvalidDimensions"};
inline constexpr textcatalog::MessageKey InvalidFieldName{component, "InvalidFieldName"};
inline constexpr textcatalog::MessageKey InvalidPropertyName{component, "InvalidPropertyName"};
inline constexpr textcatalog::MessageKey NoSuchField{component, "NoSuchField"};
inline constexpr textcatalog::MessageKey NotCell{component, "NotCell"};
inline constexpr textcatalog::MessageKey NotChar{component, "NotChar"};
inline constexpr textcatalog::MessageKey NotNumeric{component, "NotNumeric"};
inline constexpr textcatalog::MessageKey NotObject{component, "NotObject"};
inline constexpr textcatalog::MessageKey NotStruct{component, "NotStruct"};
inline constexpr textcatalog::MessageKey NullArray{component, "NullArray"};
inline constexpr textcatalog::MessageKey NullText{component, "NullText"};
inline constexpr textcatalog::MessageKey OutOfRange{component, "OutOfRange"};
inline constexpr textcatalog::MessageKey TooLarge{component, "TooLarge"};
}  // namespace hostarray

// orq:schema: object store: schema files.
namespace orqschema {
// The namespace joins both parts of "orq:schema" into one name, unlike most others here, which use
// the last part only. The colon stays in the string, so ids read "orq:schema:InvalidSchema".
inline constexpr const char* component = "orq:schema";
inline constexpr textcatalog::MessageKey EntityLimit{component, "EntityLimit"};
inline constexpr textcatalog::MessageKey ExternalEntity{component, "ExternalEntity"};
inline constexpr textcatalog::MessageKey IncludeOutsideRoot{component, "IncludeOutsideRoot"};
inline constexpr textcatalog::MessageKey InvalidSchema{component, "InvalidSchema"};
inline constexpr textcatalog::MessageKey MissingInverse{component, "MissingInverse"};
inline constexpr textcatalog::MessageKey NotRegularFile{component, "NotRegularFile"};
inline constexpr textcatalog::MessageKey SchemaNotFound{component, "SchemaNotFound"};
inline constexpr textcatalog::MessageKey VersionTooLong{component, "VersionTooLong"};
}  // namespace orqschema

// orq:store: object store.
namespace orqstore {
// Named like orqschema, with both parts joined; full ids read "orq:store:NotOpen".
inline constexpr const char* component = "orq:store";
inline constexpr textcatalog::MessageKey BlobRange{component, "BlobRange"};
inline constexpr textcatalog::MessageKey ConflictingTable{component, "ConflictingTable"};
inline constexpr textcatalog::MessageKey EmptyHandle{component, "EmptyHandle"};
inline constexpr textcatalog::MessageKey IdsExhausted{component, "IdsExhausted"};
inline constexpr textcatalog::MessageKey InvalidQuery{component, "InvalidQuery"};
// kvr has a NoSuchObject too. Here the full id is "orq:store:NoSuchObject", there
// "kivstore:kvr:NoSuchObject", so the namespace chosen at the throw site decides which message is
// meant.
inline constexpr textcatalog::MessageKey NoSuchObject{component, "NoSuchObject"};
inline constexpr textcatalog::MessageKey NotOpen{component, "NotOpen"};
inline constexpr textcatalog::MessageKey Transaction{component, "Transaction"};
inline constexpr textcatalog::MessageKey TypeMismatch{component, "TypeMismatch"};
inline constexpr textcatalog::MessageKey Unsupported{component, "Unsupported"};
inline constexpr textcatalog::MessageKey WrongClass{component, "WrongClass"};
}  // namespace orqstore

// rowvault:rvfile: database layer.
namespace rvfile {
// Ids read "rowvault:rvfile:Locked". CannotOpen also exists in opcpkg under a different component.
inline constexpr const char* component = "rowvault:rvfile";
inline constexpr textcatalog::MessageKey CannotOpen{component, "CannotOpen"};
inline constexpr textcatalog::MessageKey Corrupt{component, "Corrupt"};
inline constexpr textcatalog::MessageKey Locked{component, "Locked"};
inline constexpr textcatalog::MessageKey SqlFailure{component, "SqlFailure"};
}  // namespace rvfile

// PNDD:pndd: repository functions.
namespace pndd {
// The first part is upper case and the second lower case. std::string comparison is
// case-sensitive, so "pndd:pndd:DictFuncThrewException" would not match an id built from this
// component.
inline constexpr const char* component = "PNDD:pndd";
// Differs from the next key only by "Std" in the name, so check which one a call site uses; they
// are separate messages with separate full ids.
inline constexpr textcatalog::MessageKey DictFuncThrewException{component, "DictFuncThrewException"};
inline constexpr textcatalog::MessageKey DictFuncThrewStdException{component, "DictFuncThrewStdException"};
}  // namespace pndd

// kivstore:kvr: signal repository.
namespace kvr {
// Shares its first part with cloud_wick below, yet the ids stay apart: "kivstore:kvr:InvalidData"
// belongs here, "kivstore:cloud_wick:NoDataPointsForStream" there.
inline constexpr const char* component = "kivstore:kvr";
inline constexpr textcatalog::MessageKey ChangeSignalTypeInvalid{component, "ChangeSignalTypeInvalid"};
inline constexpr textcatalog::MessageKey ChildObject{component, "ChildObject"};
inline constexpr textcatalog::MessageKey CompMinusBaseSignalName{component, "CompMinusBaseSignalName"};
inline constexpr textcatalog::MessageKey CompMinusBaseSignalTooltip{component, "CompMinusBaseSignalTooltip"};
inline constexpr textcatalog::MessageKey ComparisonSourceSignalName{component, "ComparisonSourceSignalName"};
inline constexpr textcatalog::MessageKey ComplexFormatOnRealSignal{component, "ComplexFormatOnRealSignal"};
inline constexpr textcatalog::MessageKey ConvertSignalSourceUnitInvalid{component, "ConvertSignalSourceUnitInvalid"};
inline constexpr textcatalog::MessageKey ConvertSignalTypeInvalid{component, "ConvertSignalTypeInvalid"};
inline constexpr textcatalog::MessageKey CouldNotReadVexFile{component, "CouldNotReadVexFile"};
inline constexpr textcatalog::MessageKey CouldNotWriteToVexFile{component, "CouldNotWriteToVexFile"};
inline constexpr textcatalog::MessageKey DeleteStreamingSignal{component, "DeleteStreamingSignal"};
inline constexpr textcatalog::MessageKey DiffTolLowerSignalName{component, "DiffTolLowerSignalName"};
inline constexpr textcatalog::MessageKey DiffTolUpperSignalName{component, "DiffTolUpperSignalName"};
inline constexpr textcatalog::MessageKey FailureRegionSignalName{component, "FailureRegionSignalName"};
inline constexpr textcatalog::MessageKey FailureRegionTooltip{component, "FailureRegionTooltip"};
inline constexpr textcatalog::MessageKey ImagSignalName{component, "ImagSignalName"};
inline constexpr textcatalog::MessageKey IndexExceeds{component, "IndexExceeds"};
inline constexpr textcatalog::MessageKey IntegerExpected{component, "IntegerExpected"};
inline constexpr textcatalog::MessageKey IntegerScalarExpected{component, "IntegerScalarExpected"};
inline constexpr textcatalog::MessageKey InternalError{component, "InternalError"};
inline constexpr textcatalog::MessageKey InvalidColor{component, "InvalidColor"};
inline constexpr textcatalog::MessageKey InvalidData{component, "InvalidData"};
inline constexpr textcatalog::MessageKey InvalidDimensions{component, "InvalidDimensions"};
inline constexpr textcatalog::MessageKey InvalidEntryType{component, "InvalidEntryType"};
inline constexpr textcatalog::MessageKey InvalidFile{component, "InvalidFile"};
inline constexpr textcatalog::MessageKey InvalidObject{component, "InvalidObject"};
inline constexpr textcatalog::MessageKey InvalidProperty{component, "InvalidProperty"};
inline constexpr textcatalog::MessageKey MismatchedPropVal{component, "MismatchedPropVal"};
inline constexpr textcatalog::MessageKey NoSuchObject{component, "NoSuchObject"};
inline constexpr textcatalog::MessageKey NoSuchObjectType{component, "NoSuchObjectType"};
inline constexpr textcatalog::MessageKey NoSuchRun{component, "NoSuchRun"};
inline constexpr textcatalog::MessageKey NoSuchSignal{component, "NoSuchSignal"};
inline constexpr textcatalog::MessageKey NumericScalarExpected{component, "NumericScalarExpected"};
inline constexpr textcatalog::MessageKey OperationNotAvailable{component, "OperationNotAvailable"};
inline constexpr textcatalog::MessageKey ParentObject{component, "ParentObject"};
inline constexpr textcatalog::MessageKey PassSignalName{component, "PassSignalName"};
inline constexpr textcatalog::MessageKey PassSignalTooltip{component, "PassSignalTooltip"};
inline constexpr textcatalog::MessageKey PropNameString{component, "PropNameString"};
inline constexpr textcatalog::MessageKey PropertyNotSet{component, "PropertyNotSet"};
inline constexpr textcatalog::MessageKey RealSignalName{component, "RealSignalName"};
inline constexpr textcatalog::MessageKey SignedDiffSignalTooltip{component, "SignedDiffSignalTooltip"};
inline constexpr textcatalog::MessageKey StorageLocCreateFail{component, "StorageLocCreateFail"};
inline constexpr textcatalog::MessageKey StorageLocIsFile{component, "StorageLocIsFile"};
inline constexpr textcatalog::MessageKey StorageMemDuringStreaming{component, "StorageMemDuringStreaming"};
inline constexpr textcatalog::MessageKey TempFolderUnusable{component, "TempFolderUnusable"};
inline constexpr textcatalog::MessageKey TolLowerSignalName{component, "TolLowerSignalName"};
inline constexpr textcatalog::MessageKey TolLowerSignalTooltip{component, "TolLowerSignalTooltip"};
inline constexpr textcatalog::MessageKey TolUpperSignalName{component, "TolUpperSignalName"};
inline constexpr textcatalog::MessageKey TolUpperSignalTooltip{component, "TolUpperSignalTooltip"};
// This key and the next stand outside the alphabetical order of the list. That has no effect,
// because keys are found by name and carry no number, so a key can be added or moved without
// changing the others.
inline constexpr textcatalog::MessageKey ProfileSessionObject{component, "ProfileSessionObject"};
inline constexpr textcatalog::MessageKey NoWorkerRepository{component, "NoWorkerRepository"};
}  // namespace kvr

// kivstore:cloud_wick: signal data streams.
namespace cloud_wick {
// The underscore is part of the string as well as of the namespace name, giving
// "kivstore:cloud_wick:NoDataPointsAtTimeValue".
inline constexpr const char* component = "kivstore:cloud_wick";
inline constexpr textcatalog::MessageKey NoDataPointsAtTimeValue{component, "NoDataPointsAtTimeValue"};
inline constexpr textcatalog::MessageKey NoDataPointsForStream{component, "NoDataPointsForStream"};
}  // namespace cloud_wick

// KIV:kiv: tool front end, sessions and storage warnings.
namespace kiv {
// Upper case, then lower case, as in "KIV:kiv:InvalidRunID"; the case has to be kept wherever the
// id is compared or written out.
inline constexpr const char* component = "KIV:kiv";
// The underscore and capitals are part of the id, so the full id is "KIV:kiv:INVALID_INTERP". In a
// byte-wise sort it comes before InvalidFileName, because upper-case letters precede lower-case
// ones.
inline constexpr textcatalog::MessageKey INVALID_INTERP{component, "INVALID_INTERP"};
inline constexpr textcatalog::MessageKey INVALID_SYNC{component, "INVALID_SYNC"};
inline constexpr textcatalog::MessageKey InvalidFileName{component, "InvalidFileName"};
inline constexpr textcatalog::MessageKey InvalidRUNPAKFile{component, "InvalidRUNPAKFile"};
inline constexpr textcatalog::MessageKey InvalidRunID{component, "InvalidRunID"};
inline constexpr textcatalog::MessageKey LowDiskSpaceRecordOff{component, "LowDiskSpaceRecordOff"};
inline constexpr textcatalog::MessageKey LowDiskSpaceRunDelete{component, "LowDiskSpaceRunDelete"};
inline constexpr textcatalog::MessageKey MGLoading{component, "MGLoading"};
inline constexpr textcatalog::MessageKey MGSaveLoadComplete{component, "MGSaveLoadComplete"};
inline constexpr textcatalog::MessageKey MGSaving{component, "MGSaving"};
inline constexpr textcatalog::MessageKey RUNPAKFinalizing{component, "RUNPAKFinalizing"};
inline constexpr textcatalog::MessageKey RUNPAKInsufficientWritePermissions{component,
                                                                         "RUNPAKInsufficientWritePermissions"};
inline constexpr textcatalog::MessageKey RUNPAKReading{component, "RUNPAKReading"};
inline constexpr textcatalog::MessageKey RUNPAKWriting{component, "RUNPAKWriting"};
inline constexpr textcatalog::MessageKey SaveViewFilenameError{component, "SaveViewFilenameError"};
inline constexpr textcatalog::MessageKey SetCompositeValues{component, "SetCompositeValues"};
inline constexpr textcatalog::MessageKey UnresolvedUnit{component, "UnresolvedUnit"};
}  // namespace kiv

// pnunitsys:units: units database.
namespace units {
// The string begins with "pnunitsys", which the namespace name does not show; a full id is
// "pnunitsys:units:NotAffine".
inline constexpr const char* component = "pnunitsys:units";
inline constexpr textcatalog::MessageKey DatabaseUnavailable{component, "DatabaseUnavailable"};
inline constexpr textcatalog::MessageKey NotAffine{component, "NotAffine"};
inline constexpr textcatalog::MessageKey NotConvertible{component, "NotConvertible"};
inline constexpr textcatalog::MessageKey UnknownUnit{component, "UnknownUnit"};
}  // namespace units

// opcpkg:package: session package layer.
namespace opcpkg {
// Here the namespace takes the first part of the component and not the last, so ids read
// "opcpkg:package:NoSuchPart".
inline constexpr const char* component = "opcpkg:package";
inline constexpr textcatalog::MessageKey CannotOpen{component, "CannotOpen"};
inline constexpr textcatalog::MessageKey InvalidPackage{component, "InvalidPackage"};
inline constexpr textcatalog::MessageKey InvalidPartName{component, "InvalidPartName"};
inline constexpr textcatalog::MessageKey DuplicatePartName{component, "DuplicatePartName"};
inline constexpr textcatalog::MessageKey NoSuchPart{component, "NoSuchPart"};
inline constexpr textcatalog::MessageKey InvalidCompression{component, "InvalidCompression"};
inline constexpr textcatalog::MessageKey WrongMode{component, "WrongMode"};
inline constexpr textcatalog::MessageKey CorruptPart{component, "CorruptPart"};
inline constexpr textcatalog::MessageKey WriteFailed{component, "WriteFailed"};
inline constexpr textcatalog::MessageKey Cancelled{component, "Cancelled"};
inline constexpr textcatalog::MessageKey DuplicateRelationshipId{component, "DuplicateRelationshipId"};
}  // namespace opcpkg

// vexapi: host data files. As fsys, ids without a catalogue text.
namespace vexapi {
// Another one-part component: the only key below becomes "vexapi:InvalidFile", while the kvr key
// of the same name becomes "kivstore:kvr:InvalidFile".
inline constexpr const char* component = "vexapi";
inline constexpr textcatalog::MessageKey InvalidFile{component, "InvalidFile"};
}  // namespace vexapi
}  // namespace msgid
