// The display unit of many signals, as a signal list shows them: 10,000
// signals of one run over 20 distinct units, none with a stored display unit,
// in the unit system "Default" without override units. Each round asks every
// signal for its display unit; the rounds alternate with raw SQLite reading
// the same rows (the signal's two checksums, then the Label of the lowest-id
// Unit row of the checksum) through kept statements on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <intl/convert.hpp>
#include <memory>
#include <pndiag/util/diagnostics.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace {

constexpr int kSignals = 10000;
constexpr int kUnits = 20;

const char16_t* const kUnitTexts[kUnits] = {u"m",   u"s",  u"kg",  u"N",   u"Pa",   u"J",    u"W",
                                            u"K",   u"V",  u"A",   u"ft",  u"lbf",  u"psi",  u"rpm",
                                            u"m/s", u"Hz", u"N*m", u"rad", u"degC", u"m/s^2"};

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("display_units_bench_");
    return d;
}

template <class Body>
void inTransaction(kiv::ObjectManager& manager, const Body& body) {
    pndiag::util::diagnostics diagnostics;
    manager.safeTransaction(body, diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
}

// ---- Our side: the signals made once, then asked through their handles ----

struct Ours {
    kiv::ObjectManager& manager;
    std::vector<std::unique_ptr<kiv::Signal>> signals;

    Ours() : manager((dir(), *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()))) {
        inTransaction(manager, [&] {
            for (int i = 0; i < kSignals; ++i) {
                signals.push_back(std::make_unique<kiv::Signal>(manager));
                signals.back()->setUnits(kUnitTexts[i % kUnits]);
            }
        });
    }

    std::size_t round() {
        std::size_t chars = 0;
        for (const auto& s : signals) chars += s->getDisplayUnits().size();
        return chars;
    }
};

Ours& ours() {
    static Ours o;
    return o;
}

// ---- The raw side: the same lookups on the same file ----

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* checksums = nullptr;
    sqlite3_stmt* label = nullptr;
    std::vector<std::int64_t> ids;

    Raw() {
        const std::string file = intl::to_string(ours().manager.getDatabaseLocation());
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr), db);
        checksums = prepare("SELECT \"DisplayUnitsChecksum\", \"UnitsChecksum\" FROM \"kiv.Signal\" WHERE \"#id\" = ?");
        label = prepare("SELECT \"Label\" FROM \"kiv.Unit\" WHERE \"Checksum\" = ? ORDER BY \"#id\" LIMIT 1");
        for (const auto& s : ours().signals) ids.push_back(s->getID());
    }
    ~Raw() {
        sqlite3_finalize(checksums);
        sqlite3_finalize(label);
        sqlite3_close_v2(db);
    }

    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db);
        return s;
    }

    std::u16string labelOf(std::int32_t checksum) {
        std::u16string text;
        sqlite3_bind_int(label, 1, checksum);
        const int rc = sqlite3_step(label);
        check(rc, db);
        if (rc == SQLITE_ROW) {
            // The store keeps UTF-16 texts as blobs of their code units.
            const void* bytes = sqlite3_column_blob(label, 0);
            text.resize(static_cast<std::size_t>(sqlite3_column_bytes(label, 0)) / 2);
            if (!text.empty()) std::memcpy(&text[0], bytes, text.size() * 2);
        }
        sqlite3_reset(label);
        return text;
    }

    std::size_t round() {
        std::size_t chars = 0;
        for (const std::int64_t id : ids) {
            sqlite3_bind_int64(checksums, 1, id);
            check(sqlite3_step(checksums), db);
            const std::int32_t display = sqlite3_column_int(checksums, 0);
            const std::int32_t units = sqlite3_column_int(checksums, 1);
            sqlite3_reset(checksums);
            chars += labelOf(display != 0 ? display : units).size();
        }
        return chars;
    }
};

Raw& raw() {
    static Raw r;
    return r;
}

void BM_DisplayUnitsVsRaw(benchmark::State& state) {
    Ours& o = ours();
    Raw& r = raw();
    const std::size_t a = o.round(), b = r.round();
    if (a != b)
        throw std::runtime_error("the two sides read different units: " + std::to_string(a) + " / " +
                                 std::to_string(b));
    kivbench::PairedRounds::run(
        state, "getDisplayUnits 10k", 6, [&] { return kivbench::PairedRounds::seconds([&] { o.round(); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { r.round(); }); });
    state.SetItemsProcessed(state.iterations() * 6 * kSignals);
}
BENCHMARK(BM_DisplayUnitsVsRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kivbench::PairedRounds::print("kivstore", "raw sqlite");
    benchmark::Shutdown();
    return 0;
}
