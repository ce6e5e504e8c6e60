/*
 * Admits holders by their place in line and by the room left under the limit. A deque keeps the
 * order and a set answers quickly whether a holder waits, so both must change together.
 */
#include "coverage/feeders_budget.h"

#include <algorithm>

#include "base/genexit.h"

bool FeederBudget::fits(const void *holder, uint64_t n) const
{
    if (!line_.empty() && line_.front() != holder)
        return false;
    // Subtracting from limit_ avoids an overflow of held_ + n; n <= limit_ comes first, or the
    // subtraction would wrap.
    return n <= limit_ && held_ <= limit_ - n;
}

bool FeederBudget::take(const void *holder, uint64_t n)
{
    if (fits(holder, n)) {
        held_ += n;
        if (!line_.empty()) {
            waiting_.erase(line_.front());
            line_.pop_front();
        }
        return true;
    }
    join(holder);
    return false;
}

void FeederBudget::join(const void *holder)
{
    if (waiting_.insert(holder).second)
        line_.push_back(holder);
}

void FeederBudget::give(uint64_t n)
{
    ASSERT(n <= held_, "a feeder gives back more than it holds", __FILE__, __LINE__, 0);
    held_ -= n;
}

void FeederBudget::leave(const void *holder)
{
    if (waiting_.erase(holder))
        line_.erase(std::find(line_.begin(), line_.end(), holder));
}
