#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "devclient/DevClient.h"
#include "platform/RefPtr.h"

namespace devclient {

class DeviceRequest;
class DeviceSession;
class LiveRequest;
class LiveViewEntry;
class SessionHost;
class LastErrorStore;
struct AnswerSlot;

// The running live views of every device, and the PTZ path. Start, stop and the others run on
// the callers' threads; the link thread queues each body for its view, and the view's own
// thread runs the callback (LiveViewEntry). Every change takes the registry lock before the
// table's own lock, so no body is queued on an entry being freed. A view that ends is taken off
// under the locks and finished (its running callback waited for) after they are given back:
// a callback may need the registry lock itself.
class LiveViewTable {
public:
    using EntryList = std::vector<platform::RefPtr<LiveViewEntry>>;

    LiveViewTable(SessionHost& host, LastErrorStore& lastErrors);
    ~LiveViewTable();
    LiveViewTable(const LiveViewTable&) = delete;
    LiveViewTable& operator=(const LiveViewTable&) = delete;

    // Records its failure code and answers 0 on failure. Blocks up to 10 + 3 + 10 s. A callback
    // given here is installed before the device is asked for the stream; without one, bodies are
    // held until SetCallback.
    // queueBytes: the bound of the view's queue.
    DevClientHandle Start(DeviceSession* session, int32_t combination, int32_t streamType,
                          size_t queueBytes, DevClientRealDataCallback callback = nullptr,
                          void* user = nullptr);
    // 0, DEVCLIENT_INVALID_HANDLE or DEVCLIENT_CLOSE_FAILED. Called without the registry lock:
    // it waits for a running callback of the view (unless called from that callback).
    uint32_t Stop(DevClientHandle liveHandle);
    // 0 or DEVCLIENT_INVALID_HANDLE.
    uint32_t SetCallback(DevClientHandle liveHandle, DevClientRealDataCallback callback,
                         void* user);
    // 0 or the error code the entry point records.
    uint32_t Ptz(DeviceSession* session, int32_t channel, int32_t command, int32_t arg1,
                 int32_t arg2, int32_t arg3, int32_t stop);
    // Stops every view of the session (logout). 0 or -1. The views taken off are added to
    // retired: the caller finishes them (Finish) once it holds no library lock.
    int32_t DropDevice(DeviceSession* session, EntryList& retired);
    // Stops every view (cleanup). 0 or -1. As DropDevice.
    int32_t StopAll(EntryList& retired);
    // No lock held: waits until no callback of the retired views runs any more.
    static void Finish(EntryList& retired);
    // 0 or DEVCLIENT_INVALID_HANDLE.
    uint32_t Stats(DevClientHandle liveHandle, DevClientViewStats& stats);

    // Bytes held for a view that has no callback yet (0 for an unknown handle).
    size_t HeldBytes(DevClientHandle liveHandle);
    // Held bodies dropped for the bound, oldest first (0 for an unknown handle).
    uint64_t HeldDropped(DevClientHandle liveHandle);

private:
    static int32_t DataSink(DevClientHandle liveHandle, const uint8_t* body, int32_t length,
                            int32_t reserved, void* owner);
    static int32_t AnswerCallback(DeviceRequest* request, int32_t, int32_t, const int32_t* ret,
                                  AnswerSlot* slot);
    // Live lock held: the entry of a live-view handle, or end().
    EntryList::iterator FindLocked(DevClientHandle liveHandle);
    // Ends an entry that is off the list: no more delivery, its request closed and released.
    // Locks held: the entry goes to retired, to be finished without them.
    static void Retire(platform::RefPtr<LiveViewEntry> entry, EntryList& retired);

    SessionHost& m_host;
    LastErrorStore& m_lastErrors;
    // A plain mutex: taken after the registry lock, and what runs under it (closing a request,
    // sending its "Stop") never reaches the table again.
    std::mutex m_liveLock;
    EntryList m_entries;
};

}  // namespace devclient
