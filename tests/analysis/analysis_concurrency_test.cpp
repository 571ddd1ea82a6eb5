#include "analysis/key.h"
#include "analysis/overview.h"
#include "analysis/tempo.h"

#include "support/signals.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Several tracks are analysed at once (two deck loads and a batch): the shared FFT plan and
// everything else must give each thread the same answer as a lone call.
TEST(AnalysisConcurrency, ThreadsAgreeWithASingleCall) {
    const std::uint32_t rate = 44100;
    std::vector<float> x = signals::kicks(126.0, 0.2, 9.0, rate);
    signals::mix_into(x, signals::triad({9, true}, 9.0, rate, 0.1f));
    const auto tempo = detect_tempo(x, rate);
    const auto key = detect_key(x, rate);
    const auto overview = build_waveform_overview(x, rate);
    ASSERT_TRUE(tempo);
    ASSERT_TRUE(key);

    constexpr int THREADS = 6;
    std::vector<int> ok(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            bool same = true;
            for (int round = 0; round < 2; ++round) {
                const auto k = detect_key(x, rate);
                const auto e = detect_tempo(x, rate);
                const auto o = build_waveform_overview(x, rate);
                same = same && k == key && e && e->bpm == tempo->bpm &&
                       e->first_beat == tempo->first_beat && o.size() == overview.size() &&
                       o.back().rms == overview.back().rms;
            }
            ok[t] = same ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(ok[t], 1) << t;
}

}  // namespace
}  // namespace quorvane
