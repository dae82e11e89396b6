// Two tasks of a signal list over whole runs, each against raw SQLite doing
// the same work through kept statements on the same file, in alternating
// rounds.
//
// Shown names: 10,000 leaf signals of one shown run, each with a source, a
// name and a two-element block path, every fourth with a leaf-bus name. Each
// round asks the batch for all of them; the raw side runs the same joined
// query and takes the leaf-bus name or the name of each row.
//
// Alignment of whole runs: two hidden runs (so the shown names above do not
// see them) of 10,000 such signals each, with a PNID path and ports 1 to 3.
// Each round builds the identity pair of the two runs and finds every signal
// of the second in the first through it; the raw side reads both runs'
// identities with the same queries, then for each signal of the second run
// looks its stored block-path hash up in the first and compares the
// candidates' identities in memory.
#include <benchmark/benchmark.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <intl/convert.hpp>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "PairedRounds.hpp"
#include "RawSqlite.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/AlignCacheMap.hpp"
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

struct Ours {
    kiv::ObjectManager& manager;
    std::unique_ptr<kiv::Set> run;
    std::vector<int> ids;

    Ours() : manager((dir(), *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()))) {
        manager.runSafeTransaction([&] {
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
        manager.runSafeTransaction([&] { kiv::Signal::getSignalNames(ids, manager, names, nullptr); });
        std::size_t chars = 0;
        for (const auto& entry : names) chars += entry.second.size();
        return chars;
    }
};

Ours& ours() {
    static Ours o;
    return o;
}

using kivbench::bytesOf;
using kivbench::textOf;

kivbench::RawDb& rawDb() {
    static kivbench::RawDb db(intl::to_string(ours().manager.getDatabaseLocation()));
    return db;
}

struct Raw {
    kivbench::RawDb& db = rawDb();
    sqlite3_stmt* rows = db.prepare(
        "SELECT s.\"#id\", s.\"LeafBusSignal\", src.\"Name\", bp.\"BlockPath\", s.\"Channel\" FROM \"kiv.Signal\" "
        "AS s "
        "JOIN \"kiv.DataSet\" AS r ON s.\"FK_SetID\" = r.\"#id\" "
        "LEFT JOIN \"kiv.SignalSource\" AS src ON s.\"SignalSourceID\" = src.\"#id\" "
        "LEFT JOIN \"kiv.BlockPath\" AS bp ON bp.\"SignalSourceID\" = src.\"#id\" "
        "WHERE (s.\"HasChildren\" = 0 OR s.\"Complexity\" = 1) AND r.\"Visible\" = 0 AND "
        "r.\"MarkedForDelete\" = 0 ORDER BY bp.\"OrderingIndex\", s.\"#id\"");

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
        db.check(rc);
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

// Paired rounds of the two sides, once they are seen to give the same
// result.
template <class O, class R>
void pairedWithRaw(benchmark::State& state, const std::string& task, int rounds, O& o, R& r) {
    const auto a = o.round(), b = r.round();
    if (a != b || a == 0) {
        throw std::runtime_error(task + ": the two sides differ: " + std::to_string(a) + " / " + std::to_string(b));
    }
    kivbench::PairedRounds::run(
        state, task, rounds, [&] { return kivbench::PairedRounds::seconds([&] { o.round(); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { r.round(); }); });
    state.SetItemsProcessed(state.iterations() * rounds * kSignals);
}

void BM_BatchNamesVsRaw(benchmark::State& state) { pairedWithRaw(state, "getSignalNames 10k", 6, ours(), raw()); }
BENCHMARK(BM_BatchNamesVsRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Alignment of whole runs ----

struct OursAligned {
    kiv::ObjectManager& manager = ours().manager;
    std::unique_ptr<kiv::Set> searched, aligned;
    std::vector<std::unique_ptr<kiv::Signal>> signals;  // those of the aligned run

    OursAligned() {
        manager.runSafeTransaction([&] {
            searched = std::make_unique<kiv::Set>(manager, false);
            aligned = std::make_unique<kiv::Set>(manager, false);
            const std::u16string bus = u"bus.leaf";
            for (kiv::Set* run : {searched.get(), aligned.get()}) {
                run->setVisible(false);
                for (int i = 0; i < kSignals; ++i) {
                    auto s = std::make_unique<kiv::Signal>(manager);
                    s->getImplObjectRef()->setPropertyInt32(kiv::strings::FK_SetID, run->getID());
                    s->setName(u"sig" + intl::to_ustring(std::to_string(i)));
                    s->setBlockPath({u"model", u"model/sub/Block" + intl::to_ustring(std::to_string(i))});
                    s->setPNID({u"pn" + intl::to_ustring(std::to_string(i))});
                    s->setPortIndex(1 + i % 3);
                    if (i % 4 == 0) s->setLeafBusSignal(&bus);
                    if (run == aligned.get()) signals.push_back(std::move(s));
                }
            }
            // The raw side reads the aligned run's stored hashes; ours makes
            // the searched run's current in its first round.
            boost::ptr_vector<kiv::ObjectRef> none;
            kiv::Signal::getAllSignalsByProperties(manager, aligned->getID(), {}, 0, false, "", {}, none);
        });
    }

    // The sum of the matches' ids.
    std::int64_t round() {
        std::int64_t sum = 0;
        manager.runSafeTransaction([&] {
            std::unique_ptr<kiv::AlignCacheMap> cache =
                kiv::Set::getAlignedCacheMap(searched->getID(), aligned->getID());
            for (const auto& s : signals) {
                boost::shared_ptr<kiv::Signal> match = s->findMatchingSignal(searched->getID(), false, *cache, false);
                if (match) sum += match->getID();
            }
        });
        return sum;
    }
};

OursAligned& oursAligned() {
    static OursAligned o;
    return o;
}

struct RawAligned {
    struct Record {
        bool hasChildren = false, imag = false;
        std::u16string leafBus, subPath;
        std::string domain, channel;
        double hash = 0;
        std::vector<std::u16string> blockPath, pnid;
    };
    using Records = std::unordered_map<std::int64_t, Record>;

    // The runs exist before any statement on their tables is prepared.
    std::int64_t searched = oursAligned().searched->getID();
    std::int64_t aligned = oursAligned().aligned->getID();
    kivbench::RawDb& db = rawDb();
    sqlite3_stmt* identities = db.prepare(
        "SELECT s.\"#id\", s.\"FK_Parent\", s.\"HasChildren\", s.\"IsImagPartOfComplex\", s.\"LeafBusSignal\", "
        "s.\"DataSource\", s.\"SourceType\", s.\"IsForEach\", s.\"Complexity\", s.\"BlockSubPath\", s.\"DomainType\", "
        "s.\"Channel\", s.\"BlockPathHash\", src.\"#id\", src.\"HierarchyReference\", src.\"Name\", "
        "src.\"LoggedName\", src.\"PortIndex\" FROM \"kiv.Signal\" AS s LEFT JOIN \"kiv.SignalSource\" AS src ON "
        "s.\"SignalSourceID\" = src.\"#id\" WHERE s.\"FK_SetID\" = ?");
    sqlite3_stmt* blockPaths =
        db.prepare("SELECT \"BlockPath\", \"OrderingIndex\" FROM \"kiv.BlockPath\" WHERE \"SignalSourceID\" = ?");
    sqlite3_stmt* pnids =
        db.prepare("SELECT \"PNID\", \"OrderingIndex\" FROM \"kiv.PNID\" WHERE \"SignalSourceID\" = ?");
    sqlite3_stmt* candidates = db.prepare(
        "SELECT \"#id\" FROM \"kiv.Signal\" WHERE \"FK_SetID\" = ? AND \"BlockPathHash\" = ? ORDER BY \"#id\"");

    std::vector<std::u16string> elements(sqlite3_stmt* query, std::int64_t source) {
        std::map<int, std::u16string> byIndex;
        sqlite3_bind_int64(query, 1, source);
        int rc = 0;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) byIndex[sqlite3_column_int(query, 1)] = textOf(query, 0);
        db.check(rc);
        sqlite3_reset(query);
        std::vector<std::u16string> texts;
        for (auto& entry : byIndex) texts.push_back(std::move(entry.second));
        return texts;
    }

    Records fill(std::int64_t run) {
        Records records;
        sqlite3_bind_int64(identities, 1, run);
        int rc = 0;
        while ((rc = sqlite3_step(identities)) == SQLITE_ROW) {
            Record& r = records[sqlite3_column_int64(identities, 0)];
            r.hasChildren = sqlite3_column_int(identities, 2) > 0;
            r.imag = sqlite3_column_int(identities, 3) > 0;
            r.leafBus = textOf(identities, 4);
            r.subPath = textOf(identities, 9);
            r.domain = bytesOf(identities, 10);
            r.channel = bytesOf(identities, 11);
            r.hash = sqlite3_column_double(identities, 12);
            const std::int64_t source = sqlite3_column_int64(identities, 13);
            r.blockPath = elements(blockPaths, source);
            r.pnid = elements(pnids, source);
        }
        db.check(rc);
        sqlite3_reset(identities);
        return records;
    }

    std::int64_t round() {
        const Records first = fill(searched);
        const Records second = fill(aligned);
        std::int64_t sum = 0;
        for (const auto& [id, r] : second) {
            sqlite3_bind_int64(candidates, 1, searched);
            sqlite3_bind_double(candidates, 2, r.hash);
            std::vector<std::int64_t> rows;
            int rc = 0;
            while ((rc = sqlite3_step(candidates)) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(candidates, 0));
            db.check(rc);
            sqlite3_reset(candidates);
            for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
                const auto found = first.find(*it);
                if (found == first.end()) continue;
                const Record& q = found->second;
                if (*it == id || q.hasChildren || q.channel != r.channel || q.imag != r.imag) continue;
                if (q.leafBus != r.leafBus || q.domain != r.domain) continue;
                if (q.blockPath != r.blockPath || q.subPath != r.subPath) continue;
                sum += *it;
                break;
            }
        }
        return sum;
    }
};

RawAligned& rawAligned() {
    static RawAligned r;
    return r;
}

void BM_AlignedRunsVsRaw(benchmark::State& state) {
    // The lookup hashes have no index: each lookup scans the searched run's
    // rows on both sides, so a round takes a minute or more and fewer are
    // run.
    pairedWithRaw(state, "align runs 2 x 10k", 2, oursAligned(), rawAligned());
}
BENCHMARK(BM_AlignedRunsVsRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kivbench::PairedRounds::print("kivstore", "sqlite");
    benchmark::Shutdown();
    return 0;
}
