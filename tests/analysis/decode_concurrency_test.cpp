/*
 * Decodes one FLAC file for a reference, then again from four threads at once, and checks that
 * tempo, first beat, key and samples match it exactly. The workers only read the reference and
 * leave a verdict each, which the main thread checks after joining them.
 */
#include "analysis/decode.h"

#include "media_writer.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quorvane {
namespace {

// Two deck loads and a batch analysis may decode at once, even the same file.
TEST(DecodeConcurrency, SimultaneousDecodesAgree) {
    testing::TempFolder dir("decode-threads");
    const std::uint32_t rate = 44100;
    std::vector<float> mono = signals::kicks(124.0, 0.1, 9.0, rate);
    signals::mix_into(mono, signals::triad({2, false}, 9.0, rate, 0.1f));
    const std::string path = dir.file("piste.flac");
    ASSERT_EQ(testing::write_media(path, {"flac", "flac"}, rate, 2, signals::to_stereo(mono)), "");

    DecodeResult first = decode_track(path, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(first));
    const DecodedTrack& ref = std::get<DecodedTrack>(first);
    // Without a tempo and a key here, the comparisons below could pass on two empty values.
    ASSERT_TRUE(ref.bpm);
    ASSERT_TRUE(ref.key);

    constexpr int THREADS = 4;
    // Not vector<bool>: its packed bits would make neighbouring threads write to the same memory.
    std::vector<int> same(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            bool all = true;
            for (int round = 0; round < 2; ++round) {
                DecodeResult r = decode_track(path, std::nullopt);
                const auto* d = std::get_if<DecodedTrack>(&r);
                // A failed decode leaves d null, so it is tested before any use; overviews are
                // compared by size only.
                all = all && d && d->bpm == ref.bpm && d->first_beat == ref.first_beat &&
                      d->key == ref.key && std::ranges::equal(d->audio->samples, ref.audio->samples) &&
                      d->overview.size() == ref.overview.size();
            }
            same[t] = all ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(same[t], 1) << t;
}

}  // namespace
}  // namespace quorvane
