/*
 * Supplies the bridge tests with configuration files, a running lvbridge and reference pictures to
 * compare streams with. BridgeFiles writes a folder with one device, and its config path goes to
 * BridgeProcess, whose Start must succeed before the URL and status methods are used, because it
 * learns the ports from the child's output. On the picture side, MakeRecording yields the MD5 of
 * each decoded picture, ReadRtspFrames yields those that ffmpeg received from a URL, and
 * PictureIndices and RunOffset relate the two lists. Helpers report failure by their return value;
 * the destructor of BridgeProcess adds a test expectation.
 */
#include "BridgeFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {

namespace {

// Gives each BridgeFiles in this process its own folder. It is a plain int, so they must not be
// constructed in several threads at once.
int g_folders = 0;

// The mode matters: lvbridge refuses a password file that others can read.
void WriteSecret(const std::string& path, const std::string& text) {
    test_files::WriteFile(path, text);
    chmod(path.c_str(), 0600);
}

int PortAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return 0;
    const size_t colon = line.find(':', at);
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace

// No name is rejected: whatever is not one of the two compared here gives ffmpeg.
std::string ProgramPath(const char* name) {
    if (std::string(name) == "lvbridge") return LVBRIDGE_PATH;
    if (std::string(name) == "lvctl") return LVCTL_PATH;
    return LV_FFMPEG_EXECUTABLE;
}

// The channels are pasted in as raw JSON, so the caller passes a complete list such as [1, 2],
// while auth is put between quotes here.
BridgeFiles::BridgeFiles(int devicePort, const std::string& auth, const std::string& channels) {
    dir = test_files::TempPath("bridge" + std::to_string(++g_folders));
    mkdir(dir.c_str(), 0700);
    WriteSecret(dir + "/cam.password", "kelpo\n");
    WriteSecret(dir + "/clients",
                std::string("# RTSP accounts\n") + kViewer + ":" + kViewerPassword + "\n");
    config = dir + "/lvbridge.json";
    test_files::WriteFile(
        config, "{\"auth\": \"" + auth +
                    "\", \"clients_file\": \"clients\", \"devices\": [{\"name\": "
                    "\"cam\", \"address\": \"127.0.0.1\", \"port\": " +
                    std::to_string(devicePort) +
                    ", \"password_file\": \"cam.password\", \"channels\": " + channels + "}]}\n");
}

namespace {

// Port 0 lets the system choose free ports, so bridges can run side by side; Start reads the real
// numbers afterwards.
std::vector<std::string> BridgeArgs(const std::string& config, int lingerSeconds,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {LVBRIDGE_PATH,
                                     "--config",
                                     config,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--status-listen",
                                     "127.0.0.1:0",
                                     "--http-listen",
                                     "127.0.0.1:0",
                                     "--linger",
                                     std::to_string(lingerSeconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

}  // namespace

// Only prepares the child; Start launches it. The two environment variables are read by the
// sanitizer runtimes and mean nothing to a build without them. The suppressions macro must be a
// string literal, as it is joined to the text before it.
BridgeProcess::BridgeProcess(const std::string& config, int lingerSeconds,
                             const std::vector<std::string>& extraArgs)
    : m_child(BridgeArgs(config, lingerSeconds, extraArgs),
              // GLib is built without frame pointers: the slow unwinder reaches the frames the
              // suppressions name.
              {{"LSAN_OPTIONS", "suppressions=" LVBRIDGE_LSAN_SUPPRESSIONS},
               {"ASAN_OPTIONS", "detect_leaks=1:fast_unwind_on_malloc=0"}}) {}

// Every test that owns a BridgeProcess thereby also fails on a critical GLib message. The body
// runs before m_child is destroyed, so its output can still be read. EXPECT is needed, since the
// ASSERT macros return from the function and cannot be used in a destructor.
BridgeProcess::~BridgeProcess() {
    const std::string err = m_child.Err();
    EXPECT_EQ(err.find("-CRITICAL **"), std::string::npos) << err;
}

bool BridgeProcess::Start() {
    if (!m_child.Start()) return false;
    const int index = m_child.WaitForOut({"listening rtsp="}, 20000);
    if (index < 0) return false;
    const std::string line = m_child.OutLines()[static_cast<size_t>(index)];
    m_rtspPort = PortAfter(line, "rtsp=");
    m_statusPort = PortAfter(line, "status=");
    m_httpPort = PortAfter(line, "http=");
    // All three listeners must have reported a port; a 0 from PortAfter makes the start fail.
    return m_rtspPort > 0 && m_statusPort > 0 && m_httpPort > 0;
}

std::string BridgeProcess::HttpUrl(const std::string& path, bool tls) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_httpPort) +
           path;
}

// Without a user the password is dropped too. Credentials are inserted as given, so characters
// special in a URL, such as @ or /, must already be percent-encoded.
std::string BridgeProcess::Url(const std::string& path, const std::string& user,
                               const std::string& password) const {
    std::string credentials = user.empty() ? "" : user + ":" + password + "@";
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(m_rtspPort) + path;
}

// Asks through a second lvbridge process, run with --status against the port of this one. A null
// value means that this run failed or its output was not JSON.
Json::Value BridgeProcess::Status() {
    std::string out;
    std::string err;
    const int status = RunProgram(
        {LVBRIDGE_PATH, "--status", "--status-listen", "127.0.0.1:" + std::to_string(m_statusPort)},
        10000, out, err);
    Json::Value root;
    if (status != 0) return root;
    std::istringstream in(out);
    Json::CharReaderBuilder builder;
    std::string errors;
    // A fresh null value is returned because root may be partly filled after a parse error.
    if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
    return root;
}

// Null stands both for a failed status query and for a path that is not listed. As root is const,
// a missing "streams" reads as null and the loop does not run.
Json::Value BridgeProcess::StreamStatus(const std::string& path) {
    const Json::Value root = Status();
    if (!root.isObject()) return Json::Value();
    for (const Json::Value& s : root["streams"]) {
        if (s["path"].asString() == path) return s;
    }
    return Json::Value();
}

std::vector<FrameHash> ParseFrameMd5(const std::string& text) {
    std::vector<FrameHash> hashes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines with # are the header that ffmpeg writes before the pictures.
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, md5
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ',')) {
            // ffmpeg pads the columns with spaces, which would otherwise become part of the MD5
            // and spoil comparisons.
            const size_t first = field.find_first_not_of(' ');
            fields.push_back(first == std::string::npos ? "" : field.substr(first));
        }
        if (fields.size() != 6) continue;
        FrameHash h;
        h.pts = std::atoll(fields[2].c_str());
        h.md5 = fields[5];
        hashes.push_back(h);
    }
    return hashes;
}

// ffmpeg applies options to the next file named, so inputArgs must come before -i; behind it they
// would count for the output. The fixed pixel format makes the hashes comparable, and "-" sends
// the list to stdout.
std::vector<std::string> FfmpegFrameMd5Args(const std::string& url, int frames,
                                            const std::vector<std::string>& inputArgs) {
    std::vector<std::string> args = {LV_FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error",
                                     "-rtsp_transport",    "tcp"};
    args.insert(args.end(), inputArgs.begin(), inputArgs.end());
    const std::vector<std::string> rest = {
        // The pictures only: a stream with sound would put its samples' lines among them.
        "-i",       url,       "-map", "0:v",      "-frames:v", std::to_string(frames),
        "-pix_fmt", "yuv420p", "-f",   "framemd5", "-"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// Success means only that ffmpeg exited with 0; the caller has to compare the size of hashes with
// the number of frames asked for. The hashes are filled on failure too.
bool ReadRtspFrames(const std::string& url, int frames, std::vector<FrameHash>& hashes,
                    std::string& err, const std::vector<std::string>& inputArgs) {
    std::string out;
    const int status = RunProgram(FfmpegFrameMd5Args(url, frames, inputArgs), 60000, out, err);
    hashes = ParseFrameMd5(out);
    if (status != 0) err = "ffmpeg exit " + std::to_string(status) + ": " + err;
    return status == 0;
}

// With reference A, B, C and received B, C, X the text is "1 2 -1 ": -1 marks an unknown picture,
// and a repeated one gets its first index.
std::string PictureIndices(const std::vector<std::string>& reference,
                           const std::vector<FrameHash>& received) {
    std::string text;
    for (const FrameHash& h : received) {
        int at = -1;
        for (size_t i = 0; i < reference.size() && at < 0; ++i) {
            if (reference[i] == h.md5) at = static_cast<int>(i);
        }
        text += std::to_string(at) + " ";
    }
    return text;
}

// Finds where in the looping reference the received pictures begin. With reference A, B, C, D and
// received D, A, B the result is 3, as the index wraps from 3 to 0.
int RunOffset(const std::vector<std::string>& reference, const std::vector<FrameHash>& received) {
    // Nothing received must not count as a match, and received[0] below needs an element.
    if (reference.empty() || received.empty()) return -1;
    for (size_t start = 0; start < reference.size(); ++start) {
        // A failed start is not the end: with reference A, B, A, C and received A, C, start 0
        // fails at the second picture and start 2 fits.
        if (reference[start] != received[0].md5) continue;
        bool all = true;
        for (size_t k = 0; k < received.size() && all; ++k) {
            all = reference[(start + k) % reference.size()] == received[k].md5;
        }
        if (all) return static_cast<int>(start);
    }
    return -1;
}

bool MakeRecording(const std::vector<std::string>& simArgs, const std::string& name,
                   Recording& recording, std::string& err) {
    devclient_test::SimProcess sim(simArgs);
    if (!sim.Start()) {
        err = "lvsim did not start";
        return false;
    }
    recording.path = test_files::TempPath(name);
    std::string out;
    int status = RunProgram({LVCTL_PATH, "live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                             "--seconds", "3", "--output", recording.path},
                            30000, out, err);
    if (status != 0) {
        err = "lvctl live: " + err;
        return false;
    }
    status = RunProgram({LVCTL_PATH, "decode", recording.path, "--md5"}, 60000, out, err);
    if (status != 0) {
        err = "lvctl decode: " + err;
        return false;
    }
    // The caller may pass a Recording used before; old hashes would shift every index.
    recording.md5.clear();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The MD5 is what follows the last tab; lines without a tab are passed over.
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos) recording.md5.push_back(line.substr(tab + 1));
    }
    if (recording.md5.size() < 25) {
        err = "the recording holds " + std::to_string(recording.md5.size()) + " pictures";
        return false;
    }
    return true;
}

}  // namespace lvbridge_test
