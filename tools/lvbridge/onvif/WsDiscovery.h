#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "OnvifService.h"
#include "platform/WakeupSignal.h"

namespace lvbridge::onvif {

constexpr int kDiscoveryPort = 3702;
constexpr const char* kDiscoveryGroup = "239.255.255.250";

// The discovery messages, as text (pure: the tests read them as a client would).
struct DiscoveryMessages {
    std::vector<VirtualDevice> devices;
    uint32_t instanceId = 1;  // AppSequence InstanceId: changes with each start

    // One ProbeMatches message per virtual device that the probe's Types and Scopes select,
    // each naming the device's services at baseUrl ("http://ADDR:PORT"); none when the text is
    // not a Probe. messageNumber counts the messages sent, for AppSequence.
    std::vector<std::string> AnswerProbe(const std::string& probe, const std::string& baseUrl,
                                         uint64_t& messageNumber) const;
    std::string Hello(const VirtualDevice& device, const std::string& baseUrl,
                      uint64_t messageNumber) const;
    std::string Bye(const VirtualDevice& device, uint64_t messageNumber) const;
};

// Whether a probe's Types (a list of QNames, the prefixes resolved by the probe itself) ask
// for what a virtual device is; an empty list asks for everything.
bool TypesMatch(const std::vector<std::pair<std::string, std::string>>& types);

// WS-Discovery on UDP 3702 of the interfaces named: answers Probe (multicast to the group,
// or unicast) with a ProbeMatch per virtual device, says Hello at Start and Bye at Stop.
// Probes that arrive on other interfaces go unanswered. One thread of its own.
class WsDiscovery {
public:
    struct Settings {
        std::vector<std::string> interfaces;  // names, "eth0"
        std::string httpAddress;              // the HTTP listener's; 0.0.0.0: each interface's
        int httpPort = 0;
        int port = kDiscoveryPort;
    };
    WsDiscovery(std::vector<VirtualDevice> devices, Settings settings);
    ~WsDiscovery();
    WsDiscovery(const WsDiscovery&) = delete;
    WsDiscovery& operator=(const WsDiscovery&) = delete;

    // Binds, joins the group on each interface, sends Hello. False with the cause.
    bool Start(std::string& error);
    // Sends Bye and ends the thread.
    void Stop();

    uint64_t Probes() const { return m_probes.load(); }
    uint64_t Matches() const { return m_matches.load(); }

private:
    struct Interface {
        std::string name;
        int index = 0;
        std::string address;  // its IPv4 address
    };
    void Run();
    void Announce(bool hello);
    std::string BaseUrlFor(const Interface& nic) const;

    DiscoveryMessages m_messages;
    Settings m_settings;
    std::vector<Interface> m_interfaces;
    int m_socket = -1;
    uint64_t m_messageNumber = 0;  // the thread's after Start
    platform::WakeupSignal m_wakeup;
    std::atomic<bool> m_quit{false};
    std::atomic<uint64_t> m_probes{0};
    std::atomic<uint64_t> m_matches{0};
    std::thread m_thread;
};

}  // namespace lvbridge::onvif
