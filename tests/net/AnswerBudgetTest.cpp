#include "net/AnswerBudget.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
int takeAll(AnswerBudget& budget, uint32_t address, double nowMs, int tries)
{
    int given = 0;
    for (int i = 0; i < tries; ++i)
        given += budget.take(address, nowMs) ? 1 : 0;
    return given;
}
} // namespace

TEST(AnswerBudget, EachAddressHasABurstThatRefillsWithTime)
{
    AnswerBudget budget;
    const uint32_t flooder = 0x7f000002, player = 0x7f000001;
    EXPECT_EQ(takeAll(budget, flooder, 1000.0, 1000), AnswerBudget::burst);
    EXPECT_EQ(takeAll(budget, player, 1000.0, 3), 3) << "another address keeps its own bucket";
    EXPECT_EQ(takeAll(budget, flooder, 2000.0, 1000), (int) AnswerBudget::perSecond);
    EXPECT_EQ(takeAll(budget, flooder, 1500.0, 10), 0) << "a clock that went back gives nothing";
    EXPECT_EQ(takeAll(budget, flooder, 100000.0, 1000), AnswerBudget::burst) << "never more than a burst";

    budget.clear();
    EXPECT_EQ(takeAll(budget, flooder, 100000.0, 1000), AnswerBudget::burst);
}

// More addresses than the table holds push out the ones heard from longest ago; an address that
// comes back starts with a full bucket, so a spread flood costs a bandmate nothing.
TEST(AnswerBudget, ATableOverrunByManyAddressesStillAnswersNewcomers)
{
    AnswerBudget budget;
    double now = 0.0;
    for (uint32_t a = 0; a < 100000; ++a)
        takeAll(budget, 0x0a000000 + a, now += 0.01, 100);
    EXPECT_EQ(takeAll(budget, 0x7f000001, now, 5), 5);
    EXPECT_EQ(takeAll(budget, 0x0a000000, now, 5), 5) << "the first flooder was forgotten long ago";
}

} // namespace kt
