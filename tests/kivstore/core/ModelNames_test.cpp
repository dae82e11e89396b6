/*
 * Holds the store's name constants up against the two installed XML schemas. The fixture opens a
 * main and a view repository on fresh files, and the tests ask their metamodels instead of reading
 * the XML. Names in the lists at the top go through resolve to find their class, or are looked up
 * in the set of property names both schemas declare. Later tests pin property types, the values a
 * new object starts with, and the pairing of child collections with the reference back to the
 * parent.
 */
#include "kivstore/core/KivStrings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <orq/Repository.hpp>

#include "support/TempDir.hpp"

namespace kiv {
namespace {

using NameList = std::vector<const std::string*>;

// The lists hold addresses, so building them copies no string and does not depend on the constants
// being constructed already. They are kept by hand: a constant left out of them is not tested by
// the loops below, so a new class name needs an entry here.
const NameList kClassNames = {
    &strings::ActiveSimulation, &strings::BlockPath, &strings::Chunk, &strings::ClassDefinition,
    &strings::CloudwickMetaData, &strings::CloudwickRuns, &strings::CloudwickSignals,
    &strings::DatabaseProperties, &strings::DataChunk, &strings::DataSet, &strings::DataType,
    &strings::EnumerationValue, &strings::InputMetaData, &strings::InstanceID,
    &strings::KIVTestHarnessData, &strings::MetaData, &strings::MinMaxOrderIndex,
    &strings::ObserverParams, &strings::OutputMetaData, &strings::OverwriteSet,
    &strings::PausedModel, &strings::PendingSimulation, &strings::PlottedComparisonSignal,
    &strings::PNID, &strings::ProfileData, &strings::ProfileSession, &strings::ProfilingMode,
    &strings::RecordedFileMetaData, &strings::RecordedVariable, &strings::RunNameTemplate,
    &strings::RunNumberByRunID, &strings::Signal, &strings::SignalMetric, &strings::SignalObservers,
    &strings::SignalSource, &strings::StringValueMapping, &strings::TemporalMetaDataChunk,
    &strings::TestHarnessData, &strings::TimeChunk, &strings::Unit, &strings::UUIDTypePair,
    &strings::WriterBlockPath,};

// Names whose prefix picks the repository: those starting with kiv_view. are looked up in the view
// repository, the rest in the main one, where a name without a dot falls back to package kiv.
const NameList kQualifiedClassNames = {
    &strings::CachedComparison, &strings::CachedPlottedComparisonSignal,
    &strings::ComparisonAlignmentOptions, &strings::ComparisonTableColumnValues,
    &strings::SessionInfo, &strings::TableClientIDs, &strings::TableColumnDefinition,
    &strings::TableColumnValues, &strings::TableGrouping, &strings::TableRowEntry,
    &strings::ToolstripRunList, &strings::table_AnalyzerCachedValues, &strings::table_Client,
    &strings::table_Column, &strings::table_ComparisonFilterCachedValues,
    &strings::table_ComparisonsCachedValues, &strings::table_PlotPreferences, &strings::table_Row,
    &strings::table_RowArchive, &strings::table_RowInspect, &strings::table_RunsTableCachedValues,};

// Property names of stored properties. Left out: the run-name tokens
// RunIndex and BaselineRun, which are computed; the companion-signal entries
// Ox*SigID, which are names of custom metadata rows; and the three fixed-point
// definition names and ClientAxesNormalizationState, which are classes.
const NameList kPropertyNames = {
    &strings::Abs, &strings::AggregatorThreadElapsedTimes, &strings::AggregatorThreadNumHits,
    &strings::AlignedBy, &strings::Application, &strings::BackwardTimeTol, &strings::BaselineSetID,
    &strings::BaselineSetName, &strings::Bias, &strings::BlobData, &strings::BlobValue,
    &strings::BlockPathHash, &strings::BlockSubPath, &strings::Channel, &strings::Checked,
    &strings::Checksum, &strings::CheckSum, &strings::ChunkNum, &strings::Classification,
    &strings::ClassLower, &strings::ClientUUID,
    &strings::Color, &strings::CompareToSetID, &strings::CompareToSetName,
    &strings::ComparisonColor, &strings::ComparisonSignalStatus, &strings::ComplexCoordSystem,
    &strings::Complexity, &strings::CompositeDataSize, &strings::CompositeSigByteOffset,
    &strings::CompressedSignalStartIndex, &strings::CompressedSignalStartTime,
    &strings::CompressedTimeInc, &strings::CompressedTimeLen, &strings::CompressedTimeStart,
    &strings::CustomLegendTooltip, &strings::DataR2, &strings::DatasetSignalFormat,
    &strings::DataSource, &strings::DataTypeID, &strings::DataTypeName, &strings::Date,
    &strings::Decimation, &strings::DeinterleavedCacheState, &strings::Description,
    &strings::DimensionMode, &strings::Dimensions, &strings::DisableCompressedTimeForLogToFile,
    &strings::DiscreteInterval, &strings::DisplayUnitsChecksum, &strings::DomainType,
    &strings::DSMWritersR2, &strings::EnableOptimizedVisualization,
    &strings::EnableRuntimeChunkMerging, &strings::EndTime, &strings::EpochBlobData,
    &strings::ExecutionErrors, &strings::ExecutionWarnings, &strings::ExportOrderIndex,
    &strings::FilePath, &strings::FileType, &strings::FixedExponent, &strings::FixedIncr,
    &strings::FixedStep, &strings::FK_DataTypeDefinitionID, &strings::FK_Parent,
    &strings::FK_ParentID, &strings::FK_ProfileSession, &strings::FK_SetID, &strings::FK_SignalID,
    &strings::FloatValue, &strings::ForEachIteration, &strings::ForwardTimeTol,
    &strings::FractionLength, &strings::Gaps, &strings::GraphicalStopTime, &strings::Handle,
    &strings::HasChildren, &strings::HasDataHierarchy, &strings::HasDuplicateTimes,
    &strings::HideInKIV, &strings::HierarchyReference, &strings::HostName, &strings::HxarrayValue,
    &strings::IDLower, &strings::IdOfSignalWhoHasMyData, &strings::InstrumentedSignalUUID,
    &strings::InterpSetting, &strings::IntValue, &strings::IsActivelyStreaming,
    &strings::IsActivelyStreamingCustomApp, &strings::IsClosed, &strings::IsForEach,
    &strings::IsHiddenBlock, &strings::IsHostBasedRunForSwiftboltSim, &strings::IsImagPartOfComplex,
    &strings::IsTopLevelElement, &strings::IsWithinTol, &strings::IsWKPWorker, &strings::Label,
    &strings::LargestChunkSize, &strings::LastChunkIndex, &strings::LazyExpand,
    &strings::LazyImport, &strings::LeafBusSignal, &strings::LineStyle, &strings::LineWidth,
    &strings::LoggedName, &strings::MachineName, &strings::ManualCollapse,
    &strings::MarkedForDelete, &strings::Marker, &strings::MaxIndex, &strings::MaxPoints,
    &strings::MaxValue, &strings::MaxValueAtTimeOfNormalization, &strings::MetaDataName,
    &strings::MinIndex, &strings::MinMaxDirectReadOkay, &strings::MinValue,
    &strings::MinValueAtTimeOfNormalization, &strings::Model, &strings::ModelChecksum,
    &strings::ModelCheckSum, &strings::ModelCMVer, &strings::ModelHandle, &strings::ModelVersion,
    &strings::Modified, &strings::Name, &strings::NameHash, &strings::NumBytesInLastChunk,
    &strings::NumericDataType, &strings::NumericValue, &strings::NumPoints, &strings::NumWriters,
    &strings::ObservedElemSize, &strings::ObserverThreadElapsedTimes,
    &strings::ObserverThreadNumHits, &strings::ObserverType, &strings::OnOrOff,
    &strings::OrderIndex, &strings::OrderingIndex, &strings::OriginalSignalName,
    &strings::OverrideGlobalTol, &strings::ParentType, &strings::Platform, &strings::PNIDHash,
    &strings::PNVersion, &strings::PortIndex, &strings::PriorOverwrittenRun, &strings::Project,
    &strings::PropagatedName, &strings::RebuildAction, &strings::Rel, &strings::RepoLocation,
    &strings::RootDataSource, &strings::RootSource, &strings::RunClassName, &strings::RunID,
    &strings::RunNumber, &strings::SampleTime, &strings::SampleTimeContinuity,
    &strings::SamplingMode, &strings::SetID, &strings::SharedMemoryType, &strings::ShowAtTop,
    &strings::SignalClassName, &strings::SignalHashesAreCached, &strings::SignalID,
    &strings::SignalObserverID, &strings::SignalSourceID, &strings::Signedness, &strings::SimMode,
    &strings::SimTime, &strings::SimTimeOfNewestPoint, &strings::SlopeAdjustmentFactor,
    &strings::SolverMaxStepSize, &strings::SolverName, &strings::SolverType,
    &strings::SourceDataTypeID, &strings::SourceSignal, &strings::SourceSignalDataHierarchy,
    &strings::SourceType, &strings::StartTime, &strings::StopEvent, &strings::StopEventDescription,
    &strings::StopEventSource, &strings::StopTime, &strings::StorageType, &strings::StreamUUID,
    &strings::StringValue, &strings::SupportsCompositeComplex, &strings::SupportsThinning,
    &strings::SynchronousFlushElapsedTime, &strings::Tag, &strings::TargetComputer,
    &strings::TaskID, &strings::TaskName, &strings::Template, &strings::TermTime,
    &strings::TestHarnessDataID, &strings::TestUnitDataID, &strings::TimeAlignmentMethod,
    &strings::TimeR2, &strings::TimeSource, &strings::TimeTol, &strings::TmAvgSampleRate,
    &strings::TmMaxTimeRange, &strings::TmMinTimeRange, &strings::TmMode, &strings::TmNumPoints,
    &strings::TmOrigin, &strings::TmResampledSigID, &strings::TmResampledSigParentID,
    &strings::TmSampleRate, &strings::TmSampleRateUnits, &strings::TmSampleTime,
    &strings::TmSampleTimeUnits, &strings::TmStartTime, &strings::TmStartTimeUnits,
    &strings::TmTimeVectorStr, &strings::TotalNumBytesWritten, &strings::TotalTime, &strings::Type,
    &strings::UName, &strings::UnitsChecksum, &strings::UpdateTime, &strings::UserID,
    &strings::UserString, &strings::UStringValue, &strings::Value, &strings::VarDimsR2,
    &strings::Version, &strings::Visible, &strings::WasNonExpanded, &strings::WasVisualizeOnly,
    &strings::WksVarChecksum, &strings::WksVarFormat, &strings::WksVarName, &strings::WordLength,
    &strings::WorkerInstanceID, &strings::WorkerIsStreaming, &strings::WorkerRunID,
    &strings::WorkerRunWasImported, &strings::WorkerSignalID, &strings::WriterIndex,};

// These must be absent from both schemas. When one becomes a stored property, the test fails until
// the entry moves to kPropertyNames.
const NameList kComputedOrEntryNames = {&strings::RunIndex, &strings::BaselineRun, &strings::OxPersistenceSigID,
                                        &strings::OxScalogramSigID, &strings::OxSpectrogramSigID};

// The schemas are read below KIV_SOURCE_ROOT, which the build has to define, so the tests depend
// on that tree being present when they run.
std::filesystem::path schemaFolder() {
    return std::filesystem::path(KIV_SOURCE_ROOT) / "toolbox/shared/kivstore/schema";
}

// The installed main and view schemas, each opened on a fresh database.
class InstalledSchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        main_.open((dir_.path() / "main.orq").string(), (schemaFolder() / "schema.xml").string());
        view_.open((dir_.path() / "view.orq").string(), (schemaFolder() / "kiv_view_schema.xml").string());
    }

    // A class name as the repository core resolves it: the text before the
    // first "." names the package, a name without one is in defaultPackage.
    static orq::ClassHandle resolve(const orq::Repository& repo, const std::string& defaultPackage,
                                    const std::string& name) {
        // Splits at the first dot. qtr.TestSuite gives package qtr and class TestSuite, whatever
        // the default; a plain Chunk stays whole and is sought in defaultPackage. A later dot
        // would stay in the class part.
        const auto dot = name.find('.');
        const std::string package = dot == std::string::npos ? defaultPackage : name.substr(0, dot);
        const std::string cls = dot == std::string::npos ? name : name.substr(dot + 1);
        return repo.metamodel().findPackage(package).findClass(cls);
    }

    // Flattens the packages of one repository into a list of class handles, including packages
    // other than the default, so the checks built on it reach classes that no list above mentions.
    static std::vector<orq::ClassHandle> allClasses(const orq::Repository& repo) {
        std::vector<orq::ClassHandle> out;
        const orq::SchemaHandle schema = repo.metamodel();
        for (const auto& package : schema.getPackageNames()) {
            for (const auto& cls : schema.findPackage(package).classes()) {
                out.push_back(cls);
            }
        }
        return out;
    }

    // Looks in the main repository with kiv as the default package; the view schema is not
    // searched. The handle may be empty, so a caller that reports on a missing property tests
    // isEmpty first.
    orq::PropertyHandle property(const std::string& cls, const std::string& name) const {
        return resolve(main_, "kiv", cls).findProperty(name);
    }

    // Declared before the repositories so that it is destroyed after them: members go in reverse
    // order, and the database files lie in this folder.
    kivtest::TempDir dir_;
    orq::Repository main_;
    orq::Repository view_;
};

TEST_F(InstalledSchemaTest, EveryClassNameResolvesInTheMainPackage) {
    for (const std::string* name : kClassNames) {
        EXPECT_FALSE(resolve(main_, "kiv", *name).isEmpty()) << *name;
    }
    for (const std::string* name : {&strings::FixedPointBinaryPointScaling, &strings::FixedPointSlopeBiasScaling,
                                    &strings::FixedPointUnspecifiedScaling, &strings::ClientAxesNormalizationState}) {
        EXPECT_FALSE(resolve(main_, "kiv", *name).isEmpty()) << *name;
    }
}

TEST_F(InstalledSchemaTest, PackageQualifiedNamesResolveInTheirRepository) {
    for (const std::string* name : kQualifiedClassNames) {
        // rfind with position 0 tries a match at the start and nowhere else, which makes it a
        // prefix test: kiv_view.X gives 0, while qtr.X gives npos.
        const bool isView = name->rfind("kiv_view.", 0) == 0;
        const orq::Repository& repo = isView ? view_ : main_;
        EXPECT_FALSE(resolve(repo, isView ? "kiv_view" : "kiv", *name).isEmpty()) << *name;
    }
    EXPECT_FALSE(resolve(main_, "kiv", "qtr.TestSuite").isEmpty());
    EXPECT_FALSE(resolve(main_, "kiv", "qtr.ResultObject").findProperty(strings::InstanceID).isEmpty());
    // The view repository keeps its own object-id directory at a custom location.
    EXPECT_FALSE(resolve(view_, "kiv_view", strings::UUIDTypePair).findProperty(strings::IDLower).isEmpty());
}

TEST_F(InstalledSchemaTest, EveryPropertyNameBelongsToAClass) {
    // Names from both schemas are pooled, so the test proves that some class has the property but
    // not which one; PropertiesHaveTheirTypes ties chosen properties to their class.
    std::set<std::string> declared;
    for (const orq::Repository* repo : {&main_, &view_}) {
        for (const auto& cls : allClasses(*repo)) {
            for (const auto& name : cls.getPropertyNames()) {
                declared.insert(name);
            }
        }
    }
    for (const std::string* name : kPropertyNames) {
        // The set holds a name once however many classes declare it, so the count is 1 or 0.
        // Lookup is exact about case, so two spellings such as Checksum and CheckSum are two
        // separate checks.
        EXPECT_EQ(declared.count(*name), 1u) << *name;
    }
    for (const std::string* name : kComputedOrEntryNames) {
        EXPECT_EQ(declared.count(*name), 0u) << *name << " is not a stored property";
    }
}

// One row reads: this property of class cls has this type. Class and property are addresses of
// name constants; type is the text typeName gives, either a class name for a reference or the name
// of a value type.
struct TypeCase {
    const std::string* cls;
    const std::string* property;
    const char* type;
};

// Types other code depends on: references that are bound or compared as
// int32 ids, plain ids that are not references, and the text kinds.
TEST_F(InstalledSchemaTest, PropertiesHaveTheirTypes) {
    using namespace strings;
    // A constant can stand for a class in one column and a property in the next: the first row
    // says that property Signal of class Chunk refers to class Signal. TemporalMetaDataChunk and
    // SignalMetric also have a Signal property, but there it is a plain int32 id, so code cannot
    // follow it as a reference.
    const std::vector<TypeCase> cases = {
        {&Chunk, &Signal, "Signal"},
        {&TimeChunk, &Chunk, "Chunk"},
        {&DataChunk, &Chunk, "Chunk"},
        {&Signal, &DataTypeID, "DataType"},
        {&Signal, &SourceDataTypeID, "DataType"},
        {&Signal, &SignalSourceID, "SignalSource"},
        {&Signal, &SourceSignal, "Signal"},
        {&Signal, &FK_SetID, "int32"},
        {&Signal, &FK_Parent, "int32"},
        {&Signal, &IdOfSignalWhoHasMyData, "int32"},
        {&Signal, &Checked, "int64"},
        {&Signal, &Color, "blob"},
        {&Signal, &TmMode, "ustring"},
        {&Signal, &InterpSetting, "string"},
        {&DataSet, &UName, "ustring"},
        {&DataSet, &BaselineSetID, "DataSet"},
        {&DataSet, &Date, "real64"},
        {&DataSet, &TotalNumBytesWritten, "int64"},
        {&DataType, &FK_DataTypeDefinitionID, "int32"},
        {&UUIDTypePair, &IDLower, "int32"},
        {&UUIDTypePair, &ClassLower, "string"},
        {&DatabaseProperties, &IDLower, "string"},
        {&InstanceID, &IDLower, "int64"},
        {&MetaData, &HxarrayValue, "hxarray"},
        {&MetaData, &BlobValue, "blob"},
        {&TemporalMetaDataChunk, &Signal, "int32"},
        {&SignalMetric, &Signal, "int32"},
        {&ProfileData, &FK_ProfileSession, "ProfileSession"},
        {&OutputMetaData, &DataSet, "DataSet"},
        {&StringValueMapping, &Signal, "Signal"},
        {&Unit, &Checksum, "int32"},
        {&ClassDefinition, &CheckSum, "int32"},
    };
    for (const auto& c : cases) {
        const orq::PropertyHandle p = property(*c.cls, *c.property);
        // ASSERT stops here because an empty handle has no type to ask for; the rows after a
        // missing property are then not checked.
        ASSERT_FALSE(p.isEmpty()) << *c.cls << "." << *c.property;
        EXPECT_EQ(p.typeName(), c.type) << *c.cls << "." << *c.property;
    }
}

// Readers rely on these values for rows nobody has written to yet.
TEST_F(InstalledSchemaTest, NewObjectsTakeTheSchemaDefaults) {
    using namespace strings;
    // Nothing is written to this object before the reads, so what they return is what the schema
    // supplies. The four readers below capture it by reference and differ in the type of v, which
    // has to match the stored type of the property.
    const orq::ObjectHandle signal = main_.createObject(resolve(main_, "kiv", Signal));
    auto readInt32 = [&](const std::string& name) {
        // Starts from a value that none of the expectations contain, so a read that leaves v
        // untouched fails instead of passing by chance with 0.
        std::int32_t v = 12345;
        signal.getPropertyValue(signal.getClass().findProperty(name), v);
        return v;
    };
    auto readInt64 = [&](const std::string& name) {
        std::int64_t v = 12345;
        signal.getPropertyValue(signal.getClass().findProperty(name), v);
        return v;
    };
    auto readReal64 = [&](const std::string& name) {
        double v = 12345;
        signal.getPropertyValue(signal.getClass().findProperty(name), v);
        return v;
    };
    // The marker text matters most for SignalClassName, whose expected value is the empty string:
    // a default-constructed v would pass even if nothing was read.
    auto readString = [&](const std::string& name) {
        std::string v = "unset";
        signal.getPropertyValue(signal.getClass().findProperty(name), v);
        return v;
    };

    // The defaults are not uniform. LineStyle starts at 0, LineWidth at 1 and TmNumPoints at -1,
    // so a reader that takes 0 to mean unset would treat that -1 as a real value. A change here
    // has to go with the readers that compare against these values.
    const std::vector<std::pair<const std::string*, std::int32_t>> int32s = {
        {&Decimation, 1},        {&SupportsThinning, 1},       {&LineWidth, 1},
        {&MinMaxDirectReadOkay, 2}, {&ComparisonSignalStatus, 3}, {&TmResampledSigID, -1},
        {&TmResampledSigParentID, -1}, {&TmNumPoints, -1},       {&HasDuplicateTimes, -1},
        {&LineStyle, 0},         {&FK_SetID, 0},               {&LastChunkIndex, 0},
    };
    for (const auto& c : int32s) {
        EXPECT_EQ(readInt32(*c.first), c.second) << *c.first;
    }
    for (const std::string* name : {&TimeR2, &DataR2, &DSMWritersR2}) {
        EXPECT_EQ(readInt64(*name), -1) << *name;
    }
    // Differs from the three R2 properties above, which start at -1, so one shared test for an
    // unwritten value does not fit all four.
    EXPECT_EQ(readInt64(VarDimsR2), 0);
    for (const std::string* name : {&TmSampleRate, &TmSampleTime, &TmAvgSampleRate, &TmMinTimeRange, &TmMaxTimeRange}) {
        EXPECT_EQ(readReal64(*name), -1.0) << *name;
    }
    EXPECT_EQ(readReal64(CompressedTimeInc), 0.0);
    // The expected texts come from constants, so changing ZOH or Union without the schema, or the
    // reverse, shows up here.
    EXPECT_EQ(readString(InterpSetting), ZOH);
    EXPECT_EQ(readString(TimeAlignmentMethod), Union);
    EXPECT_EQ(readString(SignalClassName), "");

    const orq::ObjectHandle run = main_.createObject(resolve(main_, "kiv", DataSet));
    for (const std::string* name : {&Visible, &MarkedForDelete, &OrderIndex}) {
        std::int32_t v = 12345;
        run.getPropertyValue(run.getClass().findProperty(*name), v);
        EXPECT_EQ(v, 0) << *name;
    }
    const orq::ObjectHandle type = main_.createObject(resolve(main_, "kiv", DataType));
    std::string alias = "unset";
    type.getPropertyValue(type.getClass().findProperty(Name), alias);
    EXPECT_EQ(alias, "");
}

// A parent keeps its children of one class in a collection named after that
// class; each child refers back through a property named after the parent's
// class.
TEST_F(InstalledSchemaTest, ChildCollectionsPointBackToTheirParent) {
    // Counts the collections that were checked; without it an empty class list or a schema without
    // collections would pass with nothing tested.
    int collections = 0;
    for (const orq::Repository* repo : {&main_, &view_}) {
        for (const auto& parent : allClasses(*repo)) {
            for (const auto& p : parent.properties()) {
                if (!p.typeIsClass()) {
                    continue;
                }
                const orq::ClassHandle target = p.referencedClass();
                // Holds for single references as well, so the test is made before they are
                // skipped: a property typed with a class the metamodel cannot find fails here.
                // ASSERT ends the whole test, not just this round of the loop.
                ASSERT_FALSE(target.isEmpty()) << parent.name() << "." << p.name();
                if (!p.isMultiValued()) {
                    continue;
                }
                ++collections;
                // Traced for Signal and Chunk: Signal has a multi-valued property Chunk whose
                // target is class Chunk; Chunk then needs a property Signal that holds a single
                // value and refers to class Signal. Renaming either class therefore means renaming
                // the property at the other end too.
                EXPECT_EQ(p.name(), target.name()) << parent.name();
                const orq::PropertyHandle back = target.findProperty(parent.name());
                ASSERT_FALSE(back.isEmpty()) << target.name() << " has no " << parent.name();
                EXPECT_FALSE(back.isMultiValued()) << target.name() << "." << parent.name();
                // Compares class handles, not names, so a property with the right name that refers
                // to a different class is caught.
                EXPECT_EQ(back.referencedClass(), parent) << target.name() << "." << parent.name();
            }
        }
    }
    EXPECT_GT(collections, 0);
    // The loop would accept either property as a single reference, so these two are pinned as
    // collections by name.
    EXPECT_TRUE(property(strings::Signal, strings::Chunk).isMultiValued());
    EXPECT_TRUE(property(strings::Chunk, strings::DataChunk).isMultiValued());
}

}  // namespace
}  // namespace kiv
