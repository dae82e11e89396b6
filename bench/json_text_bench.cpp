// The text of a run's signal entries: 100 entries of 60 members (whole
// numbers, doubles, short strings, a few short arrays), as the save writes
// them, by our serializer beside the JSON library's own stringify to a
// string stream. Rounds alternate; the closing table gives the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "PairedRounds.hpp"
#include "kivstore/runpak/JSONText.hpp"

namespace {

using kivbench::PairedRounds;

// The fixed seed makes the generator give the same sequence in each run of the program, so adding,
// removing or reordering a draw changes the values that follow it.
Poco::JSON::Array::Ptr entries() {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    Poco::JSON::Array::Ptr run = new Poco::JSON::Array(0);
    for (int e = 0; e < 100; ++e) {
        // With options 0 the object keeps its members sorted by key, not in the order set here:
        // IntegerMember10 comes before IntegerMember2.
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(0);
        for (int m = 0; m < 20; ++m) entry->set("IntegerMember" + std::to_string(m), static_cast<int>(random() % 5000));
        for (int m = 0; m < 15; ++m) entry->set("RealMember" + std::to_string(m), real(random));
        // The shift leaves 44 bits, so the value is never negative and can still exceed 32 bits.
        for (int m = 0; m < 5; ++m)
            entry->set("LongMember" + std::to_string(m), static_cast<Poco::Int64>(random() >> 20));
        for (int m = 0; m < 15; ++m)
            entry->set("TextMember" + std::to_string(m), "signal text " + std::to_string(random() % 100000));
        for (int m = 0; m < 5; ++m) {
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array(0);
            // Lists 0, 2 and 4 hold eight random doubles; lists 1 and 3 hold the integers 0 to 7.
            for (int i = 0; i < 8; ++i)
                list->add(m % 2 == 0 ? Poco::Dynamic::Var(real(random)) : Poco::Dynamic::Var(i));
            entry->set("ListMember" + std::to_string(m), list);
        }
        run->add(entry);
    }
    return run;
}

void BM_EntriesText(benchmark::State& state) {
    // Built once outside the timed parts, so both sides write the same tree.
    const Poco::JSON::Array::Ptr run = entries();
    std::size_t bytes = 0;
    PairedRounds::run(
        state, "entries text", 41,
        [&] {
            return PairedRounds::seconds([&] {
                // A new string each round, so the cost of growing it is timed.
                std::string text;
                kiv::appendJSONText(*run, text);
                bytes = text.size();
                benchmark::DoNotOptimize(text.data());
            });
        },
        [&] {
            return PairedRounds::seconds([&] {
                std::ostringstream out;
                run->stringify(out, 0);
                // The copy out of the stream is timed too, as both sides must end with a
                // std::string.
                const std::string text = out.str();
                benchmark::DoNotOptimize(text.data());
            });
        });
    // The 41 repeats the round count passed to run and must change with it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 41 * static_cast<std::int64_t>(bytes));
}
// One iteration, because the rounds repeat inside the body.
BENCHMARK(BM_EntriesText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kivbench::PairedRounds::print("ours", "library stringify");
    return 0;
}
