#include "ui/handlergate.h"

bool HandlerGate::Run(const std::function<void()>& action)
{
    if (m_busy)
        return false;
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    };
    {
        m_busy = true;
        Release release{m_busy};
        action();
    }
    // What was asked for meanwhile (a close, say) runs now, in order; one of
    // these may itself ask for more.
    while (!m_busy && !m_afterwards.empty()) {
        auto next = std::move(m_afterwards.front());
        m_afterwards.erase(m_afterwards.begin());
        next();
    }
    return true;
}

void HandlerGate::RunWhenFree(std::function<void()> action)
{
    if (m_busy)
        m_afterwards.push_back(std::move(action));
    else
        action();
}
