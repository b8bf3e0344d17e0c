// Feeds arbitrary bytes to the ONVIF services and to discovery the way the listener and the
// UDP socket hand them over. The first byte picks the path and whether HTTP credentials came.
// Aborts when an answer is not a well-formed SOAP envelope or has a status the services never
// give, or when a probe's answer is not a well-formed message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/lvbridge/onvif/OnvifService.h"
#include "tools/lvbridge/onvif/OnvifXml.h"
#include "tools/lvbridge/onvif/WsDiscovery.h"

namespace {

using namespace lvbridge::onvif;

class FixedStreams : public IOnvifStreams {
public:
    StreamFacts Facts(const std::string&, int, int type) override {
        return {true, type == 0 ? "H265" : "H264", 1920 >> type, 1080 >> type, 25};
    }
    int DeviceType(const std::string&) override { return 1; }
};

bool WellFormedEnvelope(const std::string& text) {
    std::string error;
    XmlDocPtr doc = ParseXml(text, error);
    return doc && IsElement(xmlDocGetRootElement(doc.get()), ns::kSoap, "Envelope");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static FixedStreams streams;
    static OnvifService service(VirtualDevicesOf({{"cam", {1, 2}}}), streams, [] {
        OnvifService::Settings s;
        s.accounts = {{"viewer", "secret"}};
        s.clock = [] { return int64_t{1799118656}; };
        return s;
    }());
    static const char* const kPaths[] = {"/onvif/device_service", "/onvif/media_service",
                                         "/onvif/cam/2/media_service", "/onvif/none"};
    OnvifRequest request;
    request.path = kPaths[data[0] & 3];
    request.authenticatedUser = (data[0] & 4) != 0 ? "viewer" : "";
    request.localHost = "127.0.0.1";
    request.localPort = 8556;
    request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    const OnvifReply reply = service.Handle(request);
    const int s = reply.status;
    if (s != 200 && s != 400 && s != 401 && s != 404 && s != 413 && s != 500) std::abort();
    if (!WellFormedEnvelope(reply.body)) std::abort();

    DiscoveryMessages discovery;
    discovery.devices = service.Devices();
    uint64_t number = 0;
    for (const std::string& answer :
         discovery.AnswerProbe(request.body, "http://127.0.0.1:8556", number)) {
        if (!WellFormedEnvelope(answer)) std::abort();
    }
    return 0;
}
