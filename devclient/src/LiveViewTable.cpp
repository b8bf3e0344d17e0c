#include "LiveViewTable.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "ControlRequest.h"
#include "DeviceSession.h"
#include "HandleAllocator.h"
#include "LastErrorStore.h"
#include "LiveRequest.h"
#include "LiveViewEntry.h"
#include "PtzCommand.h"
#include "RequestParams.h"
#include "SessionHost.h"
#include "protocol/Messages.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;
using TableGuard = std::lock_guard<std::mutex>;
using platform::RefPtr;

namespace {
constexpr uint32_t kMonitorAnswerWaitMs = 10000;
}

LiveViewTable::LiveViewTable(SessionHost& host, LastErrorStore& lastErrors)
    : m_host(host), m_lastErrors(lastErrors) {}

LiveViewTable::~LiveViewTable() {
    EntryList retired;
    StopAll(retired);
    Finish(retired);
}

DevClientHandle LiveViewTable::Start(DeviceSession* session, int32_t combination,
                                     int32_t streamType, size_t queueBytes,
                                     DevClientRealDataCallback callback, void* user) {
    if (!m_host.IsRegistered(session)) {
        m_lastErrors.Set(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    const int32_t channels = session->ChannelCount();
    // The view's channel number is the channel count; the stream packets' channel byte must be
    // able to name it.
    if (channels < 0 || channels > DeviceSession::kMaxChannelCount) {
        m_lastErrors.Set(DEVCLIENT_INVALID_PARAM);
        return 0;
    }
    RefPtr<LiveViewEntry> entry;
    try {
        entry =
            RefPtr<LiveViewEntry>::Adopt(new LiveViewEntry(channels, queueBytes, callback, user));
    } catch (const std::exception&) {
        entry.reset();  // no memory, or no thread for the view
    }
    if (!entry) {
        m_lastErrors.Set(DEVCLIENT_NO_MEMORY);
        return 0;
    }

    RequestParams live;
    live.dataSink = &LiveViewTable::DataSink;
    live.sinkOwner = entry.get();
    live.channel = channels;
    live.streamType = streamType;
    live.combination = combination;
    RefPtr<LiveRequest> request = session->OpenLiveView(live);
    if (!request) {
        entry->Finish();  // its thread never ran a callback: ends at once
        m_lastErrors.Set(DEVCLIENT_OPEN_FAILED);
        return 0;
    }
    const DevClientHandle handle = request->Handle();
    RefPtr<LiveViewEntry> failed;
    {
        Guard poll(m_host.PollLock());
        TableGuard guard(m_liveLock);
        entry->SetLive(std::move(request));
        try {
            // Only the table keeps the entry: a push that throws leaves it with us.
            m_entries.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            failed = std::move(entry);
        }
    }
    if (failed) {
        EntryList retired;
        {
            Guard poll(m_host.PollLock());
            Retire(std::move(failed), retired);
        }
        Finish(retired);
        m_lastErrors.Set(DEVCLIENT_NO_MEMORY);
        return 0;
    }
    // From here on only the handle is used: a logout on another thread may end the view.

    uint32_t error = DEVCLIENT_GENERAL_FAILURE;
    std::shared_ptr<AnswerSlot> slot;
    try {
        slot = std::make_shared<AnswerSlot>();
    } catch (const std::bad_alloc&) {
        error = DEVCLIENT_NO_MEMORY;
    }
    if (slot) {
        RequestParams control;
        control.answerCallback = &LiveViewTable::AnswerCallback;
        control.answerSlot = slot;
        control.channel = channels;
        control.control = ControlKind::MonitorStart;
        control.streamType = streamType;
        control.combination = combination;
        RefPtr<ControlRequest> monitor = session->OpenControl(control);
        if (monitor) {
            const bool answered = slot->event.Wait(kMonitorAnswerWaitMs);
            slot->event.Reset();
            monitor->Close();
            monitor.reset();
            if (!answered) {
                error = DEVCLIENT_TIMEOUT;
            } else if (slot->result.load() == protocol::kResultOk) {
                session->OnLiveViewStarted(handle);  // from now on a stall counts as a loss
                return handle;
            }
        }
    }
    Stop(handle);  // sends the "Stop" and closes the claimed live link
    m_lastErrors.Set(error);
    return 0;
}

int32_t LiveViewTable::AnswerCallback(DeviceRequest*, int32_t, int32_t, const int32_t* ret,
                                      AnswerSlot* slot) {
    // The result is stored before the event is set, because the waiting Start reads it as soon as
    // it wakes.
    slot->result.store(*ret);
    slot->event.Set();
    return 1;
}

// A null body with length 0 is passed on as well: that is how LiveRequest::HandOverHeld asks for
// the held bodies.
int32_t LiveViewTable::DataSink(DevClientHandle liveHandle, const uint8_t* body, int32_t length,
                                int32_t, void* owner) {
    auto* entry = static_cast<LiveViewEntry*>(owner);
    if (entry == nullptr) return -1;
    // The live request calls this with its lock held, and a stop closes the request (under that
    // lock) before it lets the entry go, so the entry outlives the call.
    entry->Deliver(liveHandle, body, length);
    return 1;
}

// Entries without a request are passed over, so callers may use Live() of a found entry unchecked.
// The iterator is good only while the table lock is held.
LiveViewTable::EntryList::iterator LiveViewTable::FindLocked(DevClientHandle liveHandle) {
    if (!HandleAllocator::IsLiveHandle(liveHandle)) return m_entries.end();
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [liveHandle](const RefPtr<LiveViewEntry>& e) {
                            return e->Live() != nullptr && e->Handle() == liveHandle;
                        });
}

void LiveViewTable::Retire(RefPtr<LiveViewEntry> entry, EntryList& retired) {
    entry->Stop();
    const RefPtr<LiveRequest> live = entry->TakeLive();
    if (live) live->Close();
    try {
        retired.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        // Not waited for: stopped all the same, its thread ends after a running callback.
    }
}

void LiveViewTable::Finish(EntryList& retired) {
    for (const RefPtr<LiveViewEntry>& entry : retired) entry->Finish();
    retired.clear();
}

uint32_t LiveViewTable::Stop(DevClientHandle liveHandle) {
    RefPtr<LiveViewEntry> entry;  // the table's reference, given back after the locks
    {
        Guard poll(m_host.PollLock());
        RefPtr<LiveRequest> live;
        TableGuard guard(m_liveLock);
        const auto it = FindLocked(liveHandle);
        if (it == m_entries.end()) return DEVCLIENT_INVALID_HANDLE;
        (*it)->Stop();
        if ((*it)->Live()->Close() != 0)
            return DEVCLIENT_CLOSE_FAILED;  // the entry keeps its reference
        live = (*it)->TakeLive();
        entry = std::move(*it);
        m_entries.erase(it);
    }
    entry->Finish();
    return 0;
}

uint32_t LiveViewTable::Stats(DevClientHandle liveHandle, DevClientViewStats& stats) {
    TableGuard guard(m_liveLock);
    const auto it = FindLocked(liveHandle);
    if (it == m_entries.end()) return DEVCLIENT_INVALID_HANDLE;
    stats = (*it)->Stats();
    return 0;
}

// Only stores the callback; held bodies are handed over later by the entry's Deliver, not on this
// thread.
uint32_t LiveViewTable::SetCallback(DevClientHandle liveHandle, DevClientRealDataCallback callback,
                                    void* user) {
    Guard poll(m_host.PollLock());
    TableGuard guard(m_liveLock);
    const auto it = FindLocked(liveHandle);
    if (it == m_entries.end()) return DEVCLIENT_INVALID_HANDLE;
    (*it)->SetCallback(callback, user);
    return 0;
}

uint32_t LiveViewTable::Ptz(DeviceSession* session, int32_t channel, int32_t command, int32_t arg1,
                            int32_t arg2, int32_t arg3, int32_t stop) {
    if (!m_host.IsRegistered(session)) return DEVCLIENT_INVALID_HANDLE;
    // No PTZ message exists for these devices, so no command ever starts repeating: there is
    // never a movement to stop.
    if (stop != 0) return DEVCLIENT_INVALID_HANDLE;
    RequestParams ptz;
    // A negative command turns into a very large number here, -1 into 4294967295, and is looked up
    // as such.
    const auto unsignedCommand = static_cast<uint32_t>(command);
    if (!MapPtzCommand(unsignedCommand, ptz.ptzCommand)) return DEVCLIENT_INVALID_PARAM;
    ptz.channel = channel;
    ptz.control = ControlKind::Ptz;
    // Only the low eight bits of each argument are kept: 300 becomes 44.
    ptz.ptzArg1 = static_cast<uint8_t>(arg1);
    ptz.ptzArg2 = static_cast<uint8_t>(arg2);
    ptz.ptzArg3 = static_cast<uint8_t>(arg3);
    ptz.oneShot = IsOneShotPtzCommand(unsignedCommand);
    if (!m_host.IsRegistered(session)) return DEVCLIENT_INVALID_HANDLE;
    const RefPtr<ControlRequest> request = session->OpenControl(ptz);
    if (!request) return DEVCLIENT_OPEN_FAILED;  // always: the session has no PTZ message
    request->Close();
    return 0;
}

int32_t LiveViewTable::DropDevice(DeviceSession* session, EntryList& retired) {
    Guard poll(m_host.PollLock());
    if (!m_host.IsRegistered(session)) return -1;
    TableGuard guard(m_liveLock);
    for (size_t i = 0; i < m_entries.size();) {
        if (m_entries[i]->Live() == nullptr || m_entries[i]->Live()->Session() != session) {
            ++i;
            continue;
        }
        RefPtr<LiveViewEntry> entry = std::move(m_entries[i]);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        Retire(std::move(entry), retired);
    }
    return 0;
}

int32_t LiveViewTable::StopAll(EntryList& retired) {
    Guard poll(m_host.PollLock());
    TableGuard guard(m_liveLock);
    while (!m_entries.empty()) {
        RefPtr<LiveViewEntry> entry = std::move(m_entries.back());
        m_entries.pop_back();
        Retire(std::move(entry), retired);
    }
    return 0;
}

size_t LiveViewTable::HeldBytes(DevClientHandle liveHandle) {
    TableGuard guard(m_liveLock);
    const auto it = FindLocked(liveHandle);
    return it == m_entries.end() ? 0 : (*it)->HeldBytes();
}

uint64_t LiveViewTable::HeldDropped(DevClientHandle liveHandle) {
    TableGuard guard(m_liveLock);
    const auto it = FindLocked(liveHandle);
    return it == m_entries.end() ? 0 : (*it)->HeldDropped();
}

}  // namespace devclient
