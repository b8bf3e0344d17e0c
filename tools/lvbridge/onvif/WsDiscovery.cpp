/*
 * Answers WS-Discovery probes over one UDP socket and announces the virtual devices when it starts
 * and stops. Start resolves the interfaces, sets up the socket, joins the multicast group, sends
 * Hello and only then starts the thread. Run takes one datagram at a time, works out which
 * interface it came in on and sends the answers straight back to the sender. m_messageNumber has
 * no lock: the calling thread uses it before the thread starts and after it is joined, and Run
 * uses it in between.
 */
#include "WsDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "BridgeLog.h"

namespace lvbridge::onvif {

namespace {

// A probe is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxDatagram = 16 * 1024;

std::string AddressOfInterface(const std::string& name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string address;
    // The list holds an entry per address, so one interface can appear several times, and an entry
    // may have no address at all. The first IPv4 address found is taken.
    for (const ifaddrs* a = list; a != nullptr && address.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
        address = text;
    }
    freeifaddrs(list);
    return address;
}

}  // namespace

WsDiscovery::WsDiscovery(std::vector<VirtualDevice> devices, Settings settings)
    : m_settings(std::move(settings)) {
    m_messages.devices = std::move(devices);
    // The message numbers begin again at each start; the start time in seconds as instance id lets
    // clients tell the new sequence from the previous one.
    m_messages.instanceId = static_cast<uint32_t>(std::time(nullptr));
}

WsDiscovery::~WsDiscovery() {
    Stop();
    if (m_socket >= 0) close(m_socket);
}

std::string WsDiscovery::BaseUrlFor(const Interface& nic) const {
    const std::string& host =
        m_settings.httpAddress == "0.0.0.0" ? nic.address : m_settings.httpAddress;
    return "http://" + host + ":" + std::to_string(m_settings.httpPort);
}

bool WsDiscovery::Start(std::string& error) {
    for (const std::string& name : m_settings.interfaces) {
        Interface nic;
        nic.name = name;
        nic.index = static_cast<int>(if_nametoindex(name.c_str()));
        nic.address = AddressOfInterface(name);
        // if_nametoindex gives 0 for an unknown name. Refusing it here also means that no stored
        // interface has index 0, which Run relies on.
        if (nic.index == 0 || nic.address.empty()) {
            error = "discovery: no interface '" + name + "' with an IPv4 address";
            return false;
        }
        m_interfaces.push_back(nic);
    }
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        error = std::string("discovery: socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Must come before bind to have an effect; it lets the port be shared with another discovery
    // program on this machine that sets it too.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Has the kernel report the arrival interface with each datagram. The socket is bound to all
    // addresses, so Run could not tell it otherwise.
    setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const unsigned char ttl = 1;  // discovery stays on the link
    setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const unsigned char loop = 1;  // clients on this machine hear Hello and Bye too
    setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(m_settings.port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        error = "discovery: cannot bind UDP port " + std::to_string(m_settings.port) + ": " +
                std::strerror(errno);
        return false;
    }
    for (const Interface& nic : m_interfaces) {
        ip_mreqn join{};
        inet_pton(AF_INET, kDiscoveryGroup, &join.imr_multiaddr);
        join.imr_ifindex = nic.index;
        if (setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
            error = "discovery: cannot join " + std::string(kDiscoveryGroup) + " on " + nic.name +
                    ": " + std::strerror(errno);
            return false;
        }
    }
    // Sent before the thread exists, since both use m_messageNumber.
    Announce(true);
    m_thread = std::thread(&WsDiscovery::Run, this);
    return true;
}

void WsDiscovery::Stop() {
    // Nothing to do when Start failed or was not called, or after an earlier Stop; so the
    // destructor can call this every time and Bye is not sent twice.
    if (!m_thread.joinable()) return;
    // Set before the signal, so that the thread finds it when the signal wakes it.
    m_quit = true;
    m_wakeup.Signal();
    m_thread.join();
    Announce(false);
}

// Hello or Bye of every virtual device, on every interface. Runs on the starting or stopping
// thread while the discovery thread is not running.
void WsDiscovery::Announce(bool hello) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(kDiscoveryPort));
    inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    for (const Interface& nic : m_interfaces) {
        ip_mreqn via{};
        via.imr_ifindex = nic.index;
        // Chooses the interface the following multicasts leave by; without it the routing table
        // would pick one for all of them.
        setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        for (const VirtualDevice& d : m_messages.devices) {
            // Each datagram gets its own number: at start, two interfaces and three devices use 1
            // to 6.
            const std::string text = hello ? m_messages.Hello(d, BaseUrlFor(nic), ++m_messageNumber)
                                           : m_messages.Bye(d, ++m_messageNumber);
            sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group),
                   sizeof group);
        }
    }
}

void WsDiscovery::Run() {
    std::unique_ptr<char[]> buffer(new char[kMaxDatagram]);
    while (!m_quit.load()) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeup.Fd(), POLLIN, 0}};
        // The wakeup descriptor is left out when it is not available; the timeout of 1000 ms then
        // still lets the loop see m_quit within about a second.
        const int ready = poll(fds, m_wakeup.Fd() >= 0 ? 2 : 1, 1000);
        if (ready <= 0) continue;
        if (fds[1].revents != 0) m_wakeup.Drain();
        if ((fds[0].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        char control[256];
        iovec iov{buffer.get(), kMaxDatagram};
        // Filled in anew for every datagram, because recvmsg overwrites the name length, the
        // control length and the flags.
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Poll can report a datagram that the kernel then discards, for a bad checksum for
        // instance. A blocking call would wait there and miss m_quit.
        const ssize_t n = recvmsg(m_socket, &msg, MSG_DONTWAIT);
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) continue;
        int arrivedOn = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out because the control data need not be aligned for the struct.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                arrivedOn = info.ipi_ifindex;
            }
        }
        const Interface* nic = nullptr;
        for (const Interface& i : m_interfaces) {
            if (i.index == arrivedOn) nic = &i;
        }
        // Also the case when no packet info came: arrivedOn is still 0, which matches no
        // interface.
        if (nic == nullptr) continue;  // not an interface discovery is offered on
        // Counts datagrams from the offered interfaces before they are parsed, whether or not they
        // turn out to be a Probe.
        m_probes.fetch_add(1);
        const std::vector<std::string> answers = m_messages.AnswerProbe(
            std::string(buffer.get(), static_cast<size_t>(n)), BaseUrlFor(*nic), m_messageNumber);
        for (const std::string& text : answers) {
            sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
            m_matches.fetch_add(1);
        }
    }
}

}  // namespace lvbridge::onvif
