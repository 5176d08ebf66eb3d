/*
 * Runs the HTTP server on libmicrohttpd. Begin makes a RequestState holding the raw target, which
 * later calls receive as their context, and End frees it. Handle answers once per request through
 * Serve. Serve applies its refusals in a fixed order and sends every other request to the page
 * files, an event stream or ServeApi, which calls Api. Queue wraps each Reply in a response with
 * the common headers. An event stream is a hub stream read by ReadEvents, whose connection the hub
 * suspends and resumes, so Stop waits for the hub's streams to close before stopping the daemon.
 */
#include "WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sys/types.h>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QueryString.h"
#include "WebJson.h"

namespace stationweb {

namespace {

// Longer paths name nothing here (the longest is /api/results/ID/picture).
constexpr std::size_t kMaxPathLength = 128;

// The page is its own and nobody else's: its scripts and styles from its own files only, no
// frames, no requests elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// How long Stop waits for the event streams to end: each ends at once unless its client has
// stopped reading, and then within the idle time-out.
constexpr std::chrono::seconds kStreamsEnd{2 * WebServer::kIdleSeconds};

// The query members each route takes; every route also takes "token".
std::vector<std::string> Members(const std::string& path) {
    // "token" comes first, so every route accepts it, and /api/results adds its five paging
    // members. Any other member makes ParseQuery refuse the request with 400.
    std::vector<std::string> members = {"token"};
    if (path == "/api/results") {
        members.insert(members.end(), {"after", "before", "from", "to", "limit"});
    }
    return members;
}

// When text is shorter than prefix, compare takes the whole text, whose length differs from
// prefix, so it never matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A missing header and an empty one both give "", and callers treat them alike.
std::string Header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value == nullptr ? "" : value;
}

// One request: its target as it came (path and query string, not decoded), and whether it has
// been answered (a body that follows the request is then only read past).
struct RequestState {
    std::string target;
    bool answered = false;
};

// Used as the URI log callback, the first one libmicrohttpd makes for a request. Its return value
// becomes the *context that Handle and End receive. uri is the raw target with its query string,
// not yet decoded.
void* Begin(void*, const char* uri, MHD_Connection*) {
    return new RequestState{uri};
}

// Runs when a request ends, answered or not, so each RequestState from Begin is freed exactly
// here.
void End(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*context);
    *context = nullptr;
}

// MUST_COPY makes libmicrohttpd keep its own copy of the body, so the Reply may go away once this
// returns. Headers go in this order: the content type, three fixed policy headers, then the
// reply's own.
MHD_Result Queue(MHD_Connection* connection, const Reply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    if (!reply.contentType.empty()) {
        MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    }
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    for (const auto& [name, value] : reply.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // The queued connection holds its own reference, so dropping this one frees the response only
    // after it has been sent.
    MHD_destroy_response(response);
    return queued;
}

// An open event stream and what it has still to write of the text it took.
struct EventStream {
    std::unique_ptr<EventHub::Stream> stream;
    std::string pending;
};

// The content reader for an event stream; the position argument is not needed, because text is
// only ever taken in order. Text longer than room is kept in pending. Example: with 6000 bytes
// pending and room 4096, this call writes 4096 and the next writes the remaining 1904.
ssize_t ReadEvents(void* self, uint64_t, char* buffer, size_t room) {
    auto& events = *static_cast<EventStream*>(self);
    if (events.pending.empty()) {
        const std::optional<std::string> text = events.stream->Take();
        if (!text) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        // Nothing: the connection has been set aside until there is.
        events.pending = *text;
    }
    // A Take that returns no text ends the stream.
    const size_t size = events.pending.copy(buffer, room);
    events.pending.erase(0, size);
    return static_cast<ssize_t>(size);
}

// libmicrohttpd calls this when the response is destroyed. Deleting the EventStream also deletes
// the hub Stream that its unique_ptr owns.
void CloseEvents(void* self) {
    delete static_cast<EventStream*>(self);
}

}  // namespace

// page_ and hub_ are references, so the PageFiles and EventHub must outlive the server.
WebServer::WebServer(const WebSettings& settings, const PageFiles& page, AccessToken token,
                     EventHub& hub)
    : listen_(settings.listen),
      page_(page),
      token_(std::move(token)),
      hub_(hub),
      api_(settings.database, settings.statusFile) {}

// A server that was never stopped still waits for its streams here. Stop returns at once if it has
// already run.
WebServer::~WebServer() {
    Stop();
}

int WebServer::Start() {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // Hosts are numeric addresses (see ParseListen), so only an IPv6 address contains ':'.
    const bool isV6 = listen_.host.find(':') != std::string::npos;
    const auto port = static_cast<std::uint16_t>(listen_.port);
    const sockaddr* address = nullptr;
    if (isV6) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        inet_pton(AF_INET6, listen_.host.c_str(), &v6.sin6_addr);
        address = reinterpret_cast<const sockaddr*>(&v6);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        inet_pton(AF_INET, listen_.host.c_str(), &v4.sin_addr);
        address = reinterpret_cast<const sockaddr*>(&v4);
    }
    // Suspend and resume must be allowed, because event streams suspend their connections while
    // they wait for text.
    const unsigned flags =
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | (isV6 ? MHD_USE_IPv6 : 0);
    // MHD_OPTION_SOCK_ADDR binds to the configured address rather than to every address on the
    // port. The other options apply the class's limits on threads, connections, idle time and
    // memory.
    daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, &WebServer::Handle, this,  //
                               MHD_OPTION_SOCK_ADDR, address,                            //
                               MHD_OPTION_THREAD_POOL_SIZE, kThreads,                    //
                               MHD_OPTION_CONNECTION_LIMIT, kConnections,                //
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
                               MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,            //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,  //
                               MHD_OPTION_URI_LOG_CALLBACK, &Begin, nullptr,           //
                               MHD_OPTION_NOTIFY_COMPLETED, &End, nullptr,             //
                               MHD_OPTION_STRICT_FOR_CLIENT, 1,                        //
                               MHD_OPTION_END);
    if (daemon_ == nullptr) {
        throw std::runtime_error("cannot listen on " + listen_.host + " port " +
                                 std::to_string(listen_.port) +
                                 " (in use, or not an address of this machine)");
    }
    // Asking the daemon gives the port actually bound. This differs from listen_.port only when
    // that is 0 and the system picks a free port.
    return MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void WebServer::Stop() {
    if (daemon_ == nullptr) {
        return;
    }
    // The daemon must not stop with a connection set aside: every stream ends first.
    const auto deadline = std::chrono::steady_clock::now() + kStreamsEnd;
    // Polls every 10 ms until no stream is open or kStreamsEnd (10 s at kIdleSeconds 5) has
    // passed. After that the daemon is stopped either way.
    while (hub_.OpenStreams() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

// libmicrohttpd may call this several times for one request, for example again for each part of a
// body. Only the first call answers, and answered marks it. request is null only if Begin's state
// is missing, and then the request is simply read past.
MHD_Result WebServer::Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, size_t* uploadSize,
                             void** context) {
    auto& server = *static_cast<WebServer*>(self);
    auto* request = static_cast<RequestState*>(*context);
    if (request == nullptr || request->answered) {
        // No route takes a body: it is read past, the refusal already on its way.
        *uploadSize = 0;
        return MHD_YES;
    }
    request->answered = true;
    try {
        // url is the path without its query string; target keeps the raw query for QueryOf.
        return server.Serve(connection, method, url, request->target);
    } catch (const std::exception&) {
        Reply reply;
        Refuse(reply, 500, "the server failed to answer this request");
        return Queue(connection, reply);
    }
}

// The headers are looked at first: Authorization or Cookie through FromHeaders. The "token" query
// member is used only when they give nothing. An empty result is refused.
bool WebServer::Allowed(MHD_Connection* connection, const Query& query) const {
    if (!token_.Required()) {
        return true;
    }
    std::string given =
        AccessToken::FromHeaders(Header(connection, "Authorization"), Header(connection, "Cookie"));
    if (given.empty() && query.count("token") != 0) {
        given = query.at("token");
    }
    return !given.empty() && token_.Matches(given);
}

MHD_Result WebServer::Serve(MHD_Connection* connection, const std::string& method,
                            const std::string& path, const std::string& target) {
    Reply reply;
    // Each check below answers and returns, so a request meets at most one refusal, and its method
    // is judged before anything else.
    if (method != "GET" && method != "HEAD") {
        reply.Header("Allow", "GET, HEAD");
        Refuse(reply, 405, "only GET and HEAD are served: station-web changes nothing");
        return Queue(connection, reply);
    }
    const std::string length = Header(connection, "Content-Length");
    // Only an absent Content-Length or the exact text "0" passes, so "Content-Length: 00" is
    // refused too. Any Transfer-Encoding header is refused as well.
    if ((!length.empty() && length != "0") || !Header(connection, "Transfer-Encoding").empty()) {
        Refuse(reply, 413, "no request here takes a body");
        return Queue(connection, reply);
    }
    const std::string queryText = QueryOf(target);
    // Lengths are checked before parsing, so ParseQuery never sees more than 512 characters.
    if (path.size() > kMaxPathLength || queryText.size() > kMaxQueryLength) {
        Refuse(reply, 414, "the path or the query string is too long");
        return Queue(connection, reply);
    }
    std::string error;
    // The accepted members depend on the path. "/api/results?limit=5" passes, but
    // "/api/latest?limit=5" and "/index.html?x=1" get 400.
    const std::optional<Query> query = ParseQuery(queryText, Members(path), error);
    if (!query) {
        Refuse(reply, 400, error);
        return Queue(connection, reply);
    }
    // Page files need no token; only /api/ paths are checked. "/?token=" is handled inside
    // ServePage.
    if (!StartsWith(path, "/api/")) {
        ServePage(path, *query, reply);
        return Queue(connection, reply);
    }
    if (!Allowed(connection, *query)) {
        reply.Header("Cache-Control", "no-store");
        reply.Header("WWW-Authenticate", "Bearer");
        Refuse(reply, 401, "this station asks for its access token (README: station-web)");
        return Queue(connection, reply);
    }
    // Only a GET opens a stream. A HEAD for /api/events goes to ServeApi and is answered with
    // headers only.
    if (path == "/api/events" && method == "GET") {
        return OpenEvents(connection);
    }
    ServeApi(connection, path, *query, reply);
    return Queue(connection, reply);
}

void WebServer::ServeApi(MHD_Connection* connection, const std::string& path, const Query& query,
                         Reply& reply) {
    const std::string results = "/api/results/";
    const std::string picture = "/picture";
    // The ID must be at least one character long: "/api/results//picture" (21 characters) is not
    // more than 13 + 8, while "/api/results/7/picture" (22) is.
    const bool isPicture = StartsWith(path, results) &&
                           path.size() > results.size() + picture.size() &&
                           path.compare(path.size() - picture.size(), picture.size(), picture) == 0;
    // A picture is named by its digest (ETag): the browser keeps it and asks whether it changed.
    reply.Header("Cache-Control", isPicture ? "no-cache" : "no-store");
    if (path == "/api/results") {
        api_.Results(query, reply);
    } else if (path == "/api/latest") {
        api_.Latest(reply);
    } else if (path == "/api/status") {
        api_.Status(reply);
    } else if (path == "/api/events") {
        // HEAD: what a GET would answer, without opening a stream.
        reply.contentType = "text/event-stream";
    } else if (isPicture) {
        // For "/api/results/7/picture" this takes 22 - 13 - 8 = 1 character from position 13,
        // giving "7".
        api_.Picture(path.substr(results.size(), path.size() - results.size() - picture.size()),
                     Header(connection, "If-None-Match"), reply);
    } else if (StartsWith(path, results) && path.find('/', results.size()) == std::string::npos) {
        api_.Record(path.substr(results.size()), reply);
    } else {
        // Shown quotes at most 40 characters of the client's path.
        Refuse(reply, 404, "no such route: " + Shown(path) + " (README: the JSON API)");
    }
}

void WebServer::ServePage(const std::string& path, const Query& query, Reply& reply) {
    // "/?token=TOKEN" once: the token goes into a cookie that the page's requests carry, and the
    // address bar loses it.
    if (path == "/" && query.count("token") != 0) {
        // A token given when none is required, or one that does not match, is answered 401.
        if (!token_.Required() || !token_.Matches(query.at("token"))) {
            reply.status = 401;
            reply.contentType = "text/plain; charset=utf-8";
            reply.body = "This is not the station's access token.\n";
            return;
        }
        // The 303 back to "/" drops the query from the address bar. The cookie lasts 31536000
        // seconds (365 days), HttpOnly hides it from the page's scripts, and SameSite=Strict keeps
        // other sites' requests from carrying it.
        reply.status = 303;
        reply.Header("Location", "/");
        reply.Header("Set-Cookie", std::string(kTokenCookie) + "=" + query.at("token") +
                                       "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
        return;
    }
    const PageFile* file = page_.Find(path);
    if (file == nullptr) {
        reply.status = 404;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "Not found.\n";
        return;
    }
    // no-cache lets the browser keep a file but ask again each time whether it changed. The policy
    // header goes only on page files.
    reply.Header("Cache-Control", "no-cache");
    reply.Header("Content-Security-Policy", kContentSecurityPolicy);
    reply.contentType = file->contentType;
    reply.body = file->content;
}

MHD_Result WebServer::OpenEvents(MHD_Connection* connection) {
    auto events = std::make_unique<EventStream>();
    // The hub is given two callbacks that set this connection aside and bring it back; the
    // connection pointer is captured by value. A null stream means the hub is full.
    events->stream = hub_.Open([connection] { MHD_suspend_connection(connection); },
                               [connection] { MHD_resume_connection(connection); });
    if (!events->stream) {
        Reply reply;
        reply.Header("Cache-Control", "no-store");
        reply.Header("Retry-After", "10");
        Refuse(reply, 429,
               "too many event streams are open (at most " + std::to_string(EventHub::kMaxStreams) +
                   "); try again later");
        return Queue(connection, reply);
    }
    // The response owns the stream from here; CloseEvents ends it.
    EventStream* owned = events.release();
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &ReadEvents, owned, &CloseEvents);
    if (response == nullptr) {
        CloseEvents(owned);
        return MHD_NO;
    }
    // This response is built here rather than through Queue, so its headers are added directly.
    // X-Accel-Buffering asks a proxy in front not to hold back events.
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Accel-Buffering", "no");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace stationweb
