#pragma once
// The single instance of a class, created on first request and deleted when
// the program ends.

namespace Ostra::System {

template <class T>
class singleton {
public:
    static T& GetInstance()
    {
        singleton& holder = Holder();
        if (holder.m_instance == nullptr)
            holder.m_instance = new T;
        return *holder.m_instance;
    }

    virtual ~singleton() { delete m_instance; }

    singleton(const singleton&) = delete;
    singleton& operator=(const singleton&) = delete;

private:
    singleton() = default;
    // A function-local object: built on first use, destroyed at program end.
    static singleton& Holder()
    {
        static singleton holder;
        return holder;
    }

    T* m_instance = nullptr;
};

} // namespace Ostra::System
