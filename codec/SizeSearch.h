#pragma once

#include <QList>
#include <QMap>

// The search for the largest packet that passes one way: a ladder of the
// usual sizes (576 the IPv4 minimum every host takes, 1280 the IPv6 minimum,
// 1400 common behind tunnels, 1492 PPPoE, 1500 Ethernet, then the
// interface's own MTU), and from the first loss on a halving between the
// largest pass and the smallest loss until they are kResolution bytes
// apart. Sizes are whole IP packets in bytes. Pure: the caller sends, waits
// and records what happened.
class SizeSearch
{
public:
    static constexpr int kResolution = 8;
    static constexpr int kSmallest = 576;

    // `ceiling` is the largest size worth a try (the interface's MTU);
    // ladder steps above it are left out, and it is the last step.
    explicit SizeSearch(int ceiling);

    // The next size to try; 0 once the search is over.
    int next() const;
    // Records a size's outcome. Outcomes may be recorded for sizes next()
    // did not ask (a result already known from elsewhere).
    void record(int size, bool passed);
    bool done() const { return next() == 0; }

    // The largest size seen passing, 0 when none did.
    int largestPass() const { return m_largestPass; }
    // The smallest size seen lost above the largest pass, 0 when none was.
    int smallestLoss() const { return m_smallestLoss; }
    int ceiling() const { return m_ceiling; }

    // The ladder for a ceiling (ascending).
    static QList<int> ladder(int ceiling);

private:
    int m_ceiling;
    QList<int> m_ladder;
    int m_largestPass = 0;
    int m_smallestLoss = 0;
    // A loss of the smallest step ends the search: nothing passes at all.
    bool m_nothing = false;
};
