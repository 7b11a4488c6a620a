#pragma once

#include <functional>
#include <utility>

// Runs its action on every way out of a scope: the normal end, an early
// return, and an exception on its way up.
class ScopeGuard
{
public:
    explicit ScopeGuard(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeGuard()
    {
        if (m_action)
            m_action();
    }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;

private:
    std::function<void()> m_action;
};
