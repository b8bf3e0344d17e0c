// lvbridge: serves the live streams of configured devices over RTSP.

#include <gst/gst.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BridgeConfig.h"
#include "BridgeLog.h"
#include "BridgeServer.h"
#include "StatusEndpoint.h"
#include "StopDeadline.h"
#include "devclient/ClientSettings.h"
#include "devclient/DevClient.h"
#include "http/HttpSettings.h"
#include "mse/MseEndpoint.h"
#include "onvif/OnvifBridge.h"
#include "onvif/OnvifSettings.h"
#include "platform/CoreDumps.h"
#include "platform/DebugConsole.h"
#include "platform/PlatformSettings.h"
#include "player/PlayerSettings.h"
#include "transcode/TranscodedStream.h"
#include "web/WebPage.h"
#include "webrtc/WhepEndpoint.h"

#ifndef LV_VERSION
// Used only when the build defines no LV_VERSION; --version then prints "lvbridge 0".
#define LV_VERSION "0"
#endif

namespace {

// This and the next are the sysexits.h values EX_USAGE and EX_CONFIG, which let a service manager
// tell a bad command line from a bad configuration.
constexpr int kExitUsage = 64;
constexpr int kExitConfig = 78;

// Printed as it stands by --help. The defaults and ranges in it are typed by hand, so a change to
// the limits table or to the EnvOr fallbacks in main needs the same change here.
constexpr const char kHelp[] =
    R"(usage: lvbridge [--config FILE] [--listen ADDR:PORT] [--status-listen ADDR:PORT]
                [--http-listen ADDR:PORT] [--http-cert FILE --http-key FILE]
                [--http-origin ORIGIN]... [--stun-server ADDR:PORT] [--onvif on|off]
                [--onvif-discovery IFACES] [--linger SECONDS] [--check] [--status]
                [--help] [--version]

Serves the live streams of the devices in FILE over RTSP: channel CH of device NAME as
rtsp://ADDR:PORT/NAME/CH (main stream) and rtsp://ADDR:PORT/NAME/CH/sub (sub stream). A device
is logged in when the first client asks for one of its streams and let go SECONDS after the
last client left; clients of one stream share one device live view; a lost device is logged in
again with back-off while its clients stay connected. A device that changes codec ends the
stream of its clients (RTCP BYE); clients that come back get a pipeline for the new codec.
A device that sends sound gets a second RTP stream in the same media: G.711 A-law as PCMA,
mu-law as PCMU (the bytes as sent), 16-bit PCM as L16, on the pictures' clock. Whether there is
sound is settled when a pipeline is built: an audio record since the live view began, or one
within 0.5 s of its first key frame. Sound of another format later ends the clients' stream as
a change of codec does. The status shows each stream's sound and its counts.
RTSP clients authenticate with the accounts of the configuration's clients_file, for every
request but OPTIONS: a path that is not served answers 401 as one that is until the client is
authenticated. Requests past a limit are answered 414, 431 (head) or 413 (body) and the
connection is closed; so is one too slow to send its request (408).

Browsers: http://ADDR:PORT/ of --http-listen is a live grid page of the configured channels.
WebRTC by WHEP: POST /whep/NAME/CH[/sub] with an SDP offer answers 201 with the answer and the
session's URL (DELETE ends it); the device's H.264 as it came, G.711 as PCMA/PCMU. Where WebRTC
cannot be set up, /mse/NAME/CH[/sub] (a WebSocket) carries the H.264 as fragmented MP4 for a
media source. HTTP clients log in with the same accounts (digest or basic as auth says; the
page's browser then gets a login cookie); the status counts webrtc_clients and mse_clients.

  --config FILE             the configuration (JSON), default /etc/lvbridge/lvbridge.json
                            (LIVEVIEW_BRIDGE_CONFIG)
  --listen ADDR:PORT        where RTSP is served, default 127.0.0.1:8554 (LIVEVIEW_BRIDGE_LISTEN);
                            ADDR an IPv4 address, [IPv6] or a host name; 0.0.0.0 or [::] for
                            every interface; port 0 picks a free one
  --max-clients N           RTSP connections at once, 1..4096, default 256
                            (LIVEVIEW_BRIDGE_MAX_CLIENTS)
  --max-clients-per-peer N  connections of one client address at once, 1..4096, default 32
                            (LIVEVIEW_BRIDGE_MAX_CLIENTS_PER_PEER)
  --auth-failures N         refused authentications of one address within a minute before it
                            must wait (2 s, doubled at each round up to 300 s), 1..1000,
                            default 5 (LIVEVIEW_BRIDGE_AUTH_FAILURES)
  --request-timeout S       a request must be whole S seconds after its first byte, and until
                            it is authenticated a client must send its next request within S
                            seconds of the connect or the last answer; 1..60, default 5
                            (LIVEVIEW_BRIDGE_REQUEST_TIMEOUT)
  --idle-timeout S          an authenticated client that sends nothing for S seconds is closed,
                            10..3600, default 120 (LIVEVIEW_BRIDGE_IDLE_TIMEOUT)
  --max-head-bytes N        request line and headers, 1024..65536, default 8192; a line at most
                            2048 bytes, at most 32 headers (LIVEVIEW_BRIDGE_MAX_HEAD_BYTES)
  --max-body-bytes N        a request's body, 0..1048576, default 4096
                            (LIVEVIEW_BRIDGE_MAX_BODY_BYTES)
  --status-listen ADDR:PORT the JSON status endpoint (GET /status), loopback only, default
                            127.0.0.1:8555 (LIVEVIEW_BRIDGE_STATUS); port 0 picks a free one
  --http-listen ADDR:PORT   the HTTP side (web page, WebRTC, ONVIF), default 127.0.0.1:8556
                            (LIVEVIEW_BRIDGE_HTTP); port 0 picks a free one. Clients log in
                            with the accounts of clients_file, as the configuration's auth says
  --http-cert FILE, --http-key FILE
                            serve HTTPS with this PEM certificate and key
                            (LIVEVIEW_BRIDGE_HTTP_CERT, LIVEVIEW_BRIDGE_HTTP_KEY)
  --http-origin ORIGIN      a page origin besides lvbridge's own that may call it
                            (scheme://host[:port]; repeatable; LIVEVIEW_BRIDGE_HTTP_ORIGINS,
                            comma-separated)
  --stun-server ADDR:PORT   a STUN server for WebRTC's candidates (LIVEVIEW_BRIDGE_STUN); by
                            default none: host candidates only
  --onvif on|off            each device channel as an ONVIF camera (device and media services at
                            /onvif/NAME/CH/device_service on the HTTP side, the first also at
                            /onvif/device_service; snapshots at /onvif/snapshot/NAME/CH[/sub]),
                            default on (LIVEVIEW_BRIDGE_ONVIF); every call but the clock needs
                            an account of clients_file (HTTP or WS-Security digest)
  --onvif-discovery IFACES  answer WS-Discovery probes on UDP 3702 and announce the cameras on
                            these interfaces (comma-separated names, e.g. eth0), default none:
                            discovery off (LIVEVIEW_BRIDGE_ONVIF_DISCOVERY)
  --linger SECONDS          how long a device stays logged in after its last client left,
                            0..3600, default 10 (LIVEVIEW_BRIDGE_LINGER)
  --check                   check the configuration and its files: one line per problem,
                            exit 78 when there is one
  --status                  print the status JSON of the lvbridge at --status-listen
  --help, --version

Configuration:
  {"auth": "digest",                 (or "basic"; default digest)
   "clients_file": "clients",        (user:password lines, mode 0600; relative to FILE's folder)
   "devices": [{"name": "cam", "address": "192.0.2.10", "port": 34567, "user": "admin",
                "password_file": "cam.password", "channels": [1, 2],
                "browser_transcode": false}]}  (true: H.265 made H.264 for browsers, /NAME/CH/h264)

The first stdout line is "listening rtsp=ADDR:PORT status=ADDR:PORT http=ADDR:PORT"; stderr has one line per
client and device event, and one per refused authentication ("client=N auth refused
peer=ADDR [user=U] reason=no-credentials|unknown-user|wrong-password|wrong-method"; a client
that leaves after the first challenge without trying credentials is logged when it closes),
and one per refused HTTP request ("http refused peer=ADDR method=M path=P status=N reason=R").
SIGINT and SIGTERM end it. Exit status: 0, 64 usage, 78 configuration,
1 other failures.
)";

// ADDR:PORT: ADDR a dotted IPv4 address, "[IPv6]" or a host name (when names is true), PORT
// 0 to 65535.
bool ParseHostPort(const std::string& text, std::string& address, int& port, bool names) {
    // The last colon parts the port from the host, so the colons within an IPv6 address do no
    // harm: "[::1]:8554" gives "[::1]" and "8554". An empty host, as in ":8554", is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep strtol far from overflow. "99999" passes here and is refused by the
    // range test below; signs and spaces fail the digit loop.
    if (digits.empty() || digits.size() > 5) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > 65535) return false;
    // The size test keeps "[]" from being stripped to an empty host; it then fails as a name
    // because of its brackets.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    // Reads address literals only and looks up no name; the result is null for anything else,
    // which is how a possible host name is told apart below.
    GInetAddress* inet = g_inet_address_new_from_string(host.c_str());
    const bool v4 = inet != nullptr && g_inet_address_get_family(inet) == G_SOCKET_FAMILY_IPV4;
    const bool v6 = inet != nullptr && g_inet_address_get_family(inet) == G_SOCKET_FAMILY_IPV6;
    // The family has been noted by now, so the object can go; further down the pointer is only
    // compared with null, never followed.
    if (inet != nullptr) g_object_unref(inet);
    // Without names this is the only form taken, so the callers that pass false get a dotted IPv4
    // address or a refusal. An IPv4 address in brackets is refused either way.
    bool ok = v4 && !bracketed;
    if (names) {
        // IPv6 needs its brackets: in "::1:8554" nothing would show whether the last group is a
        // port or part of the address.
        ok = ok || (v6 && bracketed);
        // A host name: letters, digits, '-' and '.', not all digits (a mistyped address).
        bool name = !bracketed && inet == nullptr && !host.empty() && host.size() <= 253;
        bool letter = false;
        for (const char c : host) {
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            letter = letter || alpha;
            name = name && (alpha || (c >= '0' && c <= '9') || c == '-' || c == '.');
        }
        ok = ok || (name && letter);
    }
    if (!ok) return false;
    // Stored without the brackets, and only on success: a refused text leaves the caller's address
    // and port as they were.
    address = host;
    port = static_cast<int>(value);
    return true;
}

// A whole number from low to high, all of text.
bool ParseBounded(const std::string& text, long low, long high, long& out) {
    // Nine digits fit a 32-bit long, so strtol cannot overflow whatever the platform. As only
    // digits pass, a negative number is refused before the range is looked at.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// A test of the text alone, so it means something only for an address already parsed as dotted
// IPv4. Its caller runs ParseHostPort without names first, which keeps out a host name that merely
// begins with "127.".
bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// A variable set to nothing counts as unset. The pointer may lead into the environment, so the
// callers copy the text into a string at once.
const char* EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// A number setting: its option, its environment variable, its default and range.
struct Limit {
    const char* option;
    const char* env;
    const char* fallback;
    long low;
    long high;
    // A plain function pointer, so the lambdas in the table can capture nothing and reach the
    // options through their argument. It gets a value already checked against low and high.
    void (*apply)(lvbridge::ServerOptions&, long);
    // The value as typed: first from the environment or the fallback, then from the command line.
    // It is turned into a number after all arguments are read.
    std::string text;
};

// Taking the array by reference lets the compiler work out N, so a new row in the table is found
// with no count to keep. Null means that the option is not a number setting.
template <size_t N>
Limit* FindLimit(Limit (&limits)[N], const std::string& option) {
    for (Limit& l : limits) {
        if (option == l.option) return &l;
    }
    return nullptr;
}

}  // namespace

// Works in stages, each of which can end the program: environment, command line, checks of the
// values, --status, configuration files, --check, and only then GStreamer and the servers. Options
// win over the environment because they overwrite what was read from it.
int main(int argc, char** argv) {
    // Device passwords and their digests sit in memory in the clear.
    platform::DisableCoreDumps();
    // The libraries' settings, read here once and handed down; they read no environment.
    platform::UsePlatformSettings(platform::PlatformSettings::FromLookup(std::getenv));
    player::UsePlayerSettings(player::PlayerSettings::FromLookup(std::getenv));
    devclient::UseClientSettings(devclient::ClientSettings::FromLookup(std::getenv));
    std::string configPath = EnvOr("LIVEVIEW_BRIDGE_CONFIG", "/etc/lvbridge/lvbridge.json");
    std::string listen = EnvOr("LIVEVIEW_BRIDGE_LISTEN", "127.0.0.1:8554");
    std::string statusListen = EnvOr("LIVEVIEW_BRIDGE_STATUS", "127.0.0.1:8555");
    std::string linger = EnvOr("LIVEVIEW_BRIDGE_LINGER", "10");
    std::string httpListen = EnvOr("LIVEVIEW_BRIDGE_HTTP", "127.0.0.1:8556");
    std::string stunServer = EnvOr("LIVEVIEW_BRIDGE_STUN", "");
    lvbridge::HttpSettings http;
    http.certificateFile = EnvOr("LIVEVIEW_BRIDGE_HTTP_CERT", "");
    http.keyFile = EnvOr("LIVEVIEW_BRIDGE_HTTP_KEY", "");
    {
        const std::string origins = EnvOr("LIVEVIEW_BRIDGE_HTTP_ORIGINS", "");
        size_t at = 0;
        while (at < origins.size()) {
            // The min turns "no further comma" into the end of the text, so the last item needs no
            // case of its own. "a,,b" gives "a" for 0 to 1, nothing at 2 where comma equals at,
            // then "b" for 3 to 4; at becomes 5 and the loop ends.
            const size_t comma = std::min(origins.find(',', at), origins.size());
            if (comma > at) http.allowedOrigins.push_back(origins.substr(at, comma - at));
            at = comma + 1;
        }
    }
    const std::string onvifSwitch = EnvOr("LIVEVIEW_BRIDGE_ONVIF", "on");
    std::string onvifDiscovery = EnvOr("LIVEVIEW_BRIDGE_ONVIF_DISCOVERY", "");
    lvbridge::onvif::OnvifSettings onvif;
    // Judged before the arguments are read, unlike the number settings: a variable with another
    // word ends the program even when --onvif is given.
    if (!lvbridge::onvif::ParseOnvifSwitch(onvifSwitch, onvif.enabled)) {
        std::fprintf(stderr, "lvbridge: LIVEVIEW_BRIDGE_ONVIF must be on or off\n");
        return kExitUsage;
    }
    bool check = false;
    bool status = false;
    using Options = lvbridge::ServerOptions;
    // A new number setting needs a row here and its lines in kHelp; reading the environment,
    // matching the option and checking the range all work from the table. The fallback is text
    // because it goes through the same check as a typed value.
    Limit limits[] = {
        {"--max-clients",
         "LIVEVIEW_BRIDGE_MAX_CLIENTS",
         "256",
         1,
         4096,
         [](Options& o, long v) { o.front.maxClients = static_cast<size_t>(v); },
         {}},
        {"--max-clients-per-peer",
         "LIVEVIEW_BRIDGE_MAX_CLIENTS_PER_PEER",
         "32",
         1,
         4096,
         [](Options& o, long v) { o.front.peers.maxConnections = static_cast<size_t>(v); },
         {}},
        {"--auth-failures",
         "LIVEVIEW_BRIDGE_AUTH_FAILURES",
         "5",
         1,
         1000,
         [](Options& o, long v) { o.front.peers.maxFailures = static_cast<size_t>(v); },
         {}},
        {"--request-timeout",
         "LIVEVIEW_BRIDGE_REQUEST_TIMEOUT",
         "5",
         1,
         60,
         [](Options& o, long v) { o.front.requestTimeout = std::chrono::seconds(v); },
         {}},
        {"--idle-timeout",
         "LIVEVIEW_BRIDGE_IDLE_TIMEOUT",
         "120",
         10,
         3600,
         [](Options& o, long v) { o.front.idleTimeout = std::chrono::seconds(v); },
         {}},
        {"--max-head-bytes",
         "LIVEVIEW_BRIDGE_MAX_HEAD_BYTES",
         "8192",
         1024,
         65536,
         [](Options& o, long v) {
             o.front.limits.maxHeadBytes = static_cast<size_t>(v);
             // One line can never be allowed more than the whole head: 8192 gives lines of 2048
             // bytes, while 1024 brings the line limit down to 1024 too.
             o.front.limits.maxLineBytes = std::min<size_t>(2048, static_cast<size_t>(v));
         },
         {}},
        {"--max-body-bytes",
         "LIVEVIEW_BRIDGE_MAX_BODY_BYTES",
         "4096",
         0,
         1048576,
         [](Options& o, long v) { o.front.limits.maxBodyBytes = static_cast<size_t>(v); },
         {}},
    };
    // Must come before the argument loop, which overwrites the text of the options it finds.
    for (Limit& limit : limits) limit.text = EnvOr(limit.env, limit.fallback);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option that takes a value tests this, so one standing last without its value
        // matches no branch and ends in the "unknown or incomplete" message. It also keeps
        // argv[++i] within the arguments.
        const bool hasValue = i + 1 < argc;
        // Help and version act as soon as they are met: arguments after them are not looked at,
        // while a wrong one before them has already ended the program.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("lvbridge %s\n", LV_VERSION);
            return 0;
        } else if (arg == "--config" && hasValue) {
            configPath = argv[++i];
        } else if (arg == "--listen" && hasValue) {
            listen = argv[++i];
        } else if (arg == "--status-listen" && hasValue) {
            statusListen = argv[++i];
        } else if (arg == "--http-listen" && hasValue) {
            httpListen = argv[++i];
        } else if (arg == "--http-cert" && hasValue) {
            http.certificateFile = argv[++i];
        } else if (arg == "--http-key" && hasValue) {
            http.keyFile = argv[++i];
        } else if (arg == "--http-origin" && hasValue) {
            // Adds to the origins from the environment, where the other options replace the value
            // they find.
            http.allowedOrigins.push_back(argv[++i]);
        } else if (arg == "--onvif" && hasValue) {
            if (!lvbridge::onvif::ParseOnvifSwitch(argv[++i], onvif.enabled)) {
                std::fprintf(stderr, "lvbridge: --onvif must be on or off\n");
                return kExitUsage;
            }
        } else if (arg == "--onvif-discovery" && hasValue) {
            onvifDiscovery = argv[++i];
        } else if (arg == "--stun-server" && hasValue) {
            stunServer = argv[++i];
        } else if (arg == "--linger" && hasValue) {
            linger = argv[++i];
        } else if (Limit* limit = FindLimit(limits, arg); limit != nullptr && hasValue) {
            // Only stored here, so of a repeated option the last counts, and a bad value from the
            // environment does no harm once the option overrides it.
            limit->text = argv[++i];
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--status") {
            status = true;
        } else {
            std::fprintf(stderr, "lvbridge: unknown or incomplete option '%s' (see --help)\n",
                         arg.c_str());
            return kExitUsage;
        }
    }
    lvbridge::ServerOptions options;
    // The one address that may be a host name or bracketed IPv6; the status, HTTP and STUN
    // addresses below are parsed with names off and so must be dotted IPv4.
    if (!ParseHostPort(listen, options.front.address, options.front.port, true)) {
        std::fprintf(stderr,
                     "lvbridge: --listen must be IPV4:PORT, [IPV6]:PORT or HOST:PORT, not '%s'\n",
                     listen.c_str());
        return kExitUsage;
    }
    // Checks whichever text won, default, environment or option. The message names the option even
    // when the value came from its variable.
    for (const Limit& limit : limits) {
        long value = 0;
        if (!ParseBounded(limit.text, limit.low, limit.high, value)) {
            std::fprintf(stderr, "lvbridge: %s must be a whole number from %ld to %ld, not '%s'\n",
                         limit.option, limit.low, limit.high, limit.text.c_str());
            return kExitUsage;
        }
        limit.apply(options, value);
    }
    if (!ParseHostPort(statusListen, options.statusAddress, options.statusPort, false) ||
        !IsLoopback(options.statusAddress)) {
        std::fprintf(stderr, "lvbridge: --status-listen must be 127.x.x.x:PORT, not '%s'\n",
                     statusListen.c_str());
        return kExitUsage;
    }
    if (!ParseHostPort(httpListen, http.address, http.port, false)) {
        std::fprintf(stderr, "lvbridge: --http-listen must be IPV4:PORT, not '%s'\n",
                     httpListen.c_str());
        return kExitUsage;
    }
    // A copy: changes made to http after this point do not reach the server, and the later checks
    // look at options.http.
    options.http = http;
    if (!stunServer.empty()) {
        std::string stunHost;
        int stunPort = 0;
        // The parser accepts port 0, which means "pick a free one" for a listener but nothing for
        // a server to be called, so it is refused here. The host and port are dropped after the
        // check; the endpoint is given the text itself.
        if (!ParseHostPort(stunServer, stunHost, stunPort, false) || stunPort == 0) {
            std::fprintf(stderr, "lvbridge: --stun-server must be IPV4:PORT, not '%s'\n",
                         stunServer.c_str());
            return kExitUsage;
        }
    }
    {
        std::string problem;
        if (!lvbridge::onvif::ParseInterfaceList(onvifDiscovery, onvif.discoveryInterfaces,
                                                 problem)) {
            std::fprintf(stderr, "lvbridge: --onvif-discovery: %s\n", problem.c_str());
            return kExitUsage;
        }
    }
    {
        char* end = nullptr;
        const long v = std::strtol(linger.c_str(), &end, 10);
        // The test of *end refuses "10s", where strtol stops at the "s". Empty text needs its own
        // test, since end then points at the terminator as if all had been read. A number too big
        // for long comes back as the largest long and fails the 3600 limit.
        if (linger.empty() || *end != '\0' || v < 0 || v > 3600) {
            std::fprintf(stderr, "lvbridge: --linger must be 0 to 3600 seconds\n");
            return kExitUsage;
        }
        options.lingerSeconds = static_cast<int>(v);
    }
    // Placed before the configuration is loaded, so asking a running lvbridge needs only its
    // status address and no access to the configuration or password files.
    if (status) {
        std::string body;
        std::string error;
        if (!lvbridge::FetchStatus(options.statusAddress, options.statusPort, body, error)) {
            std::fprintf(stderr, "lvbridge: no status from %s:%d: %s\n",
                         options.statusAddress.c_str(), options.statusPort, error.c_str());
            return 1;
        }
        std::fputs(body.c_str(), stdout);
        return 0;
    }

    std::vector<std::string> problems;
    // The loader and the checks after it share one list, so a single run reports what each of them
    // found. The config is to be used only once the list has proved empty.
    lvbridge::BridgeConfig config = lvbridge::LoadBridgeConfig(configPath, problems);
    lvbridge::CheckHttpSettings(options.http, problems);
    if (onvif.enabled) lvbridge::onvif::CheckOnvifSettings(onvif, problems);
    if (!problems.empty()) {
        for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
        return kExitConfig;
    }
    // Reached only with no problems, so --check and a normal start refuse the same configurations.
    // It leaves before GStreamer is initialised or any server object is made.
    if (check) {
        size_t channels = 0;
        // Counts configured channels, not streams: "channels": [1, 2] adds 2, although each
        // channel has a main and a sub path.
        for (const auto& d : config.devices) channels += d.channels.size();
        std::printf("%s: ok, %zu devices, %zu channels, %zu client accounts\n", configPath.c_str(),
                    config.devices.size(), channels, config.clients.size());
        return 0;
    }

    // Comes after the argument loop, which refuses options it does not know, so GStreamer's own
    // command-line options cannot be used here.
    gst_init(&argc, &argv);
    // Writing to a connection the other side has closed would otherwise kill the process; with the
    // signal ignored the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    int result = 0;
    // Declared outside the block so that it outlives the server and everything else in there,
    // destructors included.
    std::unique_ptr<lvbridge::StopDeadline> deadline;
    {
        // Each device stream makes its own library context (and hears of its own losses).
        lvbridge::BridgeServer server(config, options);
        // The H.265 main streams of devices with browser_transcode, made H.264 for browsers.
        std::vector<std::unique_ptr<lvbridge::TranscodedStream>> transcoded;
        for (const auto& stream : server.Streams()) {
            for (const lvbridge::DeviceConfig& d : config.devices) {
                // Devices are matched by name, and the type test leaves out sub streams. Each main
                // stream of such a device gets a transcoder of its own, so one with two channels
                // gives two.
                if (d.browserTranscode && d.name == stream->Target().device &&
                    stream->Target().streamType == 0) {
                    // Built on a reference to the server's stream, so these objects must be gone
                    // before the server lets its streams go; the clear() further down sees to
                    // that.
                    transcoded.push_back(std::make_unique<lvbridge::TranscodedStream>(*stream));
                }
            }
        }
        // The page, the cameras and both browser endpoints are attached to the HTTP side before
        // server.Start is called, and the list of transcoded streams is complete before any of
        // them is given it.
        lvbridge::AddWebPage(server.Http(), server.Streams(), transcoded);
        std::unique_ptr<lvbridge::onvif::OnvifBridge> cameras;
        if (onvif.enabled) {
            // Stays null when ONVIF is off, which is why the start and stop below test the pointer
            // first.
            cameras = std::make_unique<lvbridge::onvif::OnvifBridge>(
                config, server.Streams(), onvif, DecodeSettings::FromSettings());
            cameras->AddTo(server.Http());
            // Captures the pointer by reference, so no status may be asked for once cameras is
            // destroyed; server.Shutdown() is called while it still exists.
            server.AddStatusSection("onvif", [&cameras] { return cameras->Status(); });
        }
        lvbridge::WhepEndpoint whep(server.Http(), server.Streams(), transcoded, stunServer);
        lvbridge::MseEndpoint mse(server.Http(), server.Streams(), transcoded);
        server.AddStatus([&](const lvbridge::DeviceStream& stream, Json::Value& entry) {
            entry["webrtc_clients"] = whep.SessionsOf(stream.Path());
            entry["mse_clients"] = mse.SessionsOf(stream.Path());
            for (const auto& t : transcoded) {
                // Compared by address, not by path, so a transcoded stream is reported under the
                // very device stream it reads from. The "transcoded" member is created by the
                // lines below, so streams without a transcoder do not have it.
                if (&t->Device() != &stream) continue;
                // Read once, so the count shown and the average are worked out from the same
                // number while frames go on being made.
                const uint64_t frames = t->FramesOut();
                Json::Value& out = entry["transcoded"];
                out["path"] = t->Path();
                out["webrtc_clients"] = whep.SessionsOf(t->Path());
                out["mse_clients"] = mse.SessionsOf(t->Path());
                out["frames_out"] = static_cast<Json::UInt64>(frames);
                // Microseconds of work to milliseconds per frame: 500000 over 100 frames gives
                // 5.0. Before the first frame it is 0.0 instead of a division by zero.
                out["cpu_ms_per_frame"] =
                    frames == 0 ? 0.0 : static_cast<double>(t->WorkUs()) / 1000.0 / frames;
            }
        });
        std::string error;
        // The order matters: the cameras are handed the RTSP and HTTP ports, and a port given as 0
        // has its real number only after the server has started. If the server fails, the cameras
        // are not started at all.
        if (!server.Start(error) ||
            (cameras && !cameras->Start(server.RtspPort(), options.http.address,
                                        server.Http().Port(), error))) {
            std::fprintf(stderr, "lvbridge: %s\n", error.c_str());
            // A failed start goes through the same stops below as a normal end, but with no
            // deadline set.
            result = 1;
        } else {
            // Holds this thread until the server is told to end; the deadline is made only
            // afterwards, so it measures the clean-up and not the time served.
            server.Run();
            // Within 2 s of the signal the process is gone, the clean-up done or not.
            deadline = std::make_unique<lvbridge::StopDeadline>(std::chrono::milliseconds(1200));
        }
        if (cameras) cameras->Stop();  // Bye, and no request runs on after this
        // The browsers' sessions end before their streams do.
        whep.Stop();
        mse.Stop();
        // After both endpoints have stopped, so their sessions are done with these streams, and
        // before Shutdown, while the device streams they refer to still exist.
        transcoded.clear();
        server.Shutdown();
    }
    // Reached once the block's objects are destroyed, so the server's destructor falls within the
    // deadline too. After a failed start there is none, and this does nothing.
    deadline.reset();
    return result;
}
