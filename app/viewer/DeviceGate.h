#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <map>

// Lets one login attempt per device run at a time: the views of a device that is down queue
// behind the one attempt in flight instead of hammering it. GUI thread only.
class DeviceGate {
public:
    using Grant = std::function<void()>;

    // Runs grant now when no attempt of device is in flight, else when the ones before it have
    // released. owner identifies the waiter for Cancel.
    void Acquire(const QString& device, const void* owner, Grant grant);
    // The attempt of device has ended; the next waiter (if any) is granted.
    void Release(const QString& device);
    // Forgets every wait of owner that has not been granted yet.
    void Cancel(const void* owner);

    bool InFlight(const QString& device) const;
    size_t Waiting(const QString& device) const;

private:
    struct Waiter {
        const void* owner;
        Grant grant;
    };
    struct Entry {
        bool busy = false;
        std::deque<Waiter> waiters;
    };
    std::map<QString, Entry> m_devices;
};
