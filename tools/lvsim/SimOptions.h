#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lvmedia/StreamSource.h"

namespace lvsim {

struct SimOptions {
    // Network and device identity.
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = 34567;
    int deviceType = 0;          // 0 DVR, 1 NVS, 2 IPC
    std::string deviceTypeText;  // when set, the login answer's DeviceType text instead
    int channels = 4;            // sent as ChannelNum, whatever its value
    bool fixedSessionId = false;
    uint32_t sessionId = 0;  // of the first login; later logins count up from it
    int aliveInterval = 20;
    int extraChannel = 0;
    int maxClients = 256;

    // Accounts; passwords come only from files and the environment.
    std::string accountsFile;
    bool defaultAccount = true;
    int wrongPasswordRet = 1;
    int unknownUserRet = 2;

    // The live stream.
    lvmedia::Codec codec = lvmedia::Codec::H264;
    lvmedia::StreamFormat format = lvmedia::StreamFormat::StartCode;
    int width = 352;
    int height = 288;
    int subWidth = 0;  // the Extra1 stream's picture size; 0: the main stream's
    int subHeight = 0;
    int fps = 25;
    int bitRate = 512000;  // bits per second
    int threads = 0;       // encoder threads, 0: by picture size
    int gop = 0;           // 0: one I-frame a second (gop = fps)
    int slices = 0;        // slices per picture, 0: the encoder's choice
    int bframes = 0;       // B-frames between reference pictures
    bool audio = false;
    bool timecode = false;  // the frame number and wall clock as a strip in the picture
    int toneHz = 1000;
    std::string file;
    int packetSize = 8192;
    uint64_t frames = 0;  // 0: stream until stopped

    // Faults for tests.
    bool noLoginAnswer = false;
    bool claimRetSet = false;
    int claimRet = 100;
    bool noClaimAnswer = false;
    std::vector<int>
        monitorRets;  // Ret of the n-th monitor start of a login link; the last repeats
    bool ignoreMonitor = false;
    bool monitorStopRetSet = false;
    int monitorStopRet = 100;
    uint64_t closeAfterBytes = 0;  // 0: never
    int keepAliveTimeoutS = 0;     // 0: never
    int closeLoginAfterMs = 0;     // 0: never
    int loginDelayMs = 0;          // answers held back this long
    int claimDelayMs = 0;
    std::vector<int> monitorDelaysMs;  // delay of the n-th monitor answer; the last repeats

    bool report = false;
    bool strict = false;
    bool stamp = false;  // each live-data body starts with the time it was queued
};

constexpr int kMaxStreamWidth = 3840;
constexpr int kMaxStreamHeight = 2160;
constexpr int kMinBitRate = 8000;
constexpr int kMaxBitRate = 50000000;
// A --file replay goes faster (a link's throughput is measured with it).
constexpr int kMaxReplayBitRate = 1000000000;

enum class ParseResult { Run, Exit, Usage };

// "--bitrate" text: kbit/s ("800"), or with a k or M suffix ("800k", "16M"); a plain number over
// 50000 is bits per second, as earlier versions read it. False outside 8 kbit/s .. maxBitRate.
bool ParseBitRate(const char* text, int& bitsPerSecond, int maxBitRate = kMaxBitRate);

// Parses argv into `options`. Exit: --help or --version was printed (exit 0). Usage: a message
// went to stderr (exit 64).
ParseResult ParseSimOptions(int argc, char** argv, SimOptions& options);

void PrintHelp();

// The test stream the options describe (video, format and audio); the caller adds the channel.
lvmedia::StreamSettings StreamSettingsOf(const SimOptions& options);

}  // namespace lvsim
