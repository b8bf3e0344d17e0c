// The registry's contexts: the default one of DevClient_Init and those of
// DevClient_CreateContext, and the logouts that end them.

#include <algorithm>
#include <mutex>
#include <new>

#include "DeviceRegistry.h"
#include "DeviceSession.h"
#include "LiveViewEntry.h"
#include "platform/Atomic.h"

namespace devclient {

using platform::RefPtr;

bool DeviceRegistry::Init(DevClientDisconnectCallback callback, void* user) {
    if (!Acquire()) return false;
    if (platform::AtomicIncrement(m_defaultCount) > 1) return true;
    try {
        auto context = std::make_shared<DevClientContext>();
        context->disconnectCallback = callback;
        context->user = user;
        std::lock_guard<std::mutex> guard(m_contextLock);
        m_defaultContext = std::move(context);
    } catch (const std::bad_alloc&) {
        platform::AtomicDecrement(m_defaultCount);
        Release();
        SetLastError(DEVCLIENT_NO_MEMORY);
        return false;
    }
    return true;
}

void DeviceRegistry::Cleanup() {
    const int32_t count = platform::AtomicDecrement(m_defaultCount);
    if (count < 0) {
        // More cleanups than inits: nothing runs, nothing to undo.
        m_defaultCount.store(0);
        SetLastError(0);
        return;
    }
    bool failed = false;
    if (count == 0) {
        std::shared_ptr<DevClientContext> context;
        {
            std::lock_guard<std::mutex> guard(m_contextLock);
            context = std::move(m_defaultContext);
            m_defaultContext.reset();
        }
        if (context) context->closed.store(true);
        failed = !LogoutContext(context.get(), true);
        // A loss report of it that is running ends before the last Cleanup returns. When this
        // Cleanup ends the library, the link thread's own bounded stop wait covers it (a report
        // that overruns it is left to finish), so the wait here is for a library that goes on.
        if (context && m_useCount.load() > 1) {
            std::lock_guard<platform::CriticalSection> report(context->reportLock);
        }
    }
    const uint32_t code = Release();
    SetLastError(failed ? DEVCLIENT_RELEASE_FAILED : code);
}

DevClientContext* DeviceRegistry::CreateContext(DevClientLossCallback callback, void* user,
                                                const DevClientContextSettings* settings) {
    std::shared_ptr<DevClientContext> context;
    try {
        context = std::make_shared<DevClientContext>();
    } catch (const std::bad_alloc&) {
        SetLastError(DEVCLIENT_NO_MEMORY);
        return nullptr;
    }
    context->lossCallback = callback;
    context->user = user;
    context->viewQueueBytes =
        DevClientContext::QueueBytesFor(settings != nullptr ? settings->viewQueueBytes : 0);
    if (!Acquire()) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(m_contextLock);
        m_contexts.push_back(context);
    } catch (const std::bad_alloc&) {
        Release();
        SetLastError(DEVCLIENT_NO_MEMORY);
        return nullptr;
    }
    return context.get();
}

void DeviceRegistry::DestroyContext(DevClientContext* context) {
    std::shared_ptr<DevClientContext> found;
    {
        std::lock_guard<std::mutex> guard(m_contextLock);
        const auto it = std::find_if(
            m_contexts.begin(), m_contexts.end(),
            [context](const std::shared_ptr<DevClientContext>& c) { return c.get() == context; });
        if (it != m_contexts.end()) {
            found = std::move(*it);
            m_contexts.erase(it);
        }
    }
    if (!found) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return;
    }
    found->closed.store(true);
    const bool ok = LogoutContext(found.get(), false);
    // Waits for a loss callback of the context that is running (at once from inside it).
    { std::lock_guard<platform::CriticalSection> report(found->reportLock); }
    const uint32_t code = Release();
    SetLastError(ok ? code : DEVCLIENT_RELEASE_FAILED);
}

std::shared_ptr<DevClientContext> DeviceRegistry::FindContext(DevClientContext* context) {
    std::lock_guard<std::mutex> guard(m_contextLock);
    if (context == nullptr) return m_defaultContext;
    for (const std::shared_ptr<DevClientContext>& c : m_contexts) {
        if (c.get() == context) return c->closed.load() ? nullptr : c;
    }
    return nullptr;
}

bool DeviceRegistry::LogoutContext(const DevClientContext* context, bool withoutContext) {
    std::vector<RefPtr<DeviceSession>> sessions;
    {
        std::lock_guard<platform::CriticalSection> guard(m_lock);
        for (const RefPtr<DeviceSession>& s : m_sessions) {
            const DevClientContext* own = s->Context().get();
            if ((context != nullptr && own == context) || (withoutContext && own == nullptr))
                sessions.push_back(s);
        }
    }
    bool ok = true;
    LiveViewTable::EntryList retired;
    for (const RefPtr<DeviceSession>& s : sessions) {
        const uint32_t code = Unregister(s.get(), retired);
        if (code == DEVCLIENT_RELEASE_FAILED) {
            ok = false;
            Remove(s.get());  // off the list even when its logout failed
        }
    }
    LiveViewTable::Finish(retired);
    return ok;
}

}  // namespace devclient
