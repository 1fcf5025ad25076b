/*
 * Checks the fader law in both directions: posToDb and dbToPos must hit every table point exactly,
 * agree on points between them, clamp inputs beyond either end, and levelText must format levels
 * with one decimal, a sign only when positive, and "-inf" at the floor.
 */
#include "ui/mixer/FaderLaw.h"

#include <gtest/gtest.h>

namespace kt
{

TEST(FaderLaw, BothWaysThroughEveryPointAndBetween)
{
    // posPts and dbPts are parallel tables, so index i pairs a position with its level.
    for (size_t i = 0; i < FaderLaw::posPts.size(); ++i)
    {
        EXPECT_FLOAT_EQ(FaderLaw::posToDb(FaderLaw::posPts[i]), FaderLaw::dbPts[i]);
        EXPECT_FLOAT_EQ(FaderLaw::dbToPos(FaderLaw::dbPts[i]), FaderLaw::posPts[i]);
    }
    struct Case
    {
        float pos, db;
    };
    // Each pair is checked both ways, so a position of 0.70 must give -3 dB and -3 dB must give
    // 0.70.
    for (const auto& c :
         { Case { 0.70f, -3.0f }, Case { 0.82f, 1.5f }, Case { 0.45f, -16.0f }, Case { 0.02f, -78.0f } })
    {
        EXPECT_NEAR(FaderLaw::posToDb(c.pos), c.db, 1e-4f) << c.pos;
        EXPECT_NEAR(FaderLaw::dbToPos(c.db), c.pos, 1e-5f) << c.db;
    }
    // held to the ends
    EXPECT_FLOAT_EQ(FaderLaw::dbToPos(-200.0f), 0.0f);
    EXPECT_FLOAT_EQ(FaderLaw::dbToPos(12.0f), 1.0f);
    EXPECT_FLOAT_EQ(FaderLaw::posToDb(-0.5f), -96.0f);
    EXPECT_FLOAT_EQ(FaderLaw::posToDb(1.5f), 6.0f);
}

TEST(FaderLaw, LevelTexts)
{
    struct Case
    {
        float db, floor;
        const char* text;
    };
    // Levels round to one decimal, so 0.04 and -0.04 both show "0.0" and 0.06 shows "+0.1". A
    // level equal to the floor shows "-inf", while 0.05 dB above it still shows a number.
    const Case cases[] = {
        { 3.0f, -95.0f, "+3.0" },     { 0.0f, -95.0f, "0.0" },     { -12.5f, -95.0f, "-12.5" },
        { 0.04f, -95.0f, "0.0" },     { -0.04f, -95.0f, "0.0" },   { 0.06f, -95.0f, "+0.1" },
        { -95.0f, -95.0f, "-inf" },   { -94.9f, -95.0f, "-94.9" }, { -59.95f, -59.95f, "-inf" },
        { -59.9f, -59.95f, "-59.9" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaderLaw::levelText(c.db, c.floor), c.text) << c.db;
}

} // namespace kt
