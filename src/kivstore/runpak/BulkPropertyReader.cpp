/*
 * Reads an object's plain properties by giving a query the address of each value, so that one
 * fetch fills them together. There are two paths: an instance gathers names in maps and builds a
 * new query for each readValues, while readClassProperties keeps a prepared query and its buffers
 * in the connection's cache and refills them. Both choose class properties with isClassProperty
 * and handle the same five value types. On either path the values must stay at their addresses
 * from binding until the fetch is done.
 */
#include "kivstore/runpak/BulkPropertyReader.hpp"

#include <algorithm>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <unordered_map>
#include <utility>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

class BulkPropertyReader::Impl {
public:
    Impl(ObjectRef* object, std::string className) : object(object), className(std::move(className)) {}

    // Looks the class up on first use and keeps the handle; later calls return it without using
    // their manager. bindAll reads classHandle directly, so this has to run before it.
    const orq::ClassHandle& cls(ObjectManager& manager) {
        if (!classHandle) classHandle = std::make_unique<orq::ClassHandle>(manager.requireClass(className));
        return *classHandle;
    }

    // A name already entered keeps its entry.
    template <class T>
    void enter(std::map<std::string, T>& values, const std::string& name, ObjectManager& manager) {
        // Comes before the insertion, so a class lookup that throws leaves the map unchanged. The
        // property name itself is looked up only in bindAll.
        cls(manager);
        values.emplace(name, T());
    }

    // Binds the address of each mapped value. Map nodes don't move when others are added, so these
    // addresses hold for as long as the entries exist.
    template <class T>
    void bindAll(orq::Query& query, std::map<std::string, T>& values) const {
        for (auto& entry : values) {
            query.addResultProperty(ObjectManager::requireProperty(*classHandle, entry.first), &entry.second, 0);
        }
    }

    // Not owned: the object has to outlive the reader's last readValues.
    ObjectRef* object;
    std::string className;
    std::unique_ptr<orq::ClassHandle> classHandle;
    std::map<std::string, std::int32_t> int32Values;
    std::map<std::string, double> real64Values;
    std::map<std::string, std::int64_t> int64Values;
    std::map<std::string, std::string> stringValues;
    std::map<std::string, std::u16string> ustringValues;
};

BulkPropertyReader::BulkPropertyReader(ObjectRef* object, const std::string& className)
    : m_pImpl(std::make_unique<Impl>(object, className)) {}

BulkPropertyReader::~BulkPropertyReader() = default;

void BulkPropertyReader::addInt32Property(const std::string& name, ObjectManager& manager) {
    m_pImpl->enter(m_pImpl->int32Values, name, manager);
}

void BulkPropertyReader::addReal64Property(const std::string& name, ObjectManager& manager) {
    m_pImpl->enter(m_pImpl->real64Values, name, manager);
}

void BulkPropertyReader::addInt64Property(const std::string& name, ObjectManager& manager) {
    m_pImpl->enter(m_pImpl->int64Values, name, manager);
}

void BulkPropertyReader::addStringProperty(const std::string& name, ObjectManager& manager) {
    m_pImpl->enter(m_pImpl->stringValues, name, manager);
}

void BulkPropertyReader::addUStringProperty(const std::string& name, ObjectManager& manager) {
    m_pImpl->enter(m_pImpl->ustringValues, name, manager);
}

namespace {

// Foreign keys are ids of the saving repository; InstanceID is its process
// instance. Neither means anything to a reader elsewhere.
bool isClassProperty(const std::string& name, const boost::unordered_set<std::string>& excluded) {
    // Only the beginning of the name counts: "FK_Signal" is left out, "MyFK_" stays, and so does
    // the shorter "FK".
    return excluded.count(name) == 0 && name != strings::InstanceID && name.compare(0, 3, "FK_") != 0;
}

// One prepared read of a class's properties per class and exclusion.
class ClassReads : public ConnectionCache {
public:
    // The query holds the addresses of object and of the values, so a Read must stay where it was
    // made. That is why it is kept behind a pointer, which lets the table rehash without moving
    // it.
    struct Read {
        std::unique_ptr<orq::Query> query;
        orq::ObjectHandle object;
        BulkPropertyReader::ClassValues values;
    };

    Read& read(const std::string& className, const boost::unordered_set<std::string>& excluded,
               ObjectManager& manager) {
        // A hash set has no fixed order; sorting makes equal exclusions give the same key.
        std::vector<std::string> names(excluded.begin(), excluded.end());
        std::sort(names.begin(), names.end());
        std::string key = className;
        // The zero character keeps names apart: excluding "ab" and "c" gives another key than
        // excluding "a" and "bc", though the joined letters are the same.
        for (const std::string& n : names) key += '\0' + n;
        std::unique_ptr<Read>& slot = m_reads[key];
        // If prepare throws, the slot stays null and the next read of this key prepares again.
        if (!slot) slot = prepare(className, excluded, manager);
        return *slot;
    }

private:
    template <class T>
    static void bind(orq::Query& query, const orq::ClassHandle& cls, std::vector<std::pair<std::string, T>>& values) {
        // Sorting has to come before the addresses are taken, because it moves values between
        // elements.
        std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : values)
            query.addResultProperty(ObjectManager::requireProperty(cls, entry.first), &entry.second, 0);
    }

    static std::unique_ptr<Read> prepare(const std::string& className,
                                         const boost::unordered_set<std::string>& excluded, ObjectManager& manager) {
        auto read = std::make_unique<Read>();
        const orq::ClassHandle cls = manager.requireClass(className);
        BulkPropertyReader::ClassValues& v = read->values;
        // This pass only collects names. A growing vector may move its elements, so nothing is
        // bound until each list is complete.
        for (const orq::PropertyHandle& property : cls.properties()) {
            const std::string& name = property.name();
            if (!isClassProperty(name, excluded)) continue;
            switch (property.type()) {
                case orq::PropertyType::Int32:
                    v.int32Values.emplace_back(name, 0);
                    break;
                case orq::PropertyType::Real64:
                    v.real64Values.emplace_back(name, 0.0);
                    break;
                case orq::PropertyType::Int64:
                    v.int64Values.emplace_back(name, 0);
                    break;
                case orq::PropertyType::String:
                    v.stringValues.emplace_back(name, std::string());
                    break;
                case orq::PropertyType::UString:
                    v.ustringValues.emplace_back(name, std::u16string());
                    break;
                // A property of another type is left out of the values altogether.
                default:
                    break;
            }
        }
        read->query = manager.createObjectQuery();
        // The values' places are fixed from here on: the query writes to them.
        bind(*read->query, cls, v.int32Values);
        bind(*read->query, cls, v.real64Values);
        bind(*read->query, cls, v.int64Values);
        bind(*read->query, cls, v.stringValues);
        bind(*read->query, cls, v.ustringValues);
        // The constraint is given the handle's address, so one prepared query serves many objects:
        // readClassProperties changes the handle before each run.
        read->query->addObjectConstraint(cls, &read->object, 0);
        return read;
    }

    std::unordered_map<std::string, std::unique_ptr<Read>> m_reads;
};

// Overwrites only the values; names and element addresses stay as the prepared query knows them.
template <class T>
void reset(std::vector<std::pair<std::string, T>>& values) {
    for (auto& entry : values) entry.second = T();
}

}  // namespace

// Refills the cached buffers in a fixed order: clear the values, set the object handle, then run
// the query. The buffers are shared by successive objects, so without the clearing a missing row
// would show the previous object's values.
const BulkPropertyReader::ClassValues& BulkPropertyReader::readClassProperties(
    ObjectRef* object, const std::string& className, const boost::unordered_set<std::string>& excluded,
    ObjectManager& manager) {
    ClassReads::Read& read =
        manager.connectionCache<ClassReads>("runpak.BulkPropertyReader").read(className, excluded, manager);
    ClassValues& v = read.values;
    // No row (the object is gone) leaves the initial values.
    reset(v.int32Values);
    reset(v.real64Values);
    reset(v.int64Values);
    reset(v.stringValues);
    reset(v.ustringValues);
    const bool any = !v.int32Values.empty() || !v.real64Values.empty() || !v.int64Values.empty() ||
                     !v.stringValues.empty() || !v.ustringValues.empty();
    // With no property to read, the query isn't run and the lists are returned empty.
    if (any) {
        read.object = object->getObjRef();
        orq::Query::Cursor cursor = read.query->execute();
        cursor.getNextResult();
    }
    return v;
}

// Goes through the single-property methods, so a name entered earlier isn't reset, and the values
// are still only fetched by readValues.
void BulkPropertyReader::addClassProperties(const boost::unordered_set<std::string>& excluded, ObjectManager& manager) {
    for (const orq::PropertyHandle& property : m_pImpl->cls(manager).properties()) {
        const std::string& name = property.name();
        if (!isClassProperty(name, excluded)) continue;
        switch (property.type()) {
            case orq::PropertyType::Int32:
                addInt32Property(name, manager);
                break;
            case orq::PropertyType::Real64:
                addReal64Property(name, manager);
                break;
            case orq::PropertyType::Int64:
                addInt64Property(name, manager);
                break;
            case orq::PropertyType::String:
                addStringProperty(name, manager);
                break;
            case orq::PropertyType::UString:
                addUStringProperty(name, manager);
                break;
            default:
                break;
        }
    }
}

void BulkPropertyReader::readValues(ObjectManager& manager) {
    Impl& impl = *m_pImpl;
    // Also sets the class handle that bindAll needs, even when no name has been entered.
    const orq::ClassHandle& cls = impl.cls(manager);
    if (impl.int32Values.empty() && impl.real64Values.empty() && impl.int64Values.empty() &&
        impl.stringValues.empty() && impl.ustringValues.empty()) {
        return;
    }
    // Built anew on each call, so names entered since an earlier read are included.
    std::unique_ptr<orq::Query> query = manager.createObjectQuery();
    impl.bindAll(*query, impl.int32Values);
    impl.bindAll(*query, impl.real64Values);
    impl.bindAll(*query, impl.int64Values);
    impl.bindAll(*query, impl.stringValues);
    impl.bindAll(*query, impl.ustringValues);
    query->addObjectConstraint(cls, impl.object->getObjRef(), 0);
    orq::Query::Cursor cursor = query->execute();
    // No row (the object is gone) leaves the initial values.
    cursor.getNextResult();
}

// Like the getters below, returns the reader's own map: the reference lasts as long as the reader,
// and a later readValues writes into it.
const std::map<std::string, std::int32_t>& BulkPropertyReader::int32Values() const { return m_pImpl->int32Values; }

const std::map<std::string, double>& BulkPropertyReader::real64Values() const { return m_pImpl->real64Values; }

const std::map<std::string, std::int64_t>& BulkPropertyReader::int64Values() const { return m_pImpl->int64Values; }

const std::map<std::string, std::string>& BulkPropertyReader::stringValues() const { return m_pImpl->stringValues; }

const std::map<std::string, std::u16string>& BulkPropertyReader::ustringValues() const {
    return m_pImpl->ustringValues;
}

}  // namespace kiv
