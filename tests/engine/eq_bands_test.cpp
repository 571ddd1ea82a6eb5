/*
 * Compares each EQ band's label with a fixed table, by index.
 */
#include <gtest/gtest.h>

#include "engine/eq_bands.h"

TEST(EqBandLabel, AllSixteenLabels) {
    // Needs at least EQ_BAND_COUNT entries, since the loop's bound ignores this array's size.
    const char* expected[] = {"25", "40", "63",  "100", "160", "250", "400", "630",
                              "1k", "1.6k", "2.5k", "4k", "6.3k", "10k", "12.5k", "16k"};
    for (std::size_t i = 0; i < quorvane::EQ_BAND_COUNT; ++i)
        EXPECT_EQ(quorvane::eq_band_label(i), expected[i]) << "band " << i;
}
