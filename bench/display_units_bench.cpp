// The display unit of many signals, as a signal list shows them: 10,000
// signals of one run over 20 distinct units, none with a stored display unit,
// in the unit system "Default" without override units. Each round asks every
// signal for its display unit; the rounds alternate with raw SQLite reading
// the same rows (the signal's two checksums, then the Label of the lowest-id
// Unit row of the checksum) through kept statements on the same file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <intl/convert.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RawSqlite.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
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

// ---- Our side: the signals made once, then asked through their handles ----

struct Ours {
    kiv::ObjectManager& manager;
    std::vector<std::unique_ptr<kiv::Signal>> signals;

    Ours() : manager((dir(), *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()))) {
        manager.runSafeTransaction([&] {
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

struct Raw {
    kivbench::RawDb db;
    sqlite3_stmt* checksums;
    sqlite3_stmt* label;
    std::vector<std::int64_t> ids;

    Raw()
        : db(intl::to_string(ours().manager.getDatabaseLocation())),
          checksums(
              db.prepare("SELECT \"DisplayUnitsChecksum\", \"UnitsChecksum\" FROM \"kiv.Signal\" WHERE \"#id\" = ?")),
          label(db.prepare("SELECT \"Label\" FROM \"kiv.Unit\" WHERE \"Checksum\" = ? ORDER BY \"#id\" LIMIT 1")) {
        for (const auto& s : ours().signals) ids.push_back(s->getID());
    }

    std::u16string labelOf(std::int32_t checksum) {
        std::u16string text;
        sqlite3_bind_int(label, 1, checksum);
        const int rc = sqlite3_step(label);
        db.check(rc);
        if (rc == SQLITE_ROW) text = kivbench::textOf(label, 0);
        sqlite3_reset(label);
        return text;
    }

    std::size_t round() {
        std::size_t chars = 0;
        for (const std::int64_t id : ids) {
            sqlite3_bind_int64(checksums, 1, id);
            db.check(sqlite3_step(checksums));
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
