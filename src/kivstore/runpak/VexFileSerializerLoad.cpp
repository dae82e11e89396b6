// Loading the host data file: every object created anew, every stored id
// translated through the id map.

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <hostarray/harray.hpp>
#include <limits>
#include <map>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/HostArrayValue.hpp>
#include <pnsv/feval.hpp>
#include <textcatalog/MessageIds.hpp>
#include <tuple>
#include <unordered_map>
#include <vexapi/vexapi.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/HostArrayElementCount.hpp"
#include "kivstore/runpak/VexFileSerializer.hpp"
#include "kivstore/runpak/VexFileSerializerDetail.hpp"

namespace kiv {

namespace {

using Owned = harray::array;

// Plain int32 properties that hold object ids, with what they get when the
// id names no loaded object: no holder (0), no companion (-1).
const std::map<std::pair<std::string, std::string>, std::int32_t>& idProperties() {
    // The class description shows these as ordinary integers, so without this table an id from the
    // saving repository would be copied as it is and could name an unrelated object here. An entry
    // is looked up by object type and property name together.
    static const std::map<std::pair<std::string, std::string>, std::int32_t> props = {
        {{strings::Signal, strings::IdOfSignalWhoHasMyData}, 0},
        {{strings::Signal, strings::TmResampledSigID}, -1},
        {{strings::Signal, strings::TmResampledSigParentID}, -1},
        {{strings::SignalMetric, strings::Signal}, 0},
        {{strings::TemporalMetaDataChunk, strings::Signal}, 0},
        {{strings::TemporalMetaDataChunk, strings::DataTypeID}, 0},
        {{strings::RecordedVariable, strings::RunID}, 0},
    };
    return props;
}

// A stored id: a real numeric scalar whose truncation is a 32-bit integer.
// Anything else (NaN, out of range) names no object.
bool storedId(const hxArray* value, std::int32_t& out) {
    // The null test comes first because callers pass the result of a field lookup directly, and a
    // missing field then counts as no id.
    if (!value || !hxIsNumeric(value) || !hxIsScalar(value) || hxIsComplex(value)) return false;
    const double v = hxGetScalar(value);
    // The limits lie one step outside the 32-bit range because the cast truncates towards zero:
    // -2147483648.5 still becomes -2147483648, while 2147483648.0 is refused. Casting a value
    // outside these limits, or a NaN, would be undefined behaviour.
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool isChar(const hxArray* a) { return a && hxIsChar(a); }

// The field of element 0 of a struct with at least one element, else null.
const hxArray* firstField(const hxArray* s, const char* name) {
    if (!s || !hxIsStruct(s) || hostArrayElementCount(s) == 0) return nullptr;
    return hxGetField(s, 0, name);
}

// "%d.%d.%d", a part that does not parse staying 0.
std::tuple<int, int, int> versionParts(const std::string& text) {
    // Numbers are compared and not text, so 8.10.0 ranks after 8.5.0, as a string comparison would
    // not have it. Trailing text is ignored, and "9.1" gives 9, 1, 0.
    int a = 0, b = 0, c = 0;
    std::sscanf(text.c_str(), "%d.%d.%d", &a, &b, &c);
    return {a, b, c};
}

}  // namespace

// Holds the working state of one load, while the id map and the lists of loaded runs live in the
// serializer and are cleared at the start of run. An object passes through two stages:
// createAndMap makes it empty and records its new id, then drain fills it from its data variable.
// Filling may meet references to objects not created yet, which are then created and queued in the
// same way. Chunks bypass the queue and are made and filled straight from their signal's struct.
class VexFileSerializer::Loader {
public:
    Loader(VexFileSerializer& serializer, const std::u16string& path)
        : s_(serializer), om_(serializer.m_owner), path_(path) {}

    void run(const std::string& text);

private:
    // The new id finds the object in the repository, while the data name, built from the old id,
    // finds its variable in the file.
    struct Fill {
        std::int32_t newId;
        std::string className;
        std::string dataName;
    };

    [[noreturn]] void invalid() const { vexdetail::raiseFileError(msgid::kvr::InvalidFile, path_); }

    void deleteBeforeLoading();
    void loadObjectFromHeader(const hxArray* header);
    bool headerOf(std::int32_t oldId, std::string& className);
    std::int32_t createAndMap(std::int32_t oldId, const std::string& className);
    void drain();
    void loadObjectData(const std::string& dataName, const std::string& className, std::int32_t newId);
    void fillObjectFromStruct(const hxArray* array, std::int32_t newId, const std::string& className,
                              std::size_t index);
    std::int32_t createObjectFromStruct(const hxArray* array, const std::string& className, std::size_t index);
    void loadChunks(const hxArray* chunks);
    bool resolveReference(const hxArray* field, ObjectRef& object, bool isObjectReference, const std::string& property);
    bool setMappedReference(std::int32_t oldId, ObjectRef& object, const std::string& property, bool isObjectReference);
    void updateLargestChunkSize(std::int32_t signalId);
    std::unique_ptr<ObjectRef> created(std::int32_t newId, const std::string& className);

    VexFileSerializer& s_;
    ObjectManager& om_;
    // Refers to the caller's string, so a Loader must not outlive the call to load that made it.
    const std::u16string& path_;
    // Objects created and mapped but not yet filled: a work list in place of
    // recursion, so a long chain of references cannot overflow the stack.
    std::deque<Fill> pending_;
    std::unordered_map<std::int32_t, std::string> classOf_;    // new id -> class name
    std::unordered_map<std::string, const hxArray*> headers_;  // borrowed from the host's "load"
};

void VexFileSerializer::load(const std::u16string& path, const std::string& trackerName) {
    Loader loader(*this, path);
    try {
        loader.run(trackerName);
    } catch (const vexapi::Error&) {
        // A variable the layer cannot read is a damaged file.
        m_file.reset();
        vexdetail::raiseFileError(msgid::kvr::InvalidFile, path);
    }
}

void VexFileSerializer::Loader::run(const std::string& text) {
    // These two application names share the tracker registered as "web_client". The original text
    // is kept, since it decides further down which application the loaded runs are given.
    const std::string factory = (text == "kiv" || text == "ondulon") ? std::string("web_client") : text;
    std::unique_ptr<AbstractProgressTracker> tracker = vexdetail::makeTracker(factory, msgid::kiv::MGLoading);
    // Ids from an earlier load belong to another file, and a leftover entry would make a reference
    // resolve to the wrong object.
    s_.m_idMap.clear();
    s_.m_comparisonRuns.clear();
    s_.m_loadedRuns.clear();

    s_.m_file.reset();
    s_.m_file.reset(vexapi::vexOpen(path_, "r"));
    if (!s_.m_file) vexdetail::raiseFileError(msgid::kvr::CouldNotReadVexFile, path_);

    Owned descriptor(vexapi::vexGetVariable(s_.m_file.get(), "KVRDescriptor"));
    // Checks the exact layout that writeDescriptor produces, including field order. The later
    // conditions rely on the earlier ones through short-circuiting, so a missing or non-struct
    // variable is not looked into.
    const bool valid = descriptor && hxIsStruct(descriptor.get()) && hxGetNumberOfFields(descriptor.get()) == 2 &&
                       std::strcmp(hxGetFieldNameByNumber(descriptor.get(), 0), "Version") == 0 &&
                       std::strcmp(hxGetFieldNameByNumber(descriptor.get(), 1), "DatabaseID") == 0;
    const hxArray* version = firstField(descriptor.get(), "Version");
    if (!valid || !isChar(version) || !isChar(firstField(descriptor.get(), "DatabaseID"))) {
        s_.m_file.reset();
        invalid();
    }
    // Files from before this version get their signals' largest chunk size recomputed after the
    // load. The text after the third number plays no part in the comparison.
    const bool legacy = versionParts(hxArrayToStdString(version)) < versionParts("8.5.0 (Alder)");

    // The host's own "load" with a name pattern fetches all headers in one call, as a struct with
    // one field per matching variable. This goes by path and is separate from the handle opened
    // above.
    Owned args[2] = {harray::create(path_), harray::create("header*")};
    const hxArray* prhs[2] = {args[0].get(), args[1].get()};
    hxArray* result[1] = {nullptr};
    pnsv::Diagnostic d = pnsvFEVAL_NoThrow(1, result, 2, prhs, "load");
    if (d.hasError()) pnsvThrowIExceptionFromDiagnostic(d);
    // Owns the struct that headers_ points into, so it has to stay alive until the last object has
    // been loaded.
    Owned headers(result[0]);
    if (!hxIsStruct(headers.get()) || hostArrayElementCount(headers.get()) == 0) invalid();

    // Placed after the descriptor and the headers have been checked, so a file rejected up to this
    // point leaves the repository's runs in place. A failure later on does not bring them back.
    deleteBeforeLoading();

    const int n = hxGetNumberOfFields(headers.get());
    for (int i = 0; i < n; ++i) {
        // Filled before the loop, because the first object may already refer to one whose header
        // comes much later.
        headers_.emplace(hxGetFieldNameByNumber(headers.get(), i), hxGetFieldByNumber(headers.get(), 0, i));
    }
    if (tracker) {
        tracker->total = static_cast<std::uint64_t>(n) + 1;
        tracker->incrementValue();
    }
    std::vector<std::int32_t> legacySignals;
    for (int i = 0; i < n; ++i) {
        const hxArray* header = hxGetFieldByNumber(headers.get(), 0, i);
        // A malformed header is passed over and the load goes on, with progress still counted for
        // it.
        if (header && hxIsStruct(header) && hxGetNumberOfFields(header) == 2) loadObjectFromHeader(header);
        if (tracker) tracker->incrementValue();
        const hxArray* type = firstField(header, "Type");
        std::int32_t oldId = 0;
        // Collects old ids from the header itself and not from what was just created, since a
        // signal reached earlier through a reference is skipped by loadObjectFromHeader but needs
        // the update as well.
        if (legacy && isChar(type) && hxArrayToStdString(type) == strings::Signal &&
            storedId(firstField(header, "ID"), oldId)) {
            legacySignals.push_back(oldId);
        }
    }
    // All data has been read by now; the steps below work on the repository alone.
    s_.m_file.reset();

    for (std::int32_t oldId : legacySignals) {
        auto it = s_.m_idMap.find(oldId);
        if (it != s_.m_idMap.end()) updateLargestChunkSize(it->second);
    }
    // Runs loaded on behalf of this application are assigned to it, whatever application the file
    // recorded for them.
    if (Set::getAppFromString(text, Set::kiv) == Set::ondulon) {
        for (std::int32_t id : s_.m_loadedRuns) {
            bool found = false;
            std::unique_ptr<ObjectRef> run = om_.findObject(id, strings::DataSet, found);
            if (found) run->setPropertyInt32(strings::Application, Set::ondulon);
        }
    }
    // Comparison runs were created so that references to them could resolve during the load, and
    // are taken out again now that nothing remains to be filled.
    for (std::int32_t id : s_.m_comparisonRuns) {
        bool found = false;
        std::unique_ptr<ObjectRef> run = om_.findObject(id, strings::DataSet, found);
        if (found) Set::getSetFromObjRef(std::move(run))->lightweightRemove(false);
    }
    vexdetail::finishTracker(tracker);
    // Done last, when the loaded runs exist and the comparison runs have been removed.
    Set::updateRunIDCache();
}

void VexFileSerializer::Loader::deleteBeforeLoading() {
    const int overwrite = Set::getOverWriteSetID(om_);
    boost::shared_ptr<Set> run;
    // An overwrite id of 0 means no run is to be replaced; an id that no longer finds a run is
    // passed over as well.
    if (overwrite != 0 && Set::lookupSet(overwrite, run, om_)) run->remove();

    // Comparison runs go whole: their signals and chunks would otherwise
    // point at a deleted run.
    boost::ptr_vector<ObjectRef> comparisons;
    Set::getAllVisibleRuns(om_, Set::KIVComparison, comparisons, 0);
    // Popping hands ownership of the handle from the container to the Set that removes the run, so
    // the container cannot free it a second time.
    while (!comparisons.empty()) {
        Set::getSetFromObjRef(std::unique_ptr<ObjectRef>(comparisons.pop_back().release()))->remove();
    }

    boost::ptr_vector<ObjectRef> plotted;
    om_.findObjects(
        strings::PlottedComparisonSignal,
        {FindConstraint(strings::InstanceID, static_cast<std::int64_t>(om_.getInstanceID()), orq::MatchEqual)},
        plotted);
    for (ObjectRef& row : plotted) row.removeObject();
}

void VexFileSerializer::Loader::loadObjectFromHeader(const hxArray* header) {
    const hxArray* type = firstField(header, "Type");
    std::int32_t oldId = 0;
    if (!isChar(type) || !storedId(firstField(header, "ID"), oldId)) return;
    const std::string className = hxArrayToStdString(type);
    // An object may already exist because an earlier one referred to it. If object 7 refers to 12,
    // both are created while header7 is handled, and header12 is skipped here; creating it again
    // would leave a duplicate and redirect the mapping.
    if (className == strings::RunNameTemplate || s_.m_idMap.count(oldId)) return;
    createAndMap(oldId, className);
    // Emptying the queue at once means that an object and all it leads to are filled before the
    // next header is taken.
    drain();
}

bool VexFileSerializer::Loader::headerOf(std::int32_t oldId, std::string& className) {
    // The headers came whole from the host's "load"; a name it did not give
    // is read from the file.
    const std::string name = "header" + idText(oldId);
    // Owns the header in the case where it is read from the file, and stays empty when the header
    // is borrowed from headers_. It must outlive the uses of the pointer below.
    Owned read;
    const hxArray* header = nullptr;
    auto given = headers_.find(name);
    if (given != headers_.end()) {
        header = given->second;
    } else {
        read.reset(vexapi::vexGetVariable(s_.m_file.get(), name.c_str()));
        header = read.get();
    }
    if (!header || !hxIsStruct(header) || hxGetNumberOfFields(header) != 2) return false;
    const hxArray* type = firstField(header, "Type");
    std::int32_t id = 0;
    // The id inside has to agree with the one in the variable's name; otherwise the reference
    // would be tied to an object of another identity.
    if (!isChar(type) || !storedId(firstField(header, "ID"), id) || id != oldId) return false;
    className = hxArrayToStdString(type);
    return className != strings::RunNameTemplate;
}

// Creates the object, maps it before anything is filled (so references back
// to it resolve) and queues the filling.
std::int32_t VexFileSerializer::Loader::createAndMap(std::int32_t oldId, const std::string& className) {
    std::unique_ptr<ObjectRef> created = om_.createObject(className, std::vector<PropertySpec>(), true);
    const std::int32_t newId = created->getObjectID();
    s_.m_idMap[oldId] = newId;
    classOf_[newId] = className;
    pending_.push_back(Fill{newId, className, "data" + idText(oldId)});
    return newId;
}

void VexFileSerializer::Loader::drain() {
    while (!pending_.empty()) {
        // Moved out and popped before the fill, because filling can append to the same queue. The
        // loop ends even when references form a circle, as an object is queued once, when it is
        // mapped.
        Fill next = std::move(pending_.front());
        pending_.pop_front();
        loadObjectData(next.dataName, next.className, next.newId);
    }
}

void VexFileSerializer::Loader::loadObjectData(const std::string& dataName, const std::string& className,
                                               std::int32_t newId) {
    Owned data(vexapi::vexGetVariable(s_.m_file.get(), dataName.c_str()));
    if (!data) return;  // a header without data: the object stays as created
    // Data of the wrong shape fails the whole load, unlike missing data, which is tolerated above.
    if (!hxIsStruct(data.get()) || hostArrayElementCount(data.get()) == 0) invalid();
    fillObjectFromStruct(data.get(), newId, className, 0);
}

void VexFileSerializer::Loader::fillObjectFromStruct(const hxArray* array, std::int32_t newId,
                                                     const std::string& className, std::size_t index) {
    std::unique_ptr<ObjectRef> object = created(newId, className);
    const orq::ClassHandle cls = object->getClassRef();
    const std::string type = object->getObjectType();
    // The class as it is now decides what is read, not the file. A stored field that the class
    // lacks is ignored, and a property without a stored field keeps the value it was created with.
    for (const std::string& name : cls.getPropertyNames()) {
        const hxArray* field = hxGetField(array, index, name.c_str());
        // Both values describe the instance that saved the file. The instance id is set afresh
        // after the loop, and the streaming flag stays as created.
        if (!field || name == strings::IsActivelyStreaming || name == strings::InstanceID) continue;
        const orq::PropertyHandle property = cls.findProperty(name);
        if (type == strings::DataSet && name == strings::Application) {
            // Comparison runs are recorded here too, so they appear in both lists.
            s_.m_loadedRuns.push_back(newId);
            const std::int32_t application = boost::get<std::int32_t>(orq::hostArrayToValue(field));
            if (application == Set::KIVComparison) {
                // The application is left unset for such a run, and run removes it at the end of
                // the load.
                s_.m_comparisonRuns.push_back(newId);
                continue;
            }
        }
        if (property.typeIsClass()) {
            // The result is not needed: when the target cannot be found, the reference stays
            // unset. Multi-valued properties are rebuilt from the single-valued side.
            if (!property.isMultiValued()) resolveReference(field, *object, true, name);
            continue;
        }
        const std::string& typeName = property.typeName();
        if (typeName == "blob") {
            // One row of bytes, one per column; anything else would be read past its end.
            if (hxGetClassID(field) != HX_UINT8_CLASS || hxIsComplex(field) || hxGetNumberOfDimensions(field) != 2 ||
                hxGetM(field) != 1 || hxGetN(field) > std::numeric_limits<std::uint32_t>::max()) {
                invalid();
            }
            object->setPropertyConstBlob(name,
                                         orq::BlobView{static_cast<std::uint32_t>(hxGetN(field)), hxGetData(field)});
            continue;
        }
        auto idProperty = idProperties().find({type, name});
        if (idProperty != idProperties().end()) {
            // The fallback is written explicitly, so that an id with no counterpart here does not
            // leave the property at whatever a new object starts with.
            if (!resolveReference(field, *object, false, name)) object->setPropertyInt32(name, idProperty->second);
            continue;
        }
        // Foreign keys outside the table are recognized by their prefix. If old id 12 became 40, a
        // stored 12 is set as 40. A stored 0 means no target and is written as 0 without a lookup,
        // and an id that cannot be resolved leaves the property untouched.
        if (name.compare(0, 3, "FK_") == 0) {
            std::int32_t oldId = 0;
            if (!storedId(field, oldId)) continue;
            if (oldId != 0)
                resolveReference(field, *object, false, name);
            else
                object->setPropertyInt32(name, 0);
            continue;
        }
        // A field that is not text, or has no characters, sets an empty string and is not skipped.
        if (typeName == "ustring") {
            object->setPropertyUString(
                name, isChar(field) && hostArrayElementCount(field) > 0 ? hxArrayToStdU16String(field) : u"");
        } else if (typeName == "int64" || typeName == "uint64") {
            if (hostArrayElementCount(field) == 0) continue;
            const hxClassID id = hxGetClassID(field);
            std::int64_t v = 0;
            // Copies the bits as the save stored them, which keeps values beyond 2^53 exact and
            // lets unsigned values through unchanged.
            if (id == HX_INT64_CLASS || id == HX_UINT64_CLASS) {
                std::memcpy(&v, hxGetData(field), sizeof v);
            } else if (hxIsNumeric(field) && std::isfinite(hxGetScalar(field)) &&
                       std::fabs(hxGetScalar(field)) < 9.2e18) {
                v = hxGetScalarInt(field);
            } else {
                continue;
            }
            object->setPropertyInt64(name, v);
        } else if (typeName == "hxarray") {
            object->setProperty(name, orq::ConstValue(static_cast<const hxArray_tag*>(field)));
        } else if (isChar(field)) {
            object->setPropertyStdString(name, hxArrayToStdString(field));
        } else if (hostArrayElementCount(field) == 0) {
            continue;  // an unset value was saved as an empty array
        } else {
            object->setProperty(name, orq::hostArrayToValue(field));
            // A nonzero value in either property also switches the override flag on; 0.0 leaves
            // the flag alone.
            if ((name == strings::Abs || name == strings::Rel) && hxIsNumeric(field) && hxGetScalar(field) != 0.0) {
                object->setPropertyInt32(strings::OverrideGlobalTol, 1);
            }
            // The saving signal owns its file, or it lies in a folder this
            // instance does not own: the loaded signal links to it.
            if (type == strings::SignalSource && name == strings::StorageType && hxIsNumeric(field) &&
                hxGetScalar(field) == 2.0) {
                // Follows the general assignment above and replaces the 2 it has just stored.
                object->setPropertyInt32(strings::StorageType, 3);
            }
        }
    }
    // Not all classes have this property, hence the lookup first. Runs and signals without the
    // current instance's id would be left out by writeObject at the next save.
    if (cls.findProperty(strings::InstanceID)) {
        object->setPropertyInt64(strings::InstanceID, static_cast<std::int64_t>(om_.getInstanceID()));
    }
    // Chunks are no property of the signal's class loop but a field the save added to its data, so
    // they are read separately. By now the signal is mapped and its own properties are set.
    if (type == strings::Signal && index == 0) {
        const hxArray* chunks = hxGetField(array, 0, strings::Chunk.c_str());
        if (chunks) loadChunks(chunks);
    }
}

void VexFileSerializer::Loader::loadChunks(const hxArray* chunks) {
    // A field of the wrong type fails the load, while a struct with no elements simply gives no
    // chunks.
    if (!hxIsStruct(chunks)) invalid();
    const std::uint64_t n = hostArrayElementCount(chunks);
    for (std::uint64_t i = 0; i < n; ++i) {
        const hxArray* dataChunk = hxGetField(chunks, i, strings::DataChunk.c_str());
        const hxArray* timeChunk = hxGetField(chunks, i, strings::TimeChunk.c_str());
        auto usable = [](const hxArray* s) { return s && hxIsStruct(s) && hostArrayElementCount(s) > 0; };
        // All three exist before any is filled, so their references resolve.
        const std::int32_t chunkId = createObjectFromStruct(chunks, strings::Chunk, i);
        // An id of 0 marks a part that the file does not have, and the filling below skips it.
        const std::int32_t dataId = usable(dataChunk) ? createObjectFromStruct(dataChunk, strings::DataChunk, 0) : 0;
        const std::int32_t timeId = usable(timeChunk) ? createObjectFromStruct(timeChunk, strings::TimeChunk, 0) : 0;
        // Filled directly and not through the queue, because the data lies inside the signal's
        // struct and has no variable name to fetch it by. The struct is owned by loadObjectData
        // and lives until this returns.
        fillObjectFromStruct(chunks, chunkId, strings::Chunk, i);
        if (dataId) fillObjectFromStruct(dataChunk, dataId, strings::DataChunk, 0);
        if (timeId) fillObjectFromStruct(timeChunk, timeId, strings::TimeChunk, 0);
    }
}

std::int32_t VexFileSerializer::Loader::createObjectFromStruct(const hxArray* array, const std::string& className,
                                                               std::size_t index) {
    std::unique_ptr<ObjectRef> created = om_.createObject(className, std::vector<PropertySpec>(), true);
    const std::int32_t newId = created->getObjectID();
    std::int32_t oldId = 0;
    // Without a usable old id the object is still created and filled, but references to it cannot
    // be resolved.
    if (storedId(hxGetField(array, index, "OLDID"), oldId)) s_.m_idMap[oldId] = newId;
    classOf_[newId] = className;
    return newId;
}

// Turns a stored id into a reference in the new repository. A target not yet created is created
// and queued here but not filled, so the call depth does not grow with the length of a chain.
// Returns false when the field holds no id or the id has no valid header, and in that case the
// property is not touched.
bool VexFileSerializer::Loader::resolveReference(const hxArray* field, ObjectRef& object, bool isObjectReference,
                                                 const std::string& property) {
    std::int32_t oldId = 0;
    if (!storedId(field, oldId)) return false;
    if (!s_.m_idMap.count(oldId)) {
        std::string className;
        if (!headerOf(oldId, className)) return false;
        createAndMap(oldId, className);
    }
    return setMappedReference(oldId, object, property, isObjectReference);
}

bool VexFileSerializer::Loader::setMappedReference(std::int32_t oldId, ObjectRef& object, const std::string& property,
                                                   bool isObjectReference) {
    auto it = s_.m_idMap.find(oldId);
    if (it == s_.m_idMap.end()) return false;
    // Plain integer properties receive the new id itself, while class references need a handle to
    // the target.
    if (!isObjectReference) {
        object.setProperty(property, orq::ConstValue(it->second));
        return true;
    }
    // The class name is on record for this id, because both places that write the id map also
    // write classOf_.
    std::unique_ptr<ObjectRef> target = created(it->second, classOf_[it->second]);
    object.setPropertyObject(property, *target);
    return true;
}

// The handle of an object this load created, without a query.
std::unique_ptr<ObjectRef> VexFileSerializer::Loader::created(std::int32_t newId, const std::string& className) {
    // Needs the class name the object was created with, as the handle is put together from the id
    // and the class without checking that such an object exists.
    const orq::ClassHandle cls = om_.findClass(className);
    return std::make_unique<ObjectRef>(newId, om_.getObjectRef(newId, cls), cls, className, om_);
}

void VexFileSerializer::Loader::updateLargestChunkSize(std::int32_t signalId) {
    bool found = false;
    std::unique_ptr<ObjectRef> signal = om_.findObject(signalId, strings::Signal, found);
    if (!found) return;
    boost::ptr_vector<ObjectRef> chunks;
    om_.findObjects(strings::Chunk, {}, chunks, {ObjectConstraint(strings::Signal, signal.get())});
    // Stays 0 for a signal without chunks. With blobs of 800 and 400 bytes, the result is 800.
    std::uint32_t largest = 0;
    for (ObjectRef& chunk : chunks) {
        // Data and time parts count alike, so the result is the largest single blob and not the
        // sum for a chunk.
        for (const std::string* part : {&strings::DataChunk, &strings::TimeChunk}) {
            boost::ptr_vector<ObjectRef> parts;
            om_.findObjects(*part, {}, parts, {ObjectConstraint(strings::Chunk, &chunk)});
            for (ObjectRef& p : parts) {
                orq::Value size;
                // Reading a blob property this way yields its size and not its bytes, so large
                // chunks are not copied into memory. An unset blob yields no size and is passed
                // over.
                p.getProperty(strings::BlobData, size);
                if (const orq::BlobSize* b = boost::get<orq::BlobSize>(&size)) largest = std::max(largest, b->size);
            }
        }
    }
    signal->setPropertyInt32(strings::LargestChunkSize, static_cast<std::int32_t>(largest));
}

}  // namespace kiv
