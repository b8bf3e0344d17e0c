#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace devclient_test {

// The password the simulator's default account "admin" has in these tests.
constexpr const char* kPassword = "test-secret";

inline SimProcess::Env SimEnv() { return {{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}}; }

// Polls cond every 10 ms for up to timeoutMs.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    return testsupport::WaitFor(cond, timeoutMs);
}

// What the live-data callback saw: counts, the CRC-32 of the bodies in order, channel checks.
struct Received {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint32_t> crcState{0xFFFFFFFFu};
    std::atomic<int> callsOnCallerThread{0};
    std::atomic<int> kindNotZero{0};
    std::atomic<DevClientHandle> lastHandle{0};
    std::thread::id callerThread = std::this_thread::get_id();
    bool keepData = false;  // set before the callback is installed
    std::mutex dataLock;
    std::string data;

    uint32_t Crc() const { return ~crcState.load(); }
};

// The connected TCP sockets of this process whose peer is 127.0.0.1:port.
std::vector<int> SocketsTo(int port);

// zlib's CRC-32 (the one the simulator reports) of bytes.
uint32_t Crc32(const std::string& bytes);

using test_files::TempPath;
using test_files::WriteFile;

// The callback: counts what arrives; only the library's polling thread calls it.
int CountingCallback(DevClientHandle live, int32_t kind, const uint8_t* data, int32_t length,
                     void* user);

// DevClient_Init for the test's lifetime.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DevClient_Init(nullptr, nullptr), 1); }
    void TearDown() override { DevClient_Cleanup(); }

    // Logs in to sim as admin; fails the test when the login fails.
    DevClientHandle LoginTo(SimProcess& sim, DevClientDeviceInfo* info = nullptr) {
        int32_t reason = -1;
        const DevClientHandle h =
            DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, info, &reason);
        EXPECT_NE(h, 0) << "reason " << reason << " error " << std::hex << DevClient_GetLastError();
        EXPECT_EQ(reason, 0);
        return h;
    }
};

}  // namespace devclient_test
