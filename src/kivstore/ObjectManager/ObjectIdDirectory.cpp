// The object-id directory: UUIDTypePair rows that name the class of an object
// id, for callers that know only the id.

#include <map>
#include <mutex>
#include <unordered_set>

#include <boost/variant/get.hpp>
#include <orq/BulkDeleter.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/ObjectApiInternal.hpp"
#include "kivstore/ObjectManager/ObjectApiState.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// The packages whose objects the directory describes, in rebuild order.
const char* const kDirectoryPackages[] = {"revwiz", "kiv", "pn_artifacts", "xel", "qtr"};
// Classes of this package are listed by bare name, those of the other packages as "package.Class".
const char* const kMainPackage = "kiv";

// The classes a rebuild walks, by schema file: repositories of different
// schemas hold different classes.
const std::vector<std::string>& directoryClassList(const std::string& schemaLocation, const orq::SchemaHandle& schema) {
    // The cache is shared by every manager in the process, so one lock covers both the search and
    // the insertion. The returned reference outlives the lock: std::map does not move its
    // elements, and nothing here erases or changes a stored list.
    static std::mutex guard;
    static std::map<std::string, std::vector<std::string>> lists;
    std::lock_guard<std::mutex> lock(guard);
    auto found = lists.find(schemaLocation);
    if (found != lists.end()) return found->second;

    std::vector<std::string> names;
    for (const char* packageName : kDirectoryPackages) {
        const orq::PackageHandle package = schema.findPackage(packageName);
        // A schema need not hold all five packages; one it lacks adds no names.
        if (package.isEmpty()) continue;
        const bool plain = std::string(packageName) == kMainPackage;
        for (const std::string& cls : package.getClassNames()) {
            names.push_back(plain ? cls : std::string(packageName) + "." + cls);
        }
    }
    return lists.emplace(schemaLocation, std::move(names)).first->second;
}

// Cuts at the first dot, so "xel.Run" gives "Run" and a name without a dot comes back unchanged.
std::string plainClassName(const std::string& name) {
    const std::string::size_type dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

using LookupShape = std::vector<std::pair<std::string, orq::MatchRelation>>;

// What a prepared lookup depends on besides the values: the properties, the
// relations, and which entries made a condition at all.
LookupShape shapeOf(const std::vector<FindConstraint>& constraints) {
    LookupShape shape;
    shape.reserve(constraints.size());
    for (const FindConstraint& c : constraints) {
        orq::ConstValue ignored;
        // Only the yes or no matters here; the converted value is thrown away.
        const bool bound = objectapi::conditionValue(std::get<1>(c), ignored);
        // The sign keeps "+id" apart from "-id": an entry that gave no condition has no constraint
        // in the prepared query, so that query cannot serve a later call whose entry does give
        // one.
        shape.emplace_back((bound ? "+" : "-") + std::get<0>(c), std::get<2>(c));
    }
    return shape;
}

}  // namespace

// The lookup proper; true when it returned rows.
static bool lookUpDirectory(ObjectManager& manager, ObjectManager::ObjectManagerImpl& impl,
                            const std::vector<FindConstraint>& constraints, boost::ptr_vector<ObjectRef>& out) {
    const orq::ClassHandle directory = manager.findClass(strings::UUIDTypePair);
    if (directory.isEmpty()) return false;

    // The prepared query serves only lookups with no condition or a single one; longer lists take
    // the general search, which replaces the content of out itself.
    if (constraints.size() >= 2) {
        manager.findObjects(strings::UUIDTypePair, constraints, out);
        return !out.empty();
    }

    ObjectApiState& state = impl.m_objectApi;
    LookupShape shape = shapeOf(constraints);
    // A lookup prepared for other properties or relations would answer
    // another question: prepare anew when the shape changes.
    if (!state.lookup || state.lookupShape != shape) {
        // The old query goes first because it is bound to the slots that the next line replaces.
        state.lookup.reset();
        // The slots get their final number before binding. The query keeps the address of each
        // value, so growing this vector later would leave it pointing at freed memory.
        state.lookupConditions.assign(constraints.size(), FindConstraint());
        auto query = std::make_unique<orq::Query>(impl.m_repository);
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            FindConstraint& slot = state.lookupConditions[i];
            std::get<0>(slot) = std::get<0>(constraints[i]);
            std::get<2>(slot) = std::get<2>(constraints[i]);
            // An entry without a usable value adds no constraint and so does not narrow the
            // result.
            if (!objectapi::conditionValue(std::get<1>(constraints[i]), std::get<1>(slot))) continue;
            query->addConstraint(directory.findProperty(std::get<0>(slot)), std::get<2>(slot), &std::get<1>(slot), 0);
        }
        query->addResultObject(directory, &state.lookupResult, 0);
        // Stored only once complete: if a step above throws, state.lookup stays empty and the next
        // call prepares again.
        state.lookup = std::move(query);
        state.lookupShape = std::move(shape);
    } else {
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            // Writing into the bound slots is enough to ask again with new values. The result can
            // be ignored, since an equal shape means the same entries give a value.
            objectapi::conditionValue(std::get<1>(constraints[i]), std::get<1>(state.lookupConditions[i]));
        }
    }

    orq::Query::Cursor cursor = state.lookup->execute();
    // Cleared only after the query has started, so a failure in execute leaves the caller's list
    // as it was.
    out.clear();
    while (cursor.getNextResult()) out.push_back(new ObjectRef(state.lookupResult, directory, strings::UUIDTypePair, manager));
    return !out.empty();
}

void ObjectManager::findUUIDTypePairObjects(const std::vector<FindConstraint>& constraints,
                                            boost::ptr_vector<ObjectRef>& out, bool rebuild) {
    // A rebuild writes rows: the whole lookup runs as one safe transaction
    // (nested in the caller's when there is one).
    runSafeTransaction([this, &constraints, &out, rebuild] {
        if (lookUpDirectory(*this, *m_pImpl, constraints, out) || !rebuild) return;

        // Stays 0 when no condition names the id, which makes the rebuild below write every
        // missing row.
        std::int32_t id = 0;
        for (const FindConstraint& c : constraints) {
            if (std::get<0>(c) != strings::IDLower) continue;
            const orq::ConstValueVariant& value = std::get<1>(c);
            // The id condition must hold a 32-bit signed integer; for any other type boost::get
            // throws, and the transaction body ends there.
            id = boost::get<std::int32_t>(value);
            break;
        }
        updateUUIDTypePairTable(id);
        lookUpDirectory(*this, *m_pImpl, constraints, out);
    });
}

void ObjectManager::clearUUIDTypePairTable() {
    ObjectManagerImpl& impl = *m_pImpl;
    runSafeTransaction([this, &impl] {
        const orq::ClassHandle directory = findClass(strings::UUIDTypePair);
        if (directory.isEmpty()) return;
        // No condition is added, so the deletion covers the whole class.
        orq::BulkDeleter everyRow(directory, impl.m_repository.defaultDataModel());
        everyRow.deleteObjects();
    });
}

void ObjectManager::updateUUIDTypePairTable(std::int32_t id) {
    ObjectManagerImpl& impl = *m_pImpl;
    runSafeTransaction([this, &impl, id] {
        const orq::ClassHandle directory = findClass(strings::UUIDTypePair);
        if (directory.isEmpty()) return;
        const std::vector<std::string>& classes = directoryClassList(impl.m_schemaLocation, impl.m_schema);

        // Ids that already have a row. Skipping them lets a rebuild carry on where an earlier one
        // stopped, without writing second rows.
        std::unordered_set<std::int32_t> described;
        {
            orq::Query existing(impl.m_repository);
            std::int32_t rowID = 0;
            existing.addResultProperty(directory.findProperty(strings::IDLower), &rowID, 0);
            orq::Query::Cursor cursor = existing.execute();
            while (cursor.getNextResult()) described.insert(rowID);
        }

        for (const std::string& className : classes) {
            // Directory rows are objects too; without this test each rebuild would add rows
            // describing rows.
            if (plainClassName(className) == strings::UUIDTypePair) continue;
            const orq::ClassHandle cls = findClass(className);
            if (cls.isEmpty()) continue;

            std::vector<std::int32_t> ids;
            {
                // The ids are gathered first, so this query and its cursor are gone before any row
                // is written.
                orq::Query all(impl.m_repository);
                orq::ObjectHandle object;
                all.addResultObject(cls, &object, 0);
                all.setOrderByObjectID(cls, orq::Query::Ascending, 0);
                orq::Query::Cursor cursor = all.execute();
                while (cursor.getNextResult()) ids.push_back(object.getID());
            }

            std::int32_t rowID = 0;
            // Built once per class: the entries point at rowID and className, so changing rowID is
            // all the next row needs. The class is stored as listed, package prefix included.
            const std::vector<PropertySpec> row = {
                PropertySpec(strings::IDLower, &rowID, PropInt32),
                PropertySpec(strings::ClassLower, &className, PropStdString),
            };
            // With id 7 and objects 3, 7 and 12, rows are written for 3 and 7 and the walk ends;
            // 12 waits for a later rebuild. An id that no listed class holds makes the walk run
            // through all classes.
            for (std::int32_t objectID : ids) {
                if (described.count(objectID) != 0) continue;
                rowID = objectID;
                createObject(strings::UUIDTypePair, row, false);
                // The first id-only lookup of an object pays only for the
                // classes before its own.
                if (id != 0 && objectID == id) return;
            }
        }
    });
}

}  // namespace kiv
