#pragma once

#include "LinkPollLock.h"
#include "devclient/DevClient.h"

namespace devclient {

class DeviceSession;

// What a device session needs of the registry that keeps it.
class SessionHost {
public:
    // The lock every poll holds; taken around every change to a link. Waking it tells the link
    // thread that a link changed.
    virtual LinkPollLock& PollLock() = 0;
    // Lists the session with a reference of the registry's own. False when the list cannot grow
    // (then no reference is taken).
    virtual bool Register(DeviceSession* session) = 0;
    // Takes the session off the list and gives back the registry's reference; nothing when it
    // is not listed. False when it was not listed.
    virtual bool Remove(DeviceSession* session) = 0;
    virtual bool IsRegistered(const DeviceSession* session) = 0;

protected:
    virtual ~SessionHost() = default;
};

}  // namespace devclient
