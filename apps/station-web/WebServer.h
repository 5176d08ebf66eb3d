// The HTTP side of station-web, on GNU libmicrohttpd: the policies every request meets (methods,
// sizes, the token, the headers that keep the page to itself), the routes, and the limits that
// keep any client from holding the server: connections, memory per connection, and time without
// progress.
#pragma once

#include <microhttpd.h>

#include <string>

#include "AccessToken.h"
#include "Api.h"
#include "EventHub.h"
#include "PageFiles.h"
#include "WebSettings.h"

namespace stationweb {

class WebServer {
  public:
    // Threads, each with its own event loop: a slow answer holds up only a share of the clients.
    static constexpr unsigned kThreads = 4;
    // Connections at once, and from one address; more are refused as they come.
    static constexpr unsigned kConnections = 64;
    static constexpr unsigned kConnectionsPerAddress = 32;
    // A connection that makes no progress for this long (a request that stalls while it is sent,
    // an answer its client stops reading, an idle kept-alive connection) is closed.
    static constexpr unsigned kIdleSeconds = 5;
    // The memory each connection may take for its request line and headers: a longer request
    // is answered 414 or 431.
    static constexpr std::size_t kConnectionMemory = 32 * 1024;

    WebServer(const WebSettings& settings, const PageFiles& page, AccessToken token, EventHub& hub);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens and serves on threads of its own; returns the port. Throws std::runtime_error when
    // it cannot listen.
    int Start();
    // Stops serving. The hub must have stopped, so that its streams end.
    void Stop();

  private:
    static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload,
                             size_t* uploadSize, void** context);
    MHD_Result Serve(MHD_Connection* connection, const std::string& method, const std::string& path,
                     const std::string& target);
    void ServeApi(MHD_Connection* connection, const std::string& path, const Query& query,
                  Reply& reply);
    void ServePage(const std::string& path, const Query& query, Reply& reply);
    bool Allowed(MHD_Connection* connection, const Query& query) const;
    MHD_Result OpenEvents(MHD_Connection* connection);

    ListenAddress listen_;
    const PageFiles& page_;
    AccessToken token_;
    EventHub& hub_;
    Api api_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace stationweb
