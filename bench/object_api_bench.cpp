// The hot object paths through the object API of kiv::ObjectManager and the
// same work through the orq store alone in alternating rounds, with the min
// and median ratios api / orq printed at the end (the cost the object API
// adds over the store):
//   a) 100,000 objects of a class with 10 properties created from a property
//      list (the store: one builder), in one transaction
//   b) one property of each of them read through its handle
//   c) queries by one equality condition on an indexed int32 property, each
//      returning 1% of the objects, inside one transaction (a call outside
//      any transaction adds the database's own start and end of a read
//      transaction, about 10 us)
#include <benchmark/benchmark.h>

#include "ItemModel.hpp"
#include "PairedRounds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <intl/convert.hpp>
#include <orq/orq.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <unistd.h>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace {

namespace fs = std::filesystem;
using kivbench::ItemValues;
using kivbench::kGroups;
using kivbench::kObjects;
using kivbench::kQueries;


const char* kSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<Metamodel metamodelVersion="1">
  <Package name="bench">
    <Class name="Item">
      <Property name="Grp" type="int32"/>
      <Property name="A" type="int32"/>
      <Property name="B" type="int32"/>
      <Property name="C" type="int64"/>
      <Property name="D" type="real64"/>
      <Property name="E" type="real64"/>
      <Property name="Name" type="string"/>
      <Property name="Label" type="ustring"/>
      <Property name="F" type="int32"/>
      <Property name="G" type="uint8"/>
      <Index properties="Grp"/>
    </Class>
  </Package>
</Metamodel>
)";

// Repository files and the instance's temporary folder go into one folder of
// the run, removed at exit.
struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() / ("object_api_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        std::ofstream(path / "schema.xml") << kSchema;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& n) const { return (path / n).string(); }
};

Dir& dir() {
    static Dir d;
    return d;
}


template <class Body>
void inTransaction(kiv::ObjectManager& manager, const Body& body) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction(body, diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
}

// A manager of the bench schema on a fresh file.
std::unique_ptr<kiv::ObjectManager> openManager(const std::string& file) {
    dir();
    kiv::KIVInstance::getInstance();
    fs::remove(dir().file(file));
    auto manager = std::make_unique<kiv::ObjectManager>();
    manager->setCustomRepositoryLocation(intl::to_ustring(dir().file(file)), false);
    manager->initializeObjectManager(dir().file("schema.xml"), "bench");
    return manager;
}

orq::ClassHandle itemClass(kiv::ObjectManager& manager) {
    return manager.getRepository()->metamodel().findPackage("bench").findClass("Item");
}

// ---- the two sides of each task ----

void createThroughTheObjectAPI(kiv::ObjectManager& manager) {
    ItemValues v;
    const std::vector<kiv::PropertySpec> specs = {
        {"Grp", &v.grp, kiv::PropInt32},       {"A", &v.a, kiv::PropInt32},   {"B", &v.b, kiv::PropInt32},
        {"C", &v.c, kiv::PropInt64},           {"D", &v.d, kiv::PropReal64},  {"E", &v.e, kiv::PropReal64},
        {"Name", &v.name, kiv::PropStdString}, {"Label", &v.label, kiv::PropUString},
        {"F", &v.f, kiv::PropInt32},           {"G", &v.g, kiv::PropUInt8},
    };
    inTransaction(manager, [&] {
        for (int i = 0; i < kObjects; ++i) {
            v.set(i);
            manager.createObject("Item", specs, false);
        }
    });
}

void createThroughTheStore(kiv::ObjectManager& manager) {
    ItemValues v;
    orq::Repository& repo = *manager.getRepository();
    const orq::ClassHandle item = itemClass(manager);
    repo.beginTransaction();
    orq::ObjectBuilder b(item, repo);
    b.setPropertyValueSource(item.findProperty("Grp"), &v.grp);
    b.setPropertyValueSource(item.findProperty("A"), &v.a);
    b.setPropertyValueSource(item.findProperty("B"), &v.b);
    b.setPropertyValueSource(item.findProperty("C"), &v.c);
    b.setPropertyValueSource(item.findProperty("D"), &v.d);
    b.setPropertyValueSource(item.findProperty("E"), &v.e);
    b.setPropertyValueSource(item.findProperty("Name"), &v.name);
    b.setPropertyValueSource(item.findProperty("Label"), &v.label);
    b.setPropertyValueSource(item.findProperty("F"), &v.f);
    b.setPropertyValueSource(item.findProperty("G"), &v.g);
    for (int i = 0; i < kObjects; ++i) {
        v.set(i);
        b.createObject();
    }
    repo.commitTransaction();
}

// ---- (a) creation ----

// Each round makes its objects through a manager on a fresh file.
void a_create_100k(benchmark::State& state) {
    kivbench::PairedRounds::run(
        state, "a_create_100k", 6,
        [] {
            return kivbench::PairedRounds::secondsOnFresh([] { return openManager("a_api.orq"); },
                                                          createThroughTheObjectAPI);
        },
        [] {
            return kivbench::PairedRounds::secondsOnFresh([] { return openManager("a_orq.orq"); },
                                                          createThroughTheStore);
        });
}

// Populated once and shared by (b) and (c), with every item's handle.
struct Items {
    std::unique_ptr<kiv::ObjectManager> manager;
    boost::ptr_vector<kiv::ObjectRef> refs;
    std::vector<orq::ObjectHandle> handles;
};

Items& items() {
    static std::unique_ptr<Items> populated = [] {
        auto i = std::make_unique<Items>();
        i->manager = openManager("items.orq");
        createThroughTheStore(*i->manager);
        i->manager->findObjects("Item", {}, i->refs);
        for (kiv::ObjectRef& ref : i->refs) i->handles.push_back(ref.getObjRef());
        return i;
    }();
    return *populated;
}

// Both sides read the same file, so one transaction of the object API holds
// the rounds of both: the store's reads run at the depth its own
// transaction gave them.

// ---- (b) one property of each object through its handle ----

void b_read_by_handle(benchmark::State& state) {
    Items& db = items();
    const orq::PropertyHandle a = itemClass(*db.manager).findProperty("A");
    std::int64_t sum = 0;
    inTransaction(*db.manager, [&] {
        kivbench::PairedRounds::run(
            state, "b_read_by_handle", 20,
            [&] {
                return kivbench::PairedRounds::seconds([&] {
                    for (kiv::ObjectRef& ref : db.refs) sum += ref.getPropertyInt32("A");
                });
            },
            [&] {
                return kivbench::PairedRounds::seconds([&] {
                    for (const orq::ObjectHandle& handle : db.handles) {
                        std::int32_t v = 0;
                        handle.getPropertyValue(a, v);
                        sum += v;
                    }
                });
            });
    });
    benchmark::DoNotOptimize(sum);
}

// ---- (c) queries by one equality condition ----

void c_query_equal(benchmark::State& state) {
    Items& db = items();
    const orq::ClassHandle item = itemClass(*db.manager);
    orq::Query q(*db.manager->getRepository());
    orq::ObjectHandle h;
    std::int32_t grp = 0;
    q.addResultObject(item, &h);
    q.addConstraint(item.findProperty("Grp"), orq::MatchEqual, &grp);
    std::int64_t sum = 0;
    boost::ptr_vector<kiv::ObjectRef> found;
    std::vector<orq::ObjectHandle> foundHandles;
    // Inside the caller's transaction: each findObjects call's own safe
    // transaction then nests.
    inTransaction(*db.manager, [&] {
        kivbench::PairedRounds::run(
            state, "c_query_equal", 400,
            [&] {
                return kivbench::PairedRounds::seconds([&] {
                    for (int k = 0; k < kQueries; ++k) {
                        db.manager->findObjects(
                            "Item", {kiv::FindConstraint("Grp", k * 7 % kGroups, orq::MatchEqual)}, found);
                        for (kiv::ObjectRef& ref : found) sum += ref.getObjectID();
                    }
                });
            },
            [&] {
                return kivbench::PairedRounds::seconds([&] {
                    for (int k = 0; k < kQueries; ++k) {
                        grp = k * 7 % kGroups;
                        foundHandles.clear();
                        auto c = q.execute();
                        while (c.getNextResult()) foundHandles.push_back(h);
                        for (const orq::ObjectHandle& object : foundHandles) sum += object.getID();
                    }
                });
            });
    });
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(a_create_100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(b_read_by_handle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(c_query_equal)->Unit(benchmark::kMillisecond)->Iterations(1);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kivbench::PairedRounds::print("api", "orq");
    benchmark::Shutdown();
    return 0;
}
