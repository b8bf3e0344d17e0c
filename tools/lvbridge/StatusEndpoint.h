#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace lvbridge {

// A small HTTP endpoint on loopback answering "GET /status" with the JSON that report() makes.
// Each request is served on a thread of its own (at most a few at once), read with a time-out.
class StatusEndpoint {
public:
    explicit StatusEndpoint(std::function<std::string()> report);
    ~StatusEndpoint();
    StatusEndpoint(const StatusEndpoint&) = delete;
    StatusEndpoint& operator=(const StatusEndpoint&) = delete;

    // Binds address:port (port 0 picks one). False with the cause in error.
    bool Start(const std::string& address, int port, std::string& error);
    int Port() const { return m_port; }

private:
    static gboolean OnRun(GThreadedSocketService* service, GSocketConnection* connection,
                          GObject* source, gpointer user);
    std::function<std::string()> m_report;
    GSocketService* m_service = nullptr;
    int m_port = 0;
};

// Asks a running lvbridge for its status (the body of "GET /status"); false with the cause.
bool FetchStatus(const std::string& address, int port, std::string& body, std::string& error);

}  // namespace lvbridge
