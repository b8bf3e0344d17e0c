/*
 * Turns the command line into a SimOptions that the rest of the simulator reads. ParseSimOptions
 * walks argv once, hands each value to a small strict parser (ParseInt, ParseBitRate,
 * ParseIntList, ParseListen, ParseSize) and stores the result. Those parsers write their output
 * only when the whole text is good, so a refused value leaves the previous setting in place.
 * Checks and defaults that depend on several options run after the loop, which makes the order of
 * options on the command line irrelevant to them. StreamSettingsOf then copies the encoding part
 * of the finished options into the form the stream source takes.
 */
#include "tools/lvsim/SimOptions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/HostResolver.h"

#ifndef LV_VERSION
// Fallback for builds that do not define the version. It has to be a string literal, because
// --version prints it through %s.
#define LV_VERSION "0"
#endif

namespace lvsim {
namespace {

// The defaults and ranges quoted in this text are written by hand. They repeat the initialisers in
// SimOptions and the limits passed in ParseSimOptions, so change them together. In a raw string
// the line breaks are literal, and a closing parenthesis directly followed by a double quote would
// end the text early.
constexpr const char kHelp[] = R"(usage: lvsim [options]

A device simulator: answers the device protocol on a loopback TCP port and streams a moving
test picture (or a recorded file) on every claimed live link. The first line on stdout is
"listening ADDR:PORT"; every client event is one line on stderr ("lvsim: client=N ...").

Device:
  --listen HOST:PORT        address or host name to listen on, 127.0.0.0/8 only (default
                            127.0.0.1:34567); port 0 picks a free port
  --device-type DVR|NVS|IPC device type of the login answer (default DVR)
  --device-type-text TEXT   the login answer's DeviceType text as given, any bytes (a device
                            that answers a type no table knows, or control characters)
  --channels N              channel count of the login answer, sent as given (default 4);
                            live views use channel N (the claim's Channel must be 0..N, <= 255)
  --session-id N            session id of the first login (decimal or 0x hex), later logins
                            count up from it (default: random)
  --alive-interval N        AliveInterval of the login answer (default 20)
  --extra-channel N         ExtraChannel of the login answer (default 0)
  --max-clients N           connections served at once; more are closed (default 256)

Accounts (never give a password on the command line):
  user "admin" with the password of LIVEVIEW_DEFAULT_PASSWORD, or "kelpo" when it is unset
  --accounts FILE           more accounts, one "user:password" a line ('#' starts a comment);
                            the same lines may come in the environment variable LVSIM_ACCOUNTS;
                            a later "admin:..." line replaces admin's password
  --no-default-account      no "admin" account
  --wrong-password-ret N    Ret of the login answer for a wrong password (default 1)
  --unknown-user-ret N      Ret of the login answer for an unknown user (default 2)

Stream (one per claimed live link, in real time, in MONITOR_CLAIM_DATA packets whose channel
byte is the claimed channel; the caption shows the CombinMode value; Main and Extra1 are served
alike unless --sub-size gives Extra1 its own size):
  --codec h264|h265|mpeg4   video codec (default h264): libx264, libx265 or libavcodec's MPEG-4
                            part 2 encoder. The start-code format labels every video frame
                            encode type 4 whatever the codec (a reader tells H.264 from H.265
                            by the bitstream); ZXAV names it in the I-frame's encoding item
                            (1 MPEG-4, 2 H.264, 12 H.265, a value the format's table lacks)
  --format startcode|zxav   private start-code stream (00 00 01 FC/FD/FA) or ZXAV (default
                            startcode)
  --size WxH                picture size, even, 16x16 up to 3840x2160 (default 352x288). The
                            headers hold width / 8 and height / 8 in one byte each: sizes over
                            2040 are announced as 2040 (the decoded picture has the real size)
  --sub-size WxH            picture size of the sub stream (StreamType "Extra1"), as --size
                            (default: the main stream's size); its bit rate is scaled by area
  --fps N                   frames per second, 1..30 (default 25)
  --bitrate RATE            video bit rate in kbit/s, or with a k or M suffix ("800k", "16M"),
                            8k..50M (default 512k; up to 1000M with --file); a plain number over 50000 is taken as bits
                            per second. Also the rate of a --file that holds no frames of
                            either format
  --threads N               encoder threads, 0..64 (default 0: one for small pictures, two
                            for H.265 from 640x360, a few from 1280x720)
  --gop N                   frames from one I-frame to the next (default: the frame rate)
  --slices N                slices per picture, 1..16, H.264 and H.265 (default: H.264 one
                            per encoder thread, so 4 from 1280x720; H.265 one)
  --bframes N               B-frames between reference pictures, 0..4, H.264 and H.265
                            (default 0); H.264 then uses the main profile, and frames go out
                            in decoding order
  --audio                   an 8 kHz A-law audio frame before each video frame
  --timecode                three rows of black and white blocks at the picture's bottom left:
                            the frame number, the wall clock's milliseconds (modulo 2^24) when
                            the picture was made, and a marker row, for readers that measure
                            the delay to the screen (tools/media/include/lvmedia/Timecode.h)
  --tone HZ                 the audio's sine tone, 1..3999 Hz (default 1000). A pitch that
                            shares no factor with 8000 (997) repeats once a second only, so a
                            judge can tell where in the sent sound a received run lies
  --file PATH               replay this recorded stream (start-code or ZXAV, as lvctl live
                            writes it) instead of the test picture, looping at its end; video
                            frames go out at --fps, other bytes at --bitrate
  --packet-size N           largest live-data body in bytes, 1..65536 (default 8192)
  --frames N                end each stream after N video frames (default 0: never)

Faults (for tests):
  --no-login-answer         read logins but never answer them
  --claim-ret N             answer every claim with Ret N (no stream follows unless N is 100)
  --no-claim-answer         never answer a claim
  --monitor-ret N[,N...]    answer monitor starts with Ret N (no stream unless N is 100); a
                            list gives the Ret of the 1st, 2nd, ... start of each login link,
                            its last value the rest (7,100: the first is refused)
  --ignore-monitor          never answer a monitor start (and start no stream)
  --close-after BYTES       close a live link once this many live-data body bytes were sent
                            (at the end of the packet that reaches it)
  --keepalive-timeout S     close a login link that sent no keep-alive for S seconds
  --close-login-after-ms N  close each login link N ms after its login succeeded (the device
                            is lost; the session's live links close with it)
  --login-delay-ms N        send each login answer N ms late (0..600000)
  --claim-delay-ms N        send each claim answer N ms late (the claim itself holds at once)
  --monitor-delay-ms N[,N...] send each monitor answer N ms late (a start's stream begins at
                            once); a list: the delays of the 1st, 2nd, ... monitor answer (start
                            or stop) of each login link, its last value the rest. Answers keep
                            their order: one held back holds back the answers after it
  --monitor-stop-ret N      answer every monitor stop with Ret N (the stream ends all the same)

Checks and reports:
  --strict                  close a connection on the first protocol warning
  --report                  when a stream ends (stop, --frames, --close-after, link closed or
                            lvsim ending) print "lvsim: rate link=N frames=F ms=T fps=R
                            claimed=C late=L skipped=S" (frames made over the stream's time,
                            the rate that gives, frames made after their time and frame slots
                            given up after a stall) and then "lvsim: sent link=N bytes=B
                            packets=P crc32=XXXXXXXX": live-data body bytes and packets queued
                            on that link and the CRC-32 (zlib's) of those bodies in order
  --stamp                   the first 8 bytes of every live-data body (of at least 8 bytes)
                            become the time it was queued: CLOCK_MONOTONIC nanoseconds,
                            little-endian (for measuring delivery delays; counted as sent)

  -h, --help                this text
  --version                 the version

SIGINT and SIGTERM end lvsim cleanly (exit 0). Exit 64 for a usage error, 1 for other failures.
)";

// Strict whole-string number parser behind the numeric options. It takes decimal, or hex after a
// leading 0x or 0X, and out changes only on success. lo and hi are both allowed values.
bool ParseInt(const char* text, long long lo, long long hi, long long& out) {
    if (text == nullptr || *text == '\0') return false;
    // strtoll reports overflow only through errno and never clears it, so a stale value from an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    // The base is chosen here instead of passing 0 to strtoll, which would read a leading zero as
    // octal: "010" gives 10, "0x10" gives 16.
    const int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    const long long v = std::strtoll(text, &end, base);
    // The test on *end refuses trailing text such as "25fps". It also catches input with no digits
    // at all, since end then still points at the first character: "abc" stops at 'a', and "0x"
    // stops at 'x'.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Works in three steps: the suffix picks a scale, the remaining digits are parsed, and the product
// is checked against the limits. "800k" gives 800 * 1000 = 800000 and "16M" gives 16 * 1000000 =
// 16000000. bitsPerSecond is untouched on failure.
bool ParseBitRate(const char* text, int& bitsPerSecond, int maxBitRate) {
    if (text == nullptr) return false;
    std::string digits = text;
    long long scale = 1000;  // a plain number is kbit/s
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        // The scale already is 1000, so "800k" and "800" mean the same rate. The suffix also skips
        // the bits-per-second reading below: "60000k" is 60 Mbit/s, while a plain "60000" is 60
        // kbit/s.
        digits.pop_back();
    } else if (!digits.empty() && digits.back() == 'M') {
        // Only the capital letter is accepted here. With "16m" the letter stays in digits and the
        // digit check below refuses the text.
        digits.pop_back();
        scale = 1000000;
    } else if (digits.find_first_not_of("0123456789") == std::string::npos &&
               std::strtoll(digits.c_str(), nullptr, 10) > kMaxBitRate / 1000) {
        scale = 1;  // the older spelling in bits per second
    }
    // ParseInt alone would let through a sign, leading blanks or a 0x prefix. Requiring pure
    // digits rules those out, and also a lone "k" or "M", which is empty once its suffix has been
    // removed.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long long n = 0;
    // Limiting n to maxBitRate before scaling keeps the product in range: with the largest limit
    // in use it is at most 1e9 * 1e6 = 1e15, which fits a long long.
    if (!ParseInt(digits.c_str(), 1, maxBitRate, n)) return false;
    const long long bps = n * scale;
    // The limits apply to the scaled rate. A plain "8" becomes 8000 and just passes, "7" becomes
    // 7000 and fails, and "50000" becomes exactly 50000000, the default maximum. As maxBitRate is
    // an int, the cast below cannot lose anything.
    if (bps < kMinBitRate || bps > maxBitRate) return false;
    bitsPerSecond = static_cast<int>(bps);
    return true;
}

namespace {

// "N" or "N,N,...": at most 64 values, each in lo..hi.
bool ParseIntList(const std::string& text, long long lo, long long hi, std::vector<int>& out) {
    // Values are collected in a local list and moved to out at the end, so a bad entry late in the
    // text does not leave half a list behind. Giving the option again replaces the earlier list
    // instead of extending it.
    std::vector<int> values;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        long long v = 0;
        // For "7,100" the first turn takes "7" and the second takes "100". On the last entry comma
        // is npos, and substr cuts the oversized length at the end of the text. An empty entry, as
        // in "7,,100" or "7,", fails in ParseInt. The size test refuses a 65th value.
        if (!ParseInt(text.substr(at, comma - at).c_str(), lo, hi, v) || values.size() >= 64) {
            return false;
        }
        values.push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        // With a trailing comma this equals the text's length, a start position substr still
        // accepts; it returns an empty string there.
        at = comma + 1;
    }
    out = std::move(values);
    return true;
}

// Accepts HOST:PORT and stores the address in dotted form, so later code gets a numeric address
// whatever name was typed. Both option fields are written together, after every check has passed.
bool ParseListen(const std::string& text, SimOptions& o) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = text.substr(0, colon);
    long long port = 0;
    // The port is checked before the host name is looked up, so a bad port fails without a
    // resolver call. Port 0 is allowed, and an empty port is refused.
    if (!ParseInt(text.c_str() + colon + 1, 0, 65535, port)) return false;
    // A host name (localhost) stands for its first IPv4 address.
    std::string resolved;
    // The resolver's reason is not passed on; the user sees the general "bad value" message from
    // ParseSimOptions.
    std::string error;
    in_addr addr{};
    if (!platform::HostResolver::ResolveIpv4(host, resolved, error) ||
        inet_pton(AF_INET, resolved.c_str(), &addr) != 1) {
        return false;
    }
    // A simulator with a well-known default password belongs on the loopback network only.
    if ((ntohl(addr.s_addr) >> 24) != 127) return false;
    // INET_ADDRSTRLEN has room for the longest dotted IPv4 address and its terminating zero.
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &addr, dotted, sizeof dotted) == nullptr) return false;
    o.listenAddress = dotted;
    o.listenPort = static_cast<uint16_t>(port);
    return true;
}

// Both sides are parsed before either is stored, so w and h change as a pair or not at all. They
// must be even and at least 16; "352x288" passes, "353x288" does not.
bool ParseSize(const std::string& text, int& w, int& h) {
    // The split is at the first 'x', so a hex width cannot be written: "0x160x288" splits into "0"
    // and "160x288", and 0 is below the minimum of 16.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long long a = 0, b = 0;
    if (!ParseInt(text.substr(0, x).c_str(), 16, kMaxStreamWidth, a) ||
        !ParseInt(text.substr(x + 1).c_str(), 16, kMaxStreamHeight, b) || a % 2 != 0 ||
        b % 2 != 0) {
        return false;
    }
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

}  // namespace

void PrintHelp() { std::fputs(kHelp, stdout); }

// Stops at the first bad option, so one run reports one problem. Options stored before that point
// stay in o, which is therefore meaningful only when Run is returned. When an option is repeated,
// the later one wins.
ParseResult ParseSimOptions(int argc, char** argv, SimOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        // Splits "--name=value" at the first '=', so a value may contain more of them:
        // "--file=a=b" names the file "a=b". Short options are not split.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        const char* lastValue = nullptr;  // the value `need` handed out, for messages
        // Gives the option's value, from the text after '=' or else from the next argument, which
        // it consumes by advancing i. That argument is taken as it stands even if it begins with a
        // dash, which is what lets "--claim-ret -1" work. Call it once per option.
        auto need = [&](const char* what) -> const char* {
            // hasValue is tested instead of an empty value, so "--file=" supplies an empty text
            // and does not swallow the next argument. The pointer refers to value and lasts for
            // this turn of the loop.
            if (hasValue) return lastValue = value.c_str();
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lvsim: %s needs %s\n", arg.c_str(), what);
                return nullptr;
            }
            return lastValue = argv[++i];
        };
        // Reports a refused value and yields the result to return. Branches that hold the text
        // pass it; those using `integer` pass null, and the text is then taken from lastValue.
        auto bad = [&](const char* v) {
            if (v == nullptr) v = lastValue;
            if (v == nullptr) return ParseResult::Usage;  // `need` has said what is missing
            std::fprintf(stderr, "lvsim: bad value '%s' for %s (see lvsim --help)\n", v,
                         arg.c_str());
            return ParseResult::Usage;
        };
        // Fails both for a missing value and for a bad one. The caller need not tell them apart,
        // as `bad` prints nothing more when no value was handed out.
        auto integer = [&](long long lo, long long hi, long long& out) -> bool {
            const char* v = need("a number");
            return v != nullptr && ParseInt(v, lo, hi, out);
        };
        long long n = 0;
        // Options that are sent as given accept the whole range of int, negative numbers included,
        // and these limits make the casts to int below exact.
        constexpr long long kIntMin = -2147483648LL, kIntMax = 2147483647LL;

        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return ParseResult::Exit;
        } else if (arg == "--version") {
            std::printf("lvsim %s\n", LV_VERSION);
            return ParseResult::Exit;
        } else if (arg == "--listen") {
            const char* v = need("ADDR:PORT");
            if (v == nullptr || !ParseListen(v, o)) return bad(v);
        } else if (arg == "--device-type") {
            const char* v = need("DVR, NVS or IPC");
            if (v == nullptr) return ParseResult::Usage;
            const std::string t = v;
            if (t == "DVR")
                o.deviceType = 0;
            else if (t == "NVS")
                o.deviceType = 1;
            else if (t == "IPC")
                o.deviceType = 2;
            else
                return bad(v);
        } else if (arg == "--device-type-text") {
            const char* v = need("a text");
            if (v == nullptr) return ParseResult::Usage;
            o.deviceTypeText = v;
        } else if (arg == "--channels") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.channels = static_cast<int>(n);
        } else if (arg == "--session-id") {
            // Covers the full 32 bits, zero included. Since 0 is a legal id, fixedSessionId
            // records that one was given.
            if (!integer(0, 0xFFFFFFFFLL, n)) return bad(nullptr);
            o.fixedSessionId = true;
            o.sessionId = static_cast<uint32_t>(n);
        } else if (arg == "--alive-interval") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.aliveInterval = static_cast<int>(n);
        } else if (arg == "--extra-channel") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.extraChannel = static_cast<int>(n);
        } else if (arg == "--max-clients") {
            if (!integer(1, 4096, n)) return bad(nullptr);
            o.maxClients = static_cast<int>(n);
        } else if (arg == "--accounts") {
            const char* v = need("a file");
            if (v == nullptr) return ParseResult::Usage;
            o.accountsFile = v;
        } else if (arg == "--no-default-account") {
            o.defaultAccount = false;
        } else if (arg == "--wrong-password-ret") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.wrongPasswordRet = static_cast<int>(n);
        } else if (arg == "--unknown-user-ret") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.unknownUserRet = static_cast<int>(n);
        } else if (arg == "--codec") {
            const char* v = need("h264, h265 or mpeg4");
            if (v == nullptr) return ParseResult::Usage;
            if (std::strcmp(v, "h264") == 0)
                o.codec = lvmedia::Codec::H264;
            else if (std::strcmp(v, "h265") == 0)
                o.codec = lvmedia::Codec::H265;
            else if (std::strcmp(v, "mpeg4") == 0)
                o.codec = lvmedia::Codec::Mpeg4;
            else
                return bad(v);
        } else if (arg == "--format") {
            const char* v = need("startcode or zxav");
            if (v == nullptr) return ParseResult::Usage;
            if (std::strcmp(v, "startcode") == 0)
                o.format = lvmedia::StreamFormat::StartCode;
            else if (std::strcmp(v, "zxav") == 0)
                o.format = lvmedia::StreamFormat::Zxav;
            else
                return bad(v);
        } else if (arg == "--size") {
            const char* v = need("WxH");
            if (v == nullptr || !ParseSize(v, o.width, o.height)) return bad(v);
        } else if (arg == "--sub-size") {
            const char* v = need("WxH");
            if (v == nullptr || !ParseSize(v, o.subWidth, o.subHeight)) return bad(v);
        } else if (arg == "--fps") {
            if (!integer(1, 30, n)) return bad(nullptr);
            o.fps = static_cast<int>(n);
        } else if (arg == "--bitrate") {
            const char* v = need("a rate");
            // The higher replay limit applies here because --file may still follow on the command
            // line. The lower limit for the test picture is enforced after the loop.
            if (v == nullptr || !ParseBitRate(v, o.bitRate, kMaxReplayBitRate)) return bad(v);
        } else if (arg == "--threads") {
            if (!integer(0, 64, n)) return bad(nullptr);
            o.threads = static_cast<int>(n);
        } else if (arg == "--gop") {
            if (!integer(1, 1000, n)) return bad(nullptr);
            o.gop = static_cast<int>(n);
        } else if (arg == "--slices") {
            // Zero is refused although the field starts at 0: there it means that no count was
            // asked for, and leaving the option out is how to keep it.
            if (!integer(1, lvmedia::EncoderSettings::kMaxSlices, n)) return bad(nullptr);
            o.slices = static_cast<int>(n);
        } else if (arg == "--bframes") {
            if (!integer(0, lvmedia::EncoderSettings::kMaxBFrames, n)) return bad(nullptr);
            o.bframes = static_cast<int>(n);
        } else if (arg == "--audio") {
            o.audio = true;
        } else if (arg == "--timecode") {
            o.timecode = true;
        } else if (arg == "--tone") {
            if (!integer(1, 3999, n)) return bad(nullptr);
            o.toneHz = static_cast<int>(n);
        } else if (arg == "--file") {
            const char* v = need("a file");
            if (v == nullptr) return ParseResult::Usage;
            o.file = v;
        } else if (arg == "--packet-size") {
            if (!integer(1, 65536, n)) return bad(nullptr);
            o.packetSize = static_cast<int>(n);
        } else if (arg == "--frames") {
            // The LL suffix is needed, since shifting a 32-bit 1 by 40 would be undefined. Zero is
            // accepted and means no limit.
            if (!integer(0, 1LL << 40, n)) return bad(nullptr);
            o.frames = static_cast<uint64_t>(n);
        } else if (arg == "--no-login-answer") {
            o.noLoginAnswer = true;
        } else if (arg == "--claim-ret") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            // claimRet starts at 100, so its value alone cannot show whether the option was used;
            // this flag does. monitorStopRetSet serves the same purpose for --monitor-stop-ret.
            o.claimRetSet = true;
            o.claimRet = static_cast<int>(n);
        } else if (arg == "--no-claim-answer") {
            o.noClaimAnswer = true;
        } else if (arg == "--monitor-ret") {
            const char* v = need("a number or a list");
            if (v == nullptr || !ParseIntList(v, kIntMin, kIntMax, o.monitorRets)) return bad(v);
        } else if (arg == "--ignore-monitor") {
            o.ignoreMonitor = true;
        } else if (arg == "--monitor-stop-ret") {
            if (!integer(kIntMin, kIntMax, n)) return bad(nullptr);
            o.monitorStopRetSet = true;
            o.monitorStopRet = static_cast<int>(n);
        } else if (arg == "--close-after") {
            // Zero is not accepted, because in closeAfterBytes it stands for "never". The two time
            // limits that follow start at 1 for the same reason.
            if (!integer(1, 1LL << 50, n)) return bad(nullptr);
            o.closeAfterBytes = static_cast<uint64_t>(n);
        } else if (arg == "--keepalive-timeout") {
            if (!integer(1, 86400, n)) return bad(nullptr);
            o.keepAliveTimeoutS = static_cast<int>(n);
        } else if (arg == "--close-login-after-ms") {
            if (!integer(1, 86400000, n)) return bad(nullptr);
            // The upper limit is one day in milliseconds, 24 * 3600 * 1000 = 86400000, and fits an
            // int.
            o.closeLoginAfterMs = static_cast<int>(n);
        } else if (arg == "--login-delay-ms" || arg == "--claim-delay-ms") {
            // Two options with the same range share this branch; the name picks the field to
            // write.
            if (!integer(0, 600000, n)) return bad(nullptr);
            (arg == "--login-delay-ms" ? o.loginDelayMs : o.claimDelayMs) = static_cast<int>(n);
        } else if (arg == "--monitor-delay-ms") {
            const char* v = need("a number or a list");
            // Each delay has the same limit of ten minutes as the single-value delay options. The
            // values apply in order, so "0,500" delays the second answer and those after it by
            // half a second.
            if (v == nullptr || !ParseIntList(v, 0, 600000, o.monitorDelaysMs)) return bad(v);
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--report") {
            o.report = true;
        } else if (arg == "--stamp") {
            // The prefix test also catches longer names such as "--password-file". This has to
            // come before the unknown-option branch, which prints the argument in full and would
            // copy a password given after '=' to stderr.
            o.stamp = true;
        } else if (arg == "--password" || arg.rfind("--password", 0) == 0) {
            std::fprintf(stderr,
                         "lvsim: passwords are not taken from the command line (it shows in the "
                         "process list); use --accounts FILE or LVSIM_ACCOUNTS\n");
            return ParseResult::Usage;
        } else {
            // Prints argv[i], not arg, so the user sees the argument as typed with any "=value"
            // part. No value has been consumed on this path, so i still points at the option.
            std::fprintf(stderr, "lvsim: unknown option '%s' (see lvsim --help)\n", argv[i]);
            return ParseResult::Usage;
        }
        // A switch given as "--audio=no" would otherwise turn audio on and drop the "no"
        // unnoticed. The switch has already been set by now; the Usage result is what rejects it.
        // A new option without a value must be added to this list as well.
        if (hasValue &&
            (arg == "--audio" || arg == "--timecode" || arg == "--strict" || arg == "--report" ||
             arg == "--stamp" || arg == "--no-login-answer" || arg == "--no-claim-answer" ||
             arg == "--ignore-monitor" || arg == "--no-default-account")) {
            std::fprintf(stderr, "lvsim: %s takes no value\n", arg.c_str());
            return ParseResult::Usage;
        }
    }
    // Runs after the loop so that --file counts wherever it stands. Exactly 50 Mbit/s is still
    // allowed for the test picture.
    if (o.file.empty() && o.bitRate > kMaxBitRate) {
        std::fprintf(stderr, "lvsim: --bitrate above 50M is for --file replays only\n");
        return ParseResult::Usage;
    }
    // Filled in once the final frame rate is known: "--fps 10" without --gop gives an I-frame
    // every 10 frames, one a second, in whatever order the options came.
    if (o.gop == 0) o.gop = o.fps;
    // Only values that ask for something are refused with MPEG-4. "--slices 1" and "--bframes 0"
    // pass, as does leaving both out.
    if ((o.slices > 1 || o.bframes > 0) && o.codec == lvmedia::Codec::Mpeg4) {
        std::fprintf(stderr, "lvsim: --slices and --bframes are for h264 and h265\n");
        return ParseResult::Usage;
    }
    return ParseResult::Run;
}

// A plain copy without checks or conversions, so it relies on ParseSimOptions having run: a
// SimOptions that skipped it still carries gop 0. The sub-stream size, replay file, packet size
// and frame limit are not part of these settings, and code that needs them must read the options.
lvmedia::StreamSettings StreamSettingsOf(const SimOptions& options) {
    lvmedia::StreamSettings s;
    s.video.codec = options.codec;
    s.video.width = options.width;
    s.video.height = options.height;
    s.video.fps = options.fps;
    s.video.bitRate = options.bitRate;
    s.video.gop = options.gop;
    s.video.threads = options.threads;
    s.video.slices = options.slices;
    s.video.bframes = options.bframes;
    s.format = options.format;
    s.audio = options.audio;
    s.timecode = options.timecode;
    // Copied whether or not audio is on; the audio flag is carried separately.
    s.toneHz = options.toneHz;
    return s;
}

}  // namespace lvsim
