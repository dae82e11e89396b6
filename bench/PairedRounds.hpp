#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kivbench {

// Rounds of ours and of a peer run alternately, one of each per pair: the
// machine is shared, so a block of ours then a block of theirs would measure
// the load, not the code. Each side times its own part and returns seconds.
// The benchmark's counters and the closing table give the median time of
// each side and the min and median of the per-pair ratios ours / peer.
class PairedRounds {
public:
    struct Result {
        std::string task;
        double oursMedian, peerMedian, ratioMin, ratioMedian;
    };

    template <class Ours, class Peer>
    static void run(benchmark::State& state, const std::string& task, int rounds, Ours&& ours, Peer&& peer) {
        std::vector<double> o, p, r;
        for (auto _ : state) {
            for (int i = 0; i < rounds; ++i) {
                // The side that goes first alternates, so neither always meets a warm cache.
                double a = 0, b = 0;
                if (i % 2 == 0) {
                    a = ours();
                    b = peer();
                } else {
                    b = peer();
                    a = ours();
                }
                o.push_back(a);
                p.push_back(b);
                r.push_back(a / b);
            }
        }
        Result res{task, median(o), median(p), *std::min_element(r.begin(), r.end()), median(r)};
        state.counters["ours_us"] = res.oursMedian * 1e6;
        state.counters["peer_us"] = res.peerMedian * 1e6;
        state.counters["ratio_min"] = res.ratioMin;
        state.counters["ratio_median"] = res.ratioMedian;
        state.SetItemsProcessed(static_cast<std::int64_t>(o.size()));
        results().push_back(res);
    }

    // Seconds the callable takes.
    template <class F>
    static double seconds(F&& f) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // Seconds work(*fixture) takes on a fixture that make() builds for this
    // round alone (e.g. a fresh database); making and dropping it are not
    // timed.
    template <class Make, class Work>
    static double secondsOnFresh(Make&& make, Work&& work) {
        auto fixture = make();
        return seconds([&] { work(*fixture); });
    }

    static void print(const std::string& ours, const std::string& peer) {
        if (results().empty()) return;
        std::printf("\n%-26s %12s %12s %10s %10s\n", "paired task", (ours + " us").c_str(),
                    (peer + " us").c_str(), "min ratio", "med ratio");
        for (const Result& x : results()) {
            std::printf("%-26s %12.1f %12.1f %10.2f %10.2f\n", x.task.c_str(), x.oursMedian * 1e6,
                        x.peerMedian * 1e6, x.ratioMin, x.ratioMedian);
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static std::vector<Result>& results() {
        static std::vector<Result> r;
        return r;
    }
};

}  // namespace kivbench
