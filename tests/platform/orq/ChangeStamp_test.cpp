/*
 * Checks the change stamp that a repository gives for a class. Within one transaction, equal
 * stamps mean that nothing which may have changed the rows of that class happened between them.
 * One test takes a stamp before and after each step of a table and compares the two. The other
 * shows that a stamp is 0 outside a transaction and is not repeated in a later one.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using ChangeStampTest = StoreTest;

// What a step does to the stamp of Signal rows taken just before it, inside
// one transaction.
struct StepCase {
    const char* name;
    // Whether the stamp must differ after the step. It is true also where no Signal row need have
    // changed: the inner level that is rolled back only made a Chunk.
    bool changesSignals;
    std::function<void(orq::ObjectHandle& row)> step;
};

TEST_F(ChangeStampTest, OnlyWritesThatMayChangeTheClassChangeItsStamp) {
    const std::vector<StepCase> cases = {
        {"a read", false,
         [this](orq::ObjectHandle& row) {
             std::int32_t width = 0;
             row.getPropertyValue(prop(signal, "LineWidth"), width);
         }},
        {"an object of another class", false, [this](orq::ObjectHandle&) { repo.createObject(chunk); }},
        {"a builder of another class", false,
         [this](orq::ObjectHandle&) {
             // The builder is given the address of n, so n has to live until createObject has run.
             orq::ObjectBuilder b(chunk, repo);
             std::int32_t n = 5;
             b.setPropertyValueSource(prop(chunk, "NumPoints"), &n);
             b.createObject();
         }},
        {"an inner level released", false,
         [this](orq::ObjectHandle&) { repo.performDictionaryFunction([&] { repo.createObject(dataChunk); }); }},
        {"a property written", true,
         [this](orq::ObjectHandle& row) { row.setPropertyValue(prop(signal, "LineWidth"), 7); }},
        {"an object made", true, [this](orq::ObjectHandle&) { repo.createObject(signal); }},
        {"an object deleted", true, [](orq::ObjectHandle& row) { row.deleteObject(); }},
        {"an updater", true,
         [this](orq::ObjectHandle& row) {
             orq::ObjectUpdater u(signal, repo);
             std::int32_t width = 9;
             u.setPropertyValueSource(prop(signal, "LineWidth"), &width);
             u.modifyObject(row);
         }},
        {"a bulk deleter", true,
         [this](orq::ObjectHandle&) {
             orq::BulkDeleter d(signal, repo);
             d.deleteObjects();
         }},
        {"an inner level rolled back", true,
         [this](orq::ObjectHandle&) {
             repo.beginTransaction();
             repo.createObject(chunk);
             repo.rollbackTransaction();
         }},
        {"SQL of the database handle", true,
         [this](orq::ObjectHandle&) { repo.getDB().executeStatement("UPDATE \"kiv.Signal\" SET \"LineWidth\" = 3"); }},
    };
    // Tables are made on first use, and making one counts as changing every
    // class: the tables exist before the steps.
    repo.performDictionaryFunction([&] {
        repo.createObject(chunk);
        repo.createObject(dataChunk);
    });
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stamps exist only inside a transaction, so this call supplies one around each step.
        // Steps that begin a level of their own are nested in it.
        repo.performDictionaryFunction([&] {
            // A new row for each case, since some steps delete it. It is made before the first
            // stamp is taken, so making it does not count as a change.
            orq::ObjectHandle row = signalWith(1);
            const std::uint64_t before = repo.changeStamp(signal);
            EXPECT_NE(before, 0u);
            c.step(row);
            const std::uint64_t after = repo.changeStamp(signal);
            EXPECT_EQ(after != before, c.changesSignals);
            // The stamp is stable while nothing else happens.
            EXPECT_EQ(repo.changeStamp(signal), after);
        });
    }
}

TEST_F(ChangeStampTest, NoStampHoldsOutsideOrAcrossTransactions) {
    EXPECT_EQ(repo.changeStamp(signal), 0u);
    std::uint64_t first = 0;
    repo.performDictionaryFunction([&] { first = repo.changeStamp(signal); });
    EXPECT_EQ(repo.changeStamp(signal), 0u);
    // Nothing was written in between, yet the stamp differs: another connection may write between
    // two transactions, so an old stamp must not match.
    repo.performDictionaryFunction([&] { EXPECT_NE(repo.changeStamp(signal), first); });
    // Nor across a reopening of the connection.
    repo.beginTransaction();
    const std::uint64_t open = repo.changeStamp(signal);
    // Closes with the transaction still open, so the stamp kept above belongs to a transaction
    // that never committed.
    repo.close();
    repo.open(path, schemaPath(), options());
    // The class handle is looked up again, because the old one came from the metamodel before the
    // reopening.
    signal = repo.metamodel().findPackage("kiv").findClass("Signal");
    repo.performDictionaryFunction([&] { EXPECT_NE(repo.changeStamp(signal), open); });
}

}  // namespace
}  // namespace orqtest
