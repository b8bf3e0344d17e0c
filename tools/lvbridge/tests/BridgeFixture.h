#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace lvbridge_test {

// The account every test's RTSP clients use.
constexpr const char kViewer[] = "viewer";
constexpr const char kViewerPassword[] = "Pa55-word";

// A folder with a configuration for one device on a loopback port: its password file and
// the clients file, both 0600.
struct BridgeFiles {
    // auth: "digest" or "basic"; channels as the JSON list's text.
    BridgeFiles(int devicePort, const std::string& auth = "digest",
                const std::string& channels = "[1]");
    std::string dir;
    std::string config;
};

// lvbridge as a child process on free loopback ports.
class BridgeProcess {
public:
    // extraArgs: more options (limits) after the usual ones.
    explicit BridgeProcess(const std::string& config, int lingerSeconds = 1,
                           const std::vector<std::string>& extraArgs = {});
    // Fails the test when the library's own critical lines reached stderr: every failure has a
    // line of the bridge's own instead.
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;
    bool Start();
    // SIGTERM; its exit status (0 for a clean end, sanitizer findings included).
    int Stop() { return m_child.Stop(); }

    std::string Url(const std::string& path, const std::string& user = kViewer,
                    const std::string& password = kViewerPassword) const;
    // The status JSON as `lvbridge --status` prints it (null when it failed).
    Json::Value Status();
    // The status entry of one stream path (null when absent).
    Json::Value StreamStatus(const std::string& path);
    ChildProcess& Child() { return m_child; }
    int StatusPort() const { return m_statusPort; }
    int RtspPort() const { return m_rtspPort; }
    int HttpPort() const { return m_httpPort; }
    // "http://127.0.0.1:PORT" + path (https with tls).
    std::string HttpUrl(const std::string& path, bool tls = false) const;

private:
    ChildProcess m_child;
    int m_rtspPort = 0;
    int m_statusPort = 0;
    int m_httpPort = 0;
};

// One picture as ffmpeg's framemd5 lists it.
struct FrameHash {
    long long pts = 0;
    std::string md5;
};

// Parses framemd5 text (comment lines skipped).
std::vector<FrameHash> ParseFrameMd5(const std::string& text);

// Reads `frames` pictures of an RTSP URL with ffmpeg over TCP; false with ffmpeg's words in err.
// inputArgs go before -i (decoder options).
bool ReadRtspFrames(const std::string& url, int frames, std::vector<FrameHash>& hashes,
                    std::string& err, const std::vector<std::string>& inputArgs = {});

// The argv of an ffmpeg that reads url over TCP and writes framemd5 lines to stdout.
std::vector<std::string> FfmpegFrameMd5Args(const std::string& url, int frames,
                                            const std::vector<std::string>& inputArgs = {});

// Where received starts inside the looping reference: its index, or -1 when the pictures are
// not one run of the reference in order.
int RunOffset(const std::vector<std::string>& reference, const std::vector<FrameHash>& received);

// Where each received picture is in the reference (-1: nowhere), for a failure message.
std::string PictureIndices(const std::vector<std::string>& reference,
                           const std::vector<FrameHash>& received);

// A private-format recording of an lvsim stream (lvctl live) and its pictures' hashes as
// lvctl decode --md5 lists them.
struct Recording {
    std::string path;
    std::vector<std::string> md5;
};
bool MakeRecording(const std::vector<std::string>& simArgs, const std::string& name,
                   Recording& recording, std::string& err);

std::string ProgramPath(const char* name);

}  // namespace lvbridge_test
