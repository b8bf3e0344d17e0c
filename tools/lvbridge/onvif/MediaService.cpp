// The media service's operations of OnvifService: a main and a sub profile per virtual device.

#include <string>

#include "OnvifCall.h"

namespace lvbridge::onvif {

namespace {

constexpr const char* kProfileTokens[2] = {"Profile_1", "Profile_2"};
constexpr const char* kEncoderTokens[2] = {"VideoEncoder_1", "VideoEncoder_2"};
constexpr const char* kSourceToken = "VideoSource_1";
constexpr const char* kSourceConfigToken = "VideoSourceConfig_1";

// -1 when the token is not one of the profiles.
int StreamTypeOf(const std::string& token) {
    for (int i = 0; i < 2; ++i) {
        if (token == kProfileTokens[i]) return i;
    }
    return -1;
}

// The picture shown while the device has given none: a common CIF size, so a client's
// layout is sane until it asks again.
StreamFacts Shown(StreamFacts facts) {
    if (facts.width <= 0 || facts.height <= 0) {
        facts.width = 352;
        facts.height = 288;
    }
    if (facts.fps <= 0) facts.fps = 25;
    return facts;
}

}  // namespace

void OnvifService::AddProfile(Call& call, xmlNode* parent, const char* element, int streamType) {
    SoapWriter& out = call.out;
    const VirtualDevice& d = call.device;
    const StreamFacts main = Shown(m_streams.Facts(d.device, d.channel, 0));
    const StreamFacts facts =
        streamType == 0 ? main : Shown(m_streams.Facts(d.device, d.channel, 1));
    xmlNode* profile = out.Add(parent, "trt", element);
    SoapWriter::Attr(profile, "token", kProfileTokens[streamType]);
    SoapWriter::Attr(profile, "fixed", "true");
    out.Add(profile, "tt", "Name", streamType == 0 ? "main" : "sub");

    xmlNode* source = out.Add(profile, "tt", "VideoSourceConfiguration");
    SoapWriter::Attr(source, "token", kSourceConfigToken);
    out.Add(source, "tt", "Name", "source");
    out.Add(source, "tt", "UseCount", "2");
    out.Add(source, "tt", "SourceToken", kSourceToken);
    xmlNode* bounds = out.Add(source, "tt", "Bounds");
    SoapWriter::Attr(bounds, "x", "0");
    SoapWriter::Attr(bounds, "y", "0");
    SoapWriter::Attr(bounds, "width", std::to_string(main.width));
    SoapWriter::Attr(bounds, "height", std::to_string(main.height));

    xmlNode* encoder = out.Add(profile, "tt", "VideoEncoderConfiguration");
    SoapWriter::Attr(encoder, "token", kEncoderTokens[streamType]);
    out.Add(encoder, "tt", "Name", streamType == 0 ? "main" : "sub");
    out.Add(encoder, "tt", "UseCount", "1");
    out.Add(encoder, "tt", "Encoding", facts.encoding);
    xmlNode* resolution = out.Add(encoder, "tt", "Resolution");
    out.Add(resolution, "tt", "Width", std::to_string(facts.width));
    out.Add(resolution, "tt", "Height", std::to_string(facts.height));
    out.Add(encoder, "tt", "Quality", "5");
    xmlNode* rate = out.Add(encoder, "tt", "RateControl");
    out.Add(rate, "tt", "FrameRateLimit", std::to_string(facts.fps));
    out.Add(rate, "tt", "EncodingInterval", "1");
    out.Add(rate, "tt", "BitrateLimit", "0");
    xmlNode* multicast = out.Add(encoder, "tt", "Multicast");
    xmlNode* address = out.Add(multicast, "tt", "Address");
    out.Add(address, "tt", "Type", "IPv4");
    out.Add(address, "tt", "IPv4Address", "0.0.0.0");
    out.Add(multicast, "tt", "Port", "0");
    out.Add(multicast, "tt", "TTL", "0");
    out.Add(multicast, "tt", "AutoStart", "false");
    out.Add(encoder, "tt", "SessionTimeout", "PT60S");
}

bool OnvifService::Media(Call& call) {
    SoapWriter& out = call.out;
    const VirtualDevice& d = call.device;
    const std::string token = ChildText(call.operation, ns::kMedia, "ProfileToken");
    const int type = StreamTypeOf(token);
    auto refuseToken = [&] {
        call.Refuse(true, "ter:InvalidArgVal", "ter:NoProfile", "no profile '" + token + "'");
    };

    if (call.Is(ns::kMedia, "GetProfiles")) {
        xmlNode* r = out.Add(out.Body(), "trt", "GetProfilesResponse");
        for (int t = 0; t < 2; ++t) AddProfile(call, r, "Profiles", t);
        return true;
    }
    if (call.Is(ns::kMedia, "GetProfile")) {
        if (type < 0) {
            refuseToken();
            return true;
        }
        AddProfile(call, out.Add(out.Body(), "trt", "GetProfileResponse"), "Profile", type);
        return true;
    }
    if (call.Is(ns::kMedia, "GetVideoSources")) {
        const StreamFacts main = Shown(m_streams.Facts(d.device, d.channel, 0));
        xmlNode* r = out.Add(out.Body(), "trt", "GetVideoSourcesResponse");
        xmlNode* source = out.Add(r, "trt", "VideoSources");
        SoapWriter::Attr(source, "token", kSourceToken);
        out.Add(source, "tt", "Framerate", std::to_string(main.fps));
        xmlNode* resolution = out.Add(source, "tt", "Resolution");
        out.Add(resolution, "tt", "Width", std::to_string(main.width));
        out.Add(resolution, "tt", "Height", std::to_string(main.height));
        return true;
    }
    const bool stream = call.Is(ns::kMedia, "GetStreamUri");
    if (stream || call.Is(ns::kMedia, "GetSnapshotUri")) {
        if (type < 0) {
            refuseToken();
            return true;
        }
        const std::string path =
            "/" + d.device + "/" + std::to_string(d.channel) + (type == 0 ? "" : "/sub");
        std::string uri;
        if (stream) {
            const xmlNode* setup = FindChild(call.operation, ns::kMedia, "StreamSetup");
            if (ChildText(setup, ns::kSchema, "Stream") == "RTP-Multicast") {
                call.Refuse(true, "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                            "multicast is not served");
                return true;
            }
            const std::string& host = call.request.localHost;
            const bool v6 = host.find(':') != std::string::npos;
            uri = "rtsp://" + (v6 ? "[" + host + "]" : host) + ":" +
                  std::to_string(m_rtspPort.load()) + path;
        } else {
            uri = BaseUrl(call) + kSnapshotPrefix + path.substr(1);
        }
        xmlNode* r =
            out.Add(out.Body(), "trt", stream ? "GetStreamUriResponse" : "GetSnapshotUriResponse");
        xmlNode* media = out.Add(r, "trt", "MediaUri");
        out.Add(media, "tt", "Uri", uri);
        out.Add(media, "tt", "InvalidAfterConnect", "false");
        out.Add(media, "tt", "InvalidAfterReboot", "false");
        out.Add(media, "tt", "Timeout", "PT0S");
        return true;
    }
    return false;
}

}  // namespace lvbridge::onvif
