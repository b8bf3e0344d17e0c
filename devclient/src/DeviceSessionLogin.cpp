#include <cstring>
#include <mutex>
#include <new>

#include "DeviceSession.h"
#include "HandleAllocator.h"
#include "LiveRequest.h"
#include "protocol/MessageParsers.h"
#include "protocol/Messages.h"

namespace devclient {

namespace {
HandleAllocator g_loginHandles;
}

platform::RefPtr<DeviceSession> DeviceSession::Login(SessionHost& host,
                                                     std::shared_ptr<DevClientContext> context,
                                                     const char* address, int32_t port,
                                                     const char* userName, const char* password,
                                                     DevClientDeviceInfo* info, int32_t& reason,
                                                     uint32_t& error) {
    reason = DEVCLIENT_REASON_NONE;
    error = 0;
    std::unique_ptr<DeviceLink> link = DeviceLink::Create(host.PollLock());
    if (!link) {
        reason = DEVCLIENT_REASON_NO_RESOURCES;
        return nullptr;
    }
    if (link->Connect(address, port, kConnectTimeoutSeconds) != 1) {
        reason = DEVCLIENT_REASON_NO_CONNECTION;
        return nullptr;
    }
    const DevClientHandle handle = g_loginHandles.Next();
    // The caller's own reference: a cleanup on another thread may unregister the session
    // meanwhile. The registry takes one of its own.
    platform::RefPtr<DeviceSession> session = platform::RefPtr<DeviceSession>::Adopt(
        handle != 0 ? new (std::nothrow) DeviceSession(host, std::move(context), handle, address,
                                                       port, std::move(link))
                    : nullptr);
    if (!session) {
        reason = DEVCLIENT_REASON_NO_RESOURCES;
        return nullptr;
    }
    if (!host.Register(session.get())) {
        reason = DEVCLIENT_REASON_NO_RESOURCES;
        return nullptr;
    }

    const int32_t sent = session->m_loginLink->SendLogin(userName, password);
    uint8_t answerBytes[DeviceLink::kLoginAnswerBufferSize];
    const size_t answerLength =
        session->m_loginLink->CopyLoginAnswer(answerBytes, sizeof answerBytes);
    const protocol::LoginAnswer answer = protocol::parse_login_answer(answerBytes, answerLength);

    if (answer.ret == protocol::kResultOk && answer.channelNum > kMaxReportedChannels) {
        error = DEVCLIENT_BAD_ANSWER;
    } else if (answer.ret == protocol::kResultOk && answer.channelNum >= 0) {
        std::lock_guard<platform::CriticalSection> poll(host.PollLock());
        bool ok = host.IsRegistered(session.get());
        if (ok) {
            std::lock_guard<std::mutex> guard(session->m_requestLock);
            if (!session->SizeViewSlots(answer.channelNum)) {
                ok = false;
                reason = DEVCLIENT_REASON_NO_RESOURCES;
            }
        }
        if (ok) {
            session->m_deviceType = answer.deviceType;
            session->m_channelCount = answer.channelNum;
            session->m_loggedIn = true;
            session->m_sessionId.store(answer.sessionId);
            session->m_loginLink->EnableKeepAlive(KeepAlivePeriodMs(answer.aliveInterval));
            session->m_loginLink->SetPacketHandler(&DeviceSession::OnPacket, session.get());
            session->m_loginLink->SetDisconnectHandler(&DeviceSession::OnLinkLost, session.get());
            if (info != nullptr) {
                std::memset(info, 0, sizeof *info);
                info->deviceType = answer.deviceType;
                info->channelCount = answer.channelNum;
            }
            return session;
        }
    } else if (answerLength == 0 && sent == DeviceLink::kLoginClosed) {
        // The device closed the connection before it answered.
        reason = DEVCLIENT_REASON_NO_CONNECTION;
    } else if (answer.ret != protocol::kResultOk) {
        reason = answer.ret;
    }
    // A negative channel count is no usable answer: reason 0.
    host.Remove(session.get());
    return nullptr;
}

}  // namespace devclient
