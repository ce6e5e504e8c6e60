#include "coverage/feeders_budget.h"

#include <algorithm>

#include "base/genexit.h"

bool FeederBudget::fits(const void *holder, uint64_t n) const
{
    if (!line_.empty() && line_.front() != holder)
        return false;
    return n <= limit_ && held_ <= limit_ - n;
}

bool FeederBudget::take(const void *holder, uint64_t n)
{
    if (fits(holder, n)) {
        held_ += n;
        if (!line_.empty())
            line_.pop_front();
        return true;
    }
    join(holder);
    return false;
}

void FeederBudget::join(const void *holder)
{
    if (!waiting(holder))
        line_.push_back(holder);
}

void FeederBudget::give(uint64_t n)
{
    ASSERT(n <= held_, "a feeder gives back more than it holds", __FILE__, __LINE__, 0);
    held_ -= n;
}

void FeederBudget::leave(const void *holder)
{
    auto it = std::find(line_.begin(), line_.end(), holder);
    if (it != line_.end())
        line_.erase(it);
}

bool FeederBudget::waiting(const void *holder) const
{
    return std::find(line_.begin(), line_.end(), holder) != line_.end();
}
