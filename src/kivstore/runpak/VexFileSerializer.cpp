/*
 * Saves the contents of an object repository as named variables in one host data file. A save
 * opens the file, writes a descriptor, then walks the list of id and class pairs, dropping
 * bookkeeping classes, comparison runs with what belongs to them, and classes outside the
 * requested package. An object that remains becomes a small header variable and a data variable,
 * with a signal's chunks nested inside its data. All variables go through one open handle held by
 * the serializer. Closing that handle at the end commits the file, while an exception before then
 * leaves it to be discarded.
 */
#include "kivstore/runpak/VexFileSerializer.hpp"

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <cctype>
#include <cstring>
#include <hostarray/harray.hpp>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/HostArrayValue.hpp>
#include <pnsv/feval.hpp>
#include <set>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vexapi/vexapi.hpp>

#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/VexFileSerializerDetail.hpp"

namespace kiv {

namespace {

// Constructing this constant during static initialization runs the lambda, which installs the
// factory. The factory hands out one serializer bound to the manager it is given.
const GatewayHooks::Registration kSerializerFactory([] {
    GatewayHooks::setSerializerFactory(
        [](ObjectManager& manager) { return std::make_unique<VexFileSerializer>(&manager); });
});

// Classes that hold this instance's bookkeeping or views, and the chunk
// classes, which go nested inside their signal.
bool isNeverWritten(const std::string& className) {
    // Built on the first call and not at program start, so the set does not depend on the name
    // strings having been constructed before it during static initialization.
    static const std::set<std::string> classes = {
        strings::RunNameTemplate,
        strings::TableRowEntry,
        strings::TableColumnValues,
        strings::ComparisonTableColumnValues,
        strings::ToolstripRunList,
        strings::TableColumnDefinition,
        strings::ClientAxesNormalizationState,
        strings::TableClientIDs,
        strings::ComparisonAlignmentOptions,
        strings::TableGrouping,
        strings::InstanceID,
        strings::PausedModel,
        strings::PendingSimulation,
        strings::ActiveSimulation,
        strings::MinMaxOrderIndex,
        strings::SessionInfo,
        strings::CachedComparison,
        strings::DatabaseProperties,
        strings::Chunk,
        strings::DataChunk,
        strings::TimeChunk,
        strings::OverwriteSet,
    };
    return classes.count(className) != 0;
}

std::string lowerAscii(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a plain char above 127 can be negative.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The package is what precedes the first dot, so "a.b.C" gives "a". A name without a dot counts as
// part of "kiv", which lets the filter in save keep such classes.
std::string packageOf(const std::string& className) {
    std::size_t dot = className.find('.');
    return dot == std::string::npos ? "kiv" : className.substr(0, dot);
}

}  // namespace

// Whether the object is a signal of one of the runs, or other than a run
// refers to one of them (a run only names its baseline).
bool VexFileSerializer::belongsToRun(std::int32_t id, const std::string& className,
                                     const std::set<std::int32_t>& runs) {
    if (className == strings::DataSet) return false;
    bool found = false;
    std::unique_ptr<ObjectRef> object = m_owner.findObject(id, className, found);
    if (!found) return false;
    // A signal names its run by a plain integer id, so that id is compared directly and the walk
    // over class references below is not needed.
    if (className == strings::Signal) return runs.count(object->getPropertyInt32(strings::FK_SetID)) != 0;
    const orq::ClassHandle cls = object->getClassRef();
    for (const orq::PropertyHandle& property : cls.properties()) {
        // Single-valued references to a run are the ones followed. A multi-valued property is the
        // far side of a relation and is not written either, see writeObjectFields.
        if (!property.typeIsClass() || property.isMultiValued() ||
            property.referencedClass().name() != strings::DataSet) {
            continue;
        }
        std::unique_ptr<ObjectRef> run;
        object->getPropertyObject(property.name(), run, std::string());
        if (run && runs.count(run->getObjectID())) return true;
    }
    return false;
}

namespace {

// Makes a 1-by-n struct without any field; setField adds the fields as values turn up, so a
// property with no value leaves no field behind.
harray::array emptyStruct(hxSize n) { return harray::adopt(hxCreateStructMatrix(1, n, 0, nullptr)); }

// Adds the field when the array lacks it and sets it in one element; the
// struct owns the value from then on.
void setField(hxArray* array, std::size_t index, const char* name, harray::array value) {
    hxAddField(array, name);
    // The release hands the value to the struct. Without it both the struct and the wrapper would
    // free the same array.
    hxSetField(array, index, name, value.release());
}

}  // namespace

namespace vexdetail {

[[noreturn]] void raiseFileError(const textcatalog::MessageKey& key, const std::u16string& fileName) {
    raiseThroughFailureRoutine(textcatalog::BaseMsgID(key, {fileName}));
}

std::unique_ptr<AbstractProgressTracker> makeTracker(const std::string& name, const textcatalog::MessageKey& first) {
    AbstractProgressTracker::Steps steps = {
        {intl::MessageCatalog::get_message(first.component, first.id), true},
        {intl::MessageCatalog::get_message(msgid::kiv::MGSaveLoadComplete.component, msgid::kiv::MGSaveLoadComplete.id),
         true}};
    return createProgressTracker(name, std::move(steps));
}

std::unique_ptr<AbstractProgressTracker> createProgressTracker(const std::string& name,
                                                               AbstractProgressTracker::Steps steps) {
    return std::unique_ptr<AbstractProgressTracker>(
        AbstractProgressTracker::createTracker(name, steps, 1, true, false));
}

// Takes the pointer by reference and empties it, so the tracker ends here and not when the
// caller's scope does. A null tracker, the case of an unknown factory name, passes through
// unharmed.
void finishTracker(std::unique_ptr<AbstractProgressTracker>& tracker) {
    if (tracker && tracker->steps.size() > 1) tracker->currentStep = 1;
    tracker.reset();
}

}  // namespace vexdetail

// Runs when a handle is still held at reset or destruction, which after a successful save is no
// longer the case because save releases it before closing.
void VexFileSerializer::FileCloser::operator()(vexapi::VEXFile* file) const noexcept { vexapi::vexDiscard(file); }

VexFileSerializer::VexFileSerializer(ObjectManager* owner) : m_owner(*owner) {}

VexFileSerializer::~VexFileSerializer() = default;

// The result becomes part of a variable name, where a minus sign is not allowed. Id 12 gives "12"
// and id -5 gives "_5"; the two forms cannot clash, since a non-negative id starts with a digit.
// The load rebuilds names with this same function, so a change here makes existing files
// unreadable.
std::string VexFileSerializer::idText(std::int32_t id) {
    std::string text = std::to_string(id);
    std::size_t dash = text.find('-');
    if (dash != std::string::npos) text[dash] = '_';
    return text;
}

void VexFileSerializer::save(const std::u16string& path, const std::string& trackerName) {
    std::unique_ptr<AbstractProgressTracker> tracker = vexdetail::makeTracker(trackerName, msgid::kiv::MGSaving);
    // The tracker name doubles as the package filter. "web_client" stands for "kiv", and an empty
    // name gives an empty filter, which lets all packages through.
    const std::string filter = lowerAscii(trackerName == "web_client" ? std::string("kiv") : trackerName);

    openForWrite(path);
    writeDescriptor();
    // Must come before the rows are queried, so that the list is taken after runs marked for
    // deletion have been removed.
    Set::removeRunsMarkedForDelete(m_owner);

    boost::ptr_vector<ObjectRef> rows;
    // Each row holds the id and class name of an object, and the loop below works from these rows
    // instead of querying class by class.
    m_owner.findObjects(strings::UUIDTypePair, {}, rows);
    if (tracker) {
        tracker->total = rows.size() + 1;
        tracker->incrementValue();
    }

    // Comparison runs are not written, and so neither are their signals and
    // metadata: on load they would belong to no run.
    std::set<std::int32_t> comparisonRuns;
    boost::ptr_vector<ObjectRef> runs;
    m_owner.findObjects(strings::DataSet,
                        {FindConstraint(strings::Application, std::int32_t(Set::KIVComparison), orq::MatchRelation())},
                        runs);
    for (ObjectRef& run : runs) comparisonRuns.insert(run.getObjectID());

    for (ObjectRef& row : rows) {
        orq::Value classValue;
        row.getProperty(strings::ClassLower, classValue);
        const std::string className = boost::get<std::string>(classValue);
        if (isNeverWritten(className)) {
            if (tracker) tracker->incrementValue();
            continue;
        }
        orq::Value idValue;
        row.getProperty(strings::IDLower, idValue);
        const std::int32_t id = boost::get<std::int32_t>(idValue);
        if (className == strings::DataSet && comparisonRuns.count(id)) continue;
        // Tested before the package filter, and skipped altogether when there is no comparison
        // run, because belongsToRun has to look up the object and follow its references.
        if (!comparisonRuns.empty() && belongsToRun(id, className, comparisonRuns)) {
            if (tracker) tracker->incrementValue();
            continue;
        }
        if (filter.empty() || lowerAscii(packageOf(className)) == filter) writeObject(id, className);
        if (tracker) tracker->incrementValue();
    }

    // The release comes first so that the deleter cannot discard a handle that vexClose has
    // already finished with. The result is checked because closing is the step that commits, and a
    // failure here means the file was not fully written.
    int closed = vexapi::vexClose(m_file.release());
    if (closed != 0) vexdetail::raiseFileError(msgid::kvr::CouldNotWriteToVexFile, m_fileName);
    vexdetail::finishTracker(tracker);
}

void VexFileSerializer::openForWrite(const std::u16string& path) {
    // Drops an older handle before the new open. The argument of the next reset is evaluated
    // first, so without this line both handles would be open at once, perhaps on the same path.
    m_file.reset();
    m_file.reset(vexapi::vexOpen(path, "w"));
    // Reports the path argument, since m_fileName is set after a successful open and may still
    // hold the name from an earlier save.
    if (!m_file) vexdetail::raiseFileError(msgid::kvr::CouldNotWriteToVexFile, path);
    m_fileName = path;
}

void VexFileSerializer::put(const std::string& name, hxArray_tag* array) {
    // Every variable counts: a lost object must not pass for a written one.
    if (vexapi::vexPutVariable(m_file.get(), name.c_str(), array) != 0) {
        vexdetail::raiseFileError(msgid::kvr::CouldNotWriteToVexFile, m_fileName);
    }
}

// The load insists on exactly these two fields in this order, both holding text, and rejects the
// file otherwise. Extending or reordering the descriptor therefore needs a matching change in
// Loader::run.
void VexFileSerializer::writeDescriptor() {
    const char* names[] = {"Version", "DatabaseID"};
    harray::array descriptor = harray::adopt(hxCreateStructMatrix(1, 1, 2, names));
    hxArray* result[1] = {nullptr};
    pnsv::Diagnostic d = pnsvFEVAL_NoThrow(1, result, 0, nullptr, "version");
    if (d.hasError()) pnsvThrowIExceptionFromDiagnostic(d);
    harray::array version(result[0]);
    hxSetFieldByNumber(descriptor.get(), 0, 0, harray::create(hxArrayToStdString(version.get())).release());
    // A repository without a DatabaseProperties object still gets the field, with an empty text,
    // because the load requires the field to be present.
    hxSetFieldByNumber(descriptor.get(), 0, 1, harray::create(getDatabaseID()).release());
    put("KVRDescriptor", descriptor.get());
}

std::string VexFileSerializer::getDatabaseID() {
    boost::ptr_vector<ObjectRef> found;
    m_owner.findObjects(strings::DatabaseProperties, {}, found);
    if (found.empty()) return std::string();
    orq::Value id;
    found.front().getProperty(strings::IDLower, id);
    return boost::get<std::string>(id);
}

// Writes two variables: for id 12, "header12" with the id and class, and "data12" with the
// property values. The load reads the headers together first and fetches a data variable when it
// fills that object, which is why the class name is kept apart from the data.
void VexFileSerializer::writeObject(std::int32_t id, const std::string& className) {
    bool found = false;
    std::unique_ptr<ObjectRef> object = m_owner.findObject(id, className, found);
    if (!found) return;
    // Runs and signals of another instance are left out. The load stamps the objects it creates
    // with the loading instance's id, so they pass this test when saved again.
    if ((className == strings::DataSet || className == strings::Signal) &&
        object->getPropertyInt64(strings::InstanceID) != static_cast<std::int64_t>(m_owner.getInstanceID())) {
        return;
    }
    const char* headerFields[] = {"ID", "Type"};
    harray::array header = harray::adopt(hxCreateStructMatrix(1, 1, 2, headerFields));
    hxSetFieldByNumber(header.get(), 0, 0, hxCreateDoubleScalar(id));
    hxSetFieldByNumber(header.get(), 0, 1, harray::create(className).release());
    put("header" + idText(id), header.get());
    // Frees the header before the data is built, which can be large when blobs are involved.
    header.reset();

    harray::array data = emptyStruct(1);
    writeObjectFields(id, className, data.get(), 0);
    if (className == strings::Signal) {
        boost::ptr_vector<ObjectRef> chunks;
        // Chunks have no header or data variable of their own, because isNeverWritten keeps them
        // out of the main loop. This nested copy is their sole place in the file.
        m_owner.findObjects(strings::Chunk, {}, chunks, {ObjectConstraint(strings::Signal, object.get())});
        if (!chunks.empty()) {
            harray::array chunkArray = emptyStruct(chunks.size());
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                ObjectRef& chunk = chunks[i];
                writeObjectFields(chunk.getObjectID(), strings::Chunk, chunkArray.get(), i);
                for (const std::string* part : {&strings::DataChunk, &strings::TimeChunk}) {
                    boost::ptr_vector<ObjectRef> parts;
                    m_owner.findObjects(*part, {}, parts, {ObjectConstraint(strings::Chunk, &chunk)});
                    if (parts.empty()) continue;
                    harray::array partStruct = emptyStruct(1);
                    writeObjectFields(parts.front().getObjectID(), *part, partStruct.get(), 0);
                    // Adding the field for one chunk adds it to the whole struct array, so a chunk
                    // without this part has an unset field there. The load treats that as no part.
                    setField(chunkArray.get(), i, part->c_str(), std::move(partStruct));
                }
            }
            setField(data.get(), 0, strings::Chunk.c_str(), std::move(chunkArray));
        }
    }
    put("data" + idText(id), data.get());
}

void VexFileSerializer::writeObjectFields(std::int32_t id, const std::string& className, hxArray_tag* array,
                                          std::size_t index) {
    bool found = false;
    std::unique_ptr<ObjectRef> object = m_owner.findObject(id, className, found);
    if (!found) return;
    const orq::ClassHandle cls = object->getClassRef();
    // Gives nested chunks and their parts an old id to be mapped by, as they have no header. A
    // double holds any 32-bit integer exactly.
    setField(array, index, "OLDID", harray::create(static_cast<double>(id)));
    for (const std::string& name : cls.getPropertyNames()) {
        const orq::PropertyHandle property = cls.findProperty(name);
        if (property.typeIsClass()) {
            if (property.isMultiValued()) continue;  // the members' own references name this object
            std::unique_ptr<ObjectRef> target;
            // An unset reference writes no field, and the load then leaves the property as it was
            // created.
            object->getPropertyObject(name, target, std::string());
            if (target)
                setField(array, index, name.c_str(), harray::create(static_cast<double>(target->getObjectID())));
        } else if (isBlobProperty(cls, name)) {
            // The first read of a blob yields its size and the second, below, copies the bytes
            // into an array of that size. When no size comes back the blob is unset and no field
            // is written, whereas a blob of size 0 is kept as a 1-by-0 array.
            orq::Value value;
            object->getProperty(name, value);
            const orq::BlobSize* size = boost::get<orq::BlobSize>(&value);
            if (!size) continue;
            harray::array bytes = harray::adopt(hxCreateNumericMatrix(1, size->size, HX_UINT8_CLASS, HX_REAL));
            std::int32_t got = 0;
            if (size->size > 0) {
                object->getProperty(name, static_cast<std::int32_t>(size->size), hxGetData(bytes.get()), got);
            }
            setField(array, index, name.c_str(), std::move(bytes));
        } else if (isUStringProperty(cls, name)) {
            setField(array, index, name.c_str(), harray::create(object->getPropertyUString(name)));
        } else if (isInt64Property(cls, name)) {
            // Copied as 64 raw bits, because a double cannot hold integers beyond 2^53 exactly;
            // 9007199254740993 would come back as 9007199254740992. An unsigned value travels in
            // the same signed class, and the load copies the bits back.
            std::int64_t v = object->getPropertyInt64(name);
            harray::array number = harray::adopt(hxCreateNumericMatrix(1, 1, HX_INT64_CLASS, HX_REAL));
            std::memcpy(hxGetData(number.get()), &v, sizeof v);
            setField(array, index, name.c_str(), std::move(number));
        } else {
            // Whatever is left goes through the general conversion, and an unset value becomes an
            // empty array that the load skips.
            orq::Value value;
            object->getProperty(name, value);
            setField(array, index, name.c_str(), harray::adopt(orq::valueToHostArray(value)));
        }
    }
}

bool VexFileSerializer::isBlobProperty(const orq::ClassHandle& cls, const std::string& property) {
    return cls.findProperty(property).typeName() == "blob";
}

bool VexFileSerializer::isUStringProperty(const orq::ClassHandle& cls, const std::string& property) {
    return cls.findProperty(property).typeName() == "ustring";
}

// Both signednesses share one path, as the value is moved as 8 raw bytes and not interpreted.
bool VexFileSerializer::isInt64Property(const orq::ClassHandle& cls, const std::string& property) {
    const std::string& type = cls.findProperty(property).typeName();
    return type == "int64" || type == "uint64";
}

}  // namespace kiv
