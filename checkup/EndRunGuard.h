#pragma once

#include <functional>
#include <utility>

// Runs EndRun on every way out of a sequence: the normal end, a cancel, and
// an error on its way to the error box.
class EndRunGuard
{
public:
    explicit EndRunGuard(std::function<void()> endRun) : m_endRun(std::move(endRun)) {}
    ~EndRunGuard()
    {
        if (m_endRun)
            m_endRun();
    }
    EndRunGuard(const EndRunGuard &) = delete;
    EndRunGuard &operator=(const EndRunGuard &) = delete;

private:
    std::function<void()> m_endRun;
};
