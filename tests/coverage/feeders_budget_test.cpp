// The feeders' shared byte budget: takes that fit, the line of those that
// did not, and how a holder that goes away leaves it.
#include <gtest/gtest.h>

#include <vector>

#include "coverage/feeders_budget.h"

namespace {

// Holders are only compared: distinct addresses do.
const int kBudgetHolders[3] = {};
const void *const kHolderA = &kBudgetHolders[0];
const void *const kHolderB = &kBudgetHolders[1];
const void *const kHolderC = &kBudgetHolders[2];

std::vector<const void *> BudgetLine(const FeederBudget &budget)
{
    return {budget.line().begin(), budget.line().end()};
}

// Takes up to the limit succeed, the byte past it does not, and nothing is
// taken by a refusal; what is given back can be taken again.
TEST(FeederBudgetTest, TakesUpToTheLimitAndNoFurther)
{
    struct Case {
        uint64_t held, n;
        bool fits;
    };
    const Case cases[] = {
        {0, 0, true},     {0, 100, true},  {99, 1, true},       {100, 0, true},
        {100, 1, false},  {0, 101, false}, {1, UINT64_MAX, false},
    };
    for (const Case &c : cases) {
        FeederBudget budget(100);
        budget.charge(c.held);
        EXPECT_EQ(budget.fits(kHolderA, c.n), c.fits) << c.held << " + " << c.n;
        EXPECT_EQ(budget.take(kHolderA, c.n), c.fits) << c.held << " + " << c.n;
        EXPECT_EQ(budget.held(), c.held + (c.fits ? c.n : 0));
        EXPECT_EQ(budget.waiting(kHolderA), !c.fits);
    }
    FeederBudget budget(100);
    ASSERT_TRUE(budget.take(kHolderA, 60));
    EXPECT_FALSE(budget.take(kHolderB, 50));
    budget.give(60);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.take(kHolderB, 50));
}

// A large need that did not fit is served before smaller ones that would:
// once in the line, no one behind it takes anything, and the line keeps
// the order of arrival; a holder refused again keeps its place.
TEST(FeederBudgetTest, TheLineServesInOrderOfArrival)
{
    FeederBudget budget(100);
    ASSERT_TRUE(budget.take(kHolderC, 90));
    EXPECT_FALSE(budget.take(kHolderA, 80));
    EXPECT_FALSE(budget.take(kHolderB, 5));  // would fit, but A waits ahead
    EXPECT_FALSE(budget.take(kHolderA, 80));
    EXPECT_EQ(BudgetLine(budget), (std::vector<const void *>{kHolderA, kHolderB}));
    EXPECT_FALSE(budget.fits(kHolderB, 5));
    EXPECT_FALSE(budget.fits(kHolderC, 1));  // one who holds bytes waits too
    budget.give(90);
    EXPECT_FALSE(budget.fits(kHolderB, 5));
    EXPECT_TRUE(budget.fits(kHolderA, 80));
    EXPECT_TRUE(budget.take(kHolderA, 80));
    EXPECT_EQ(BudgetLine(budget), (std::vector<const void *>{kHolderB}));
    EXPECT_TRUE(budget.take(kHolderB, 5));
    EXPECT_TRUE(budget.line().empty());
    EXPECT_EQ(budget.held(), 85u);
    // joining twice keeps one place.
    budget.join(kHolderC);
    budget.join(kHolderA);
    budget.join(kHolderC);
    EXPECT_EQ(BudgetLine(budget), (std::vector<const void *>{kHolderC, kHolderA}));
}

// A holder that goes away leaves the line wherever it stands, and the next
// one moves up; charges count whatever the limit.
TEST(FeederBudgetTest, LeavingTheLineLetsTheNextOneIn)
{
    FeederBudget budget(100);
    budget.charge(150);
    EXPECT_EQ(budget.held(), 150u);
    EXPECT_FALSE(budget.take(kHolderA, 10));
    EXPECT_FALSE(budget.take(kHolderB, 10));
    EXPECT_FALSE(budget.take(kHolderC, 10));
    budget.leave(kHolderB);
    EXPECT_EQ(BudgetLine(budget), (std::vector<const void *>{kHolderA, kHolderC}));
    budget.give(100);
    budget.leave(kHolderA);
    budget.leave(kHolderA);  // not waiting: nothing changes
    EXPECT_EQ(BudgetLine(budget), (std::vector<const void *>{kHolderC}));
    EXPECT_TRUE(budget.take(kHolderC, 10));
    EXPECT_EQ(budget.held(), 60u);
}

}  // namespace
