/*
 * Collects seconds per item as Google Benchmark reports its runs, then pairs the two sides by name
 * suffix. ReportRuns fills two maps keyed by function name; printRatios merges and reads them, so
 * it must be called after the benchmarks have run. A task lacking either side gets no line.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivbench {

// Console output as usual, then one line per task that ran both as
// "<task>_<ours>" and "<task>_<peer>": the time per item of each and their
// ratio ours / peer (from items_per_second; with --benchmark_repetitions the
// median stands for the task).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string ours, std::string peer) : ours_(std::move(ours)), peer_(std::move(peer)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Mean and deviation rows would otherwise overwrite the entry of the same function
            // name.
            if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || it->second.value <= 0) continue;
            (median ? medians_ : times_)[r.run_name.function_name] = 1.0 / it->second.value;
        }
    }

    void printRatios() {
        // With repetitions times_ holds just the last one, so the median replaces it.
        for (const auto& [name, t] : medians_) times_[name] = t;
        const std::string oursSuffix = "_" + ours_;
        const std::string oursHead = ours_ + " ns/item", peerHead = peer_ + " ns/item";
        const std::string ratioHead = ours_ + "/" + peer_;
        std::printf("\n%-22s %14s %14s %8s\n", "task", oursHead.c_str(), peerHead.c_str(), ratioHead.c_str());
        for (const auto& [name, t] : times_) {
            // The length test comes first, as the unsigned subtraction would wrap on a shorter
            // name.
            if (name.size() < oursSuffix.size() ||
                name.compare(name.size() - oursSuffix.size(), oursSuffix.size(), oursSuffix) != 0)
                continue;
            const std::string task = name.substr(0, name.size() - oursSuffix.size());
            auto peer = times_.find(task + "_" + peer_);
            if (peer == times_.end()) continue;
            // For example, 2e-7 s against 4e-7 s prints 200.0, 400.0 and 0.50.
            std::printf("%-22s %14.1f %14.1f %8.2f\n", task.c_str(), t * 1e9, peer->second * 1e9, t / peer->second);
        }
    }

private:
    std::string ours_, peer_;
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

}  // namespace kivbench
