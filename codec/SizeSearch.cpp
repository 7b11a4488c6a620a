#include "codec/SizeSearch.h"

#include <algorithm>

SizeSearch::SizeSearch(int ceiling) : m_ceiling(std::max(ceiling, kSmallest)), m_ladder(ladder(m_ceiling)) {}

QList<int> SizeSearch::ladder(int ceiling)
{
    QList<int> steps;
    for (const int step : {kSmallest, 1280, 1400, 1492, 1500})
        if (step < ceiling)
            steps.append(step);
    steps.append(std::max(ceiling, kSmallest));
    return steps;
}

int SizeSearch::next() const
{
    if (m_nothing)
        return 0;
    if (m_smallestLoss == 0) {
        // Still climbing: the first ladder step above the largest pass.
        for (const int step : m_ladder)
            if (step > m_largestPass)
                return step;
        return 0; // the ceiling passed
    }
    if (m_smallestLoss - m_largestPass <= kResolution)
        return 0;
    return m_largestPass + (m_smallestLoss - m_largestPass) / 2;
}

void SizeSearch::record(int size, bool passed)
{
    if (passed) {
        m_largestPass = std::max(m_largestPass, size);
        // A pass above a loss (the path changed, or the loss was chance):
        // the loss no longer bounds the search.
        if (m_smallestLoss != 0 && m_smallestLoss <= size)
            m_smallestLoss = 0;
        return;
    }
    if (size <= m_largestPass)
        return;
    if (m_smallestLoss == 0 || size < m_smallestLoss)
        m_smallestLoss = size;
    if (m_largestPass == 0 && size <= kSmallest)
        m_nothing = true;
}
