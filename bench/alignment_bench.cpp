// Shown names of a whole run at once, as a signal list asks for them: 10,000
// leaf signals of one shown run, each with a source, a name and a two-element
// block path, every fourth with a leaf-bus name. Each round asks the batch
// for all of them; the rounds alternate with raw SQLite running the same
// joined query through a kept statement on the same file and taking the
// leaf-bus name or the name of each row. (The alignment of whole runs waits
// for the identity cache.)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <intl/convert.hpp>
#include <memory>
#include <pndiag/util/diagnostics.hpp>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

constexpr int kSignals = 10000;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("alignment_bench_");
    return d;
}

template <class Body>
void inTransaction(kiv::ObjectManager& manager, const Body& body) {
    pndiag::util::diagnostics diagnostics;
    manager.safeTransaction(body, diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
}

struct Ours {
    kiv::ObjectManager& manager;
    std::unique_ptr<kiv::Set> run;
    std::vector<int> ids;

    Ours() : manager((dir(), *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()))) {
        inTransaction(manager, [&] {
            run = std::make_unique<kiv::Set>(manager, false);
            const std::u16string bus = u"bus.leaf";
            for (int i = 0; i < kSignals; ++i) {
                kiv::Signal s(manager);
                s.getImplObjectRef()->setPropertyInt32(kiv::strings::FK_SetID, run->getID());
                s.setName(u"sig" + intl::to_ustring(std::to_string(i)));
                s.setBlockPath({u"model", u"model/sub/Block" + intl::to_ustring(std::to_string(i))});
                if (i % 4 == 0) s.setLeafBusSignal(&bus);
                ids.push_back(s.getID());
            }
        });
    }

    std::size_t round() {
        std::unordered_map<int, std::u16string> names;
        inTransaction(manager, [&] { kiv::Signal::getSignalNames(ids, manager, names, nullptr); });
        std::size_t chars = 0;
        for (const auto& entry : names) chars += entry.second.size();
        return chars;
    }
};

Ours& ours() {
    static Ours o;
    return o;
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

std::u16string textOf(sqlite3_stmt* s, int column) {
    const void* bytes = sqlite3_column_blob(s, column);
    std::u16string text(static_cast<std::size_t>(sqlite3_column_bytes(s, column)) / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes, text.size() * 2);
    return text;
}

struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* rows = nullptr;

    Raw() {
        const std::string file = intl::to_string(ours().manager.getDatabaseLocation());
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr), db);
        const char* sql =
            "SELECT s.\"#id\", s.\"LeafBusSignal\", src.\"Name\", bp.\"BlockPath\", s.\"Channel\" FROM \"kiv.Signal\" "
            "AS s "
            "JOIN \"kiv.DataSet\" AS r ON s.\"FK_SetID\" = r.\"#id\" "
            "LEFT JOIN \"kiv.SignalSource\" AS src ON s.\"SignalSourceID\" = src.\"#id\" "
            "LEFT JOIN \"kiv.BlockPath\" AS bp ON bp.\"SignalSourceID\" = src.\"#id\" "
            "WHERE (s.\"HasChildren\" = 0 OR s.\"Complexity\" = 1) AND r.\"Visible\" = 0 AND "
            "r.\"MarkedForDelete\" = 0 ORDER BY bp.\"OrderingIndex\", s.\"#id\"";
        check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &rows, nullptr), db);
    }
    ~Raw() {
        sqlite3_finalize(rows);
        sqlite3_close_v2(db);
    }

    std::size_t round() {
        std::unordered_map<std::int64_t, std::u16string> names;
        int rc = 0;
        while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
            std::u16string& name = names[sqlite3_column_int64(rows, 0)];
            if (!name.empty()) continue;
            // The channel is read as the batch reads it, though these leaves have none.
            if (sqlite3_column_bytes(rows, 4) > 64) throw std::runtime_error("channel beyond the batch's buffer");
            name = textOf(rows, 1);
            if (name.empty()) name = textOf(rows, 2);
        }
        check(rc, db);
        sqlite3_reset(rows);
        std::size_t chars = 0;
        for (const auto& entry : names) chars += entry.second.size();
        return chars;
    }
};

Raw& raw() {
    static Raw r;
    return r;
}

void BM_BatchNamesVsRaw(benchmark::State& state) {
    Ours& o = ours();
    Raw& r = raw();
    const std::size_t a = o.round(), b = r.round();
    if (a != b) {
        throw std::runtime_error("the two sides built different names: " + std::to_string(a) + " / " +
                                 std::to_string(b));
    }
    kivbench::PairedRounds::run(
        state, "getSignalNames 10k", 6, [&] { return kivbench::PairedRounds::seconds([&] { o.round(); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { r.round(); }); });
    state.SetItemsProcessed(state.iterations() * 6 * kSignals);
}
BENCHMARK(BM_BatchNamesVsRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kivbench::PairedRounds::print("kivstore", "sqlite");
    benchmark::Shutdown();
    return 0;
}
