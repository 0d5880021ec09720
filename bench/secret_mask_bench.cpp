// Masking a quoted answer's secrets: several secrets over a 64 KiB text and over one ten times as
// large, in time per byte; `large_vs_small` is the larger text's time per byte over the smaller
// one's (goal: at most 1.5, the masking grows with the text and no faster). Texts of plain words,
// and texts full of escapes and of the secrets' beginnings, the hardest for the search.

#include "core/secret_mask.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const std::vector<std::string_view> secrets = {
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl", "RT/sent+token=", "OLD/ACCESS+1"};

std::string text_of(std::size_t bytes, bool hostile) {
    const std::string piece = hostile ? R"(eyJhbG%2F&#47;RT\/sent&amp;\u002F+OLD\/ACCESS%2B )"
                                      : "the service could not answer this request today. ";
    std::string text;
    while (text.size() < bytes)
        text += piece;
    text.resize(bytes);
    return text;
}

// Seconds per byte to mask `text`, the best of a few rounds.
double seconds_per_byte(const std::string& text) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(node::core::mask_secrets(text, secrets));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(text.size()));
    }
    return best;
}

void BM_MaskSecrets(benchmark::State& state) {
    const bool hostile = state.range(0) != 0;
    const std::string small = text_of(64 * 1024, hostile);
    const std::string large = text_of(640 * 1024, hostile);
    double ratio = 0;
    for (auto _ : state) {
        const double small_cost = seconds_per_byte(small);
        ratio = seconds_per_byte(large) / small_cost;
        state.counters["ns_per_byte_64KiB"] = small_cost * 1e9;
    }
    state.counters["large_vs_small"] = ratio;
}

}  // namespace

BENCHMARK(BM_MaskSecrets)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
