/*
 * Keeps one entry per device while an attempt runs, with later callers queued in order. Each
 * grant, at once or from the queue, must be matched by one Release, or the waiters never run.
 */
#include "app/viewer/DeviceGate.h"

void DeviceGate::Acquire(const QString& device, const void* owner, Grant grant) {
    Entry& e = m_devices[device];
    if (e.busy) {
        e.waiters.push_back({owner, std::move(grant)});
        return;
    }
    e.busy = true;
    // Nothing may touch e after this call: a grant that releases at once erases the entry.
    grant();
}

void DeviceGate::Release(const QString& device) {
    auto it = m_devices.find(device);
    if (it == m_devices.end()) return;
    Entry& e = it->second;
    if (e.waiters.empty()) {
        m_devices.erase(it);
        return;
    }
    Grant next = std::move(e.waiters.front().grant);
    e.waiters.pop_front();
    next();  // still busy: the attempt passes to the next waiter
}

// An attempt already granted is not ended here; its holder still calls Release.
void DeviceGate::Cancel(const void* owner) {
    for (auto& [name, e] : m_devices) {
        for (auto w = e.waiters.begin(); w != e.waiters.end();) {
            w = w->owner == owner ? e.waiters.erase(w) : w + 1;
        }
    }
}

bool DeviceGate::InFlight(const QString& device) const {
    auto it = m_devices.find(device);
    return it != m_devices.end() && it->second.busy;
}

size_t DeviceGate::Waiting(const QString& device) const {
    auto it = m_devices.find(device);
    return it == m_devices.end() ? 0 : it->second.waiters.size();
}
