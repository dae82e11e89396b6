#include "MessageTable.hpp"

namespace textcatalog::detail {

// Slots are written {0}, {1}, ... (see Catalogue.hpp); argCount is the number
// of slots each text expects.
// clang-format off
const CatalogueEntry kMessageTable[] = {
    // Platform: base library and host services.
    {"bedrock:core", "OutOfMemory", 0, "Out of memory."},
    {"pnsv:sv", "ErrorWithContext", 1, "{0}"},
    {"pnsv:sv", "Interrupted", 0, "The operation was interrupted."},
    {"pnsv:sv", "NoDiagnostic", 0, "An error was reported without a diagnostic."},
    {"pnsv:sv", "UnexpectedException", 0, "An unexpected error occurred."},
    {"pnsv:sv", "UnexpectedStdException", 1, "An unexpected error occurred: {0}"},

    // Platform layers: host request relay, class system, object store, database.
    {"cmdrelay:relay", "NotMainThread", 0, "This operation must run on the main thread."},
    {"cmdrelay:relay", "RuntimeError", 1, "The request could not be run: {0}"},
    {"hcs:cos", "DeletedObject", 0, "The object has been deleted."},
    {"hcs:cos", "DuplicateClass", 1, "The class '{0}' is already defined."},
    {"hcs:cos", "DuplicateFunction", 1, "The function '{0}' is already defined."},
    {"hcs:cos", "DuplicateMember", 1, "The member '{0}' is already defined."},
    {"hcs:cos", "DuplicatePackage", 1, "The package '{0}' is already defined."},
    {"hcs:cos", "InvalidName", 0, "The name is not valid."},
    {"hcs:cos", "InvalidObjectArray", 1, "The value is not an object array of class '{0}'."},
    {"hcs:cos", "InvalidSignature", 1, "The method signature is not valid: {0}"},
    {"hcs:cos", "NoSuchEnumerationMember", 2, "The enumeration '{0}' has no member '{1}'."},
    {"hcs:cos", "NotEnumeration", 1, "The class '{0}' is not an enumeration."},
    {"hcs:cos", "NotInstantiable", 1, "Objects of the class '{0}' cannot be created."},
    {"hcs:cos", "NullDescription", 0, "A class description is missing."},
    {"orq:schema", "InvalidSchema", 2, "The schema file '{0}' is not valid: {1}"},
    {"orq:schema", "SchemaNotFound", 1, "The schema file '{0}' cannot be read."},
    {"orq:store", "EmptyHandle", 1, "{0}: the class or property handle is empty."},
    {"orq:store", "IdsExhausted", 0, "No object id is left in the repository."},
    {"orq:store", "InvalidQuery", 1, "The query is not valid: {0}"},
    {"orq:store", "NoSuchObject", 2, "There is no object of class '{0}' with id {1}."},
    {"orq:store", "NotOpen", 0, "The repository is not open."},
    {"orq:store", "Transaction", 1, "Transaction error: {0}"},
    {"orq:store", "TypeMismatch", 2, "The property '{0}' cannot hold or give a value of type '{1}'."},
    {"orq:store", "Unsupported", 1, "The operation '{0}' is not supported."},
    {"orq:store", "WrongClass", 2, "The property '{0}' does not belong to the class '{1}'."},
    {"rowvault:rvfile", "CannotOpen", 2, "The database file '{0}' cannot be opened: {1}"},
    {"rowvault:rvfile", "SqlFailure", 2, "The database operation failed ({0}): {1}"},

    // Database layer.
    {"rowvault:rvfile", "Corrupt", 2, "The database file '{0}' is corrupt ({1})."},
    {"rowvault:rvfile", "Locked", 2, "The database is locked by another process ({0}): {1}"},

    // Repository functions.
    {"PNDD:pndd", "DictFuncThrewException", 0, "A repository operation failed with an unknown error."},
    {"PNDD:pndd", "DictFuncThrewStdException", 1, "A repository operation failed: {0}"},

    // Signal repository.
    {"kivstore:kvr", "ChangeSignalTypeInvalid", 0, "The data type of this signal cannot be changed."},
    {"kivstore:kvr", "ChildObject", 0, "child object"},
    {"kivstore:kvr", "CompMinusBaseSignalName", 0, "Difference"},
    {"kivstore:kvr", "CompMinusBaseSignalTooltip", 2, "Difference of {0} and {1}"},
    {"kivstore:kvr", "ComparisonSourceSignalName", 2, "{0} ({1})"},
    {"kivstore:kvr", "ComplexFormatOnRealSignal", 0, "A complex display format cannot be set on a real signal."},
    {"kivstore:kvr", "ConvertSignalSourceUnitInvalid", 2, "Cannot convert the signal from unit '{0}' to unit '{1}'."},
    {"kivstore:kvr", "ConvertSignalTypeInvalid", 0, "The units of a signal of this data type cannot be converted."},
    {"kivstore:kvr", "CouldNotReadVexFile", 1, "Could not read the file '{0}'."},
    {"kivstore:kvr", "CouldNotWriteToVexFile", 1, "Could not write to the file '{0}'."},
    {"kivstore:kvr", "DeleteStreamingSignal", 0, "A signal that is still streaming cannot be deleted."},
    {"kivstore:kvr", "DiffTolLowerSignalName", 0, "Lower Difference Tolerance"},
    {"kivstore:kvr", "DiffTolUpperSignalName", 0, "Upper Difference Tolerance"},
    {"kivstore:kvr", "FailureRegionSignalName", 0, "Failure Region"},
    {"kivstore:kvr", "FailureRegionTooltip", 0, "Regions where the comparison failed"},
    {"kivstore:kvr", "ImagSignalName", 1, "imag({0})"},
    {"kivstore:kvr", "IndexExceeds", 0, "The index exceeds the number of elements."},
    {"kivstore:kvr", "IntegerExpected", 0, "An integer value was expected."},
    {"kivstore:kvr", "IntegerScalarExpected", 0, "An integer scalar was expected."},
    {"kivstore:kvr", "InternalError", 0, "An internal error occurred in the signal repository."},
    {"kivstore:kvr", "InvalidColor", 0, "A color must be three values between 0 and 1."},
    {"kivstore:kvr", "InvalidData", 0, "The data is not valid."},
    {"kivstore:kvr", "InvalidDimensions", 0, "The dimensions of the data do not match the signal."},
    {"kivstore:kvr", "InvalidEntryType", 0, "Values of this type cannot be stored as metadata."},
    {"kivstore:kvr", "InvalidFile", 1, "The file '{0}' is not a valid repository file."},
    {"kivstore:kvr", "InvalidObject", 1, "The {0} is not valid."},
    {"kivstore:kvr", "InvalidProperty", 1, "'{0}' is not a property of this object."},
    {"kivstore:kvr", "MismatchedPropVal", 0, "Each property name must be followed by a value."},
    {"kivstore:kvr", "NoSuchObject", 0, "The object does not exist."},
    {"kivstore:kvr", "NoSuchObjectType", 1, "There is no object type '{0}'."},
    {"kivstore:kvr", "NoSuchRun", 0, "There is no run with this ID."},
    {"kivstore:kvr", "NoSuchSignal", 0, "There is no signal with this ID."},
    {"kivstore:kvr", "NumericScalarExpected", 0, "A numeric scalar was expected."},
    {"kivstore:kvr", "ParentObject", 0, "parent object"},
    {"kivstore:kvr", "PassSignalName", 0, "Pass"},
    {"kivstore:kvr", "PassSignalTooltip", 0, "Points where the comparison passed"},
    {"kivstore:kvr", "PropNameString", 0, "A property name must be a character vector."},
    {"kivstore:kvr", "PropertyNotSet", 1, "The property '{0}' is not set."},
    {"kivstore:kvr", "RealSignalName", 1, "real({0})"},
    {"kivstore:kvr", "SignedDiffSignalTooltip", 2, "{0} of {1}"},
    {"kivstore:kvr", "StorageLocCreateFail", 1, "Could not create the storage folder '{0}'."},
    {"kivstore:kvr", "StorageLocIsFile", 1, "The storage location '{0}' is a file, not a folder."},
    {"kivstore:kvr", "StorageMemDuringStreaming", 0, "Storage cannot be moved to or from memory while data is streaming."},
    {"kivstore:kvr", "TolLowerSignalName", 0, "Lower Tolerance"},
    {"kivstore:kvr", "TolLowerSignalTooltip", 1, "Lower tolerance of {0}"},
    {"kivstore:kvr", "TolUpperSignalName", 0, "Upper Tolerance"},
    {"kivstore:kvr", "TolUpperSignalTooltip", 1, "Upper tolerance of {0}"},

    // Signal data streams.
    {"kivstore:cloud_wick", "NoDataPointsAtTimeValue", 0, "The signal has no data point at the given time."},
    {"kivstore:cloud_wick", "NoDataPointsForStream", 0, "The stream has no data points."},

    // Tool front end, sessions and storage warnings.
    {"KIV:kiv", "INVALID_INTERP", 0, "The interpolation method is not valid."},
    {"KIV:kiv", "INVALID_SYNC", 0, "The synchronization method is not valid."},
    {"KIV:kiv", "InvalidFileName", 1, "The file '{0}' does not exist."},
    {"KIV:kiv", "InvalidRUNPAKFile", 1, "'{0}' is not a valid session file."},
    {"KIV:kiv", "InvalidRunID", 0, "The run ID is not valid."},
    {"KIV:kiv", "LowDiskSpaceRecordOff", 0, "Disk space is low: recording of simulation data has been turned off."},
    {"KIV:kiv", "LowDiskSpaceRunDelete", 1, "Disk space is low: the run '{0}' has been deleted."},
    {"KIV:kiv", "MGLoading", 0, "Loading"},
    {"KIV:kiv", "MGSaveLoadComplete", 0, "Complete"},
    {"KIV:kiv", "MGSaving", 0, "Saving"},
    {"KIV:kiv", "RUNPAKFinalizing", 1, "Finalizing '{0}'"},
    {"KIV:kiv", "RUNPAKInsufficientWritePermissions", 1, "Cannot write the file '{0}': permission denied."},
    {"KIV:kiv", "RUNPAKReading", 1, "Reading '{0}'"},
    {"KIV:kiv", "RUNPAKWriting", 1, "Writing '{0}'"},
    {"KIV:kiv", "SaveViewFilenameError", 1, "Cannot create the session file '{0}'."},
    {"KIV:kiv", "SetCompositeValues", 0, "The values do not match the dimensions of the composite signal."},
    {"KIV:kiv", "UnresolvedUnit", 1, "The unit '{0}' is not known."},
};
// clang-format on

const std::size_t kMessageTableSize = sizeof(kMessageTable) / sizeof(kMessageTable[0]);

}  // namespace textcatalog::detail
