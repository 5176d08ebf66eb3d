/*
 * Drives a headless Chromium for the web tests through chromedriver's WebDriver HTTP protocol. The
 * Browser constructor starts chromedriver on a loopback port, polls its status until it reports
 * ready, then opens a session carrying Chromium's options. Every later action goes through Call,
 * which sends one HTTP request and returns the reply's "value" member or throws. The session id
 * set in the constructor prefixes each session path, and the destructor deletes the session only
 * when one was opened. The tests call BrowserMissing first and skip when either program is absent.
 */
#include "WebDriver.h"

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "WebFixtures.h"

namespace webtest {

namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kDriver = "/usr/bin/chromedriver";
// The key under which WebDriver names an element.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// A port free now on the loopback, for chromedriver, which cannot choose its own.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel to pick an unused one on bind, and getsockname then reads
    // back which port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

std::optional<std::string> BrowserMissing() {
    for (const char* program : {kChromium, kDriver}) {
        // Chromium is checked before the driver, so when both are absent the message names
        // Chromium.
        if (::access(program, X_OK) != 0) {
            return std::string(program) +
                   " is not installed (scripts/setup.sh installs chromium and chromium-driver)";
        }
    }
    return std::nullopt;
}

Browser::Browser(int width, int height) : port_(FreePort()) {
    driver_ = std::make_unique<testsupport::ChildProcess>(
        kDriver, std::vector<std::string>{"--port=" + std::to_string(port_)});
    if (!testsupport::WaitFor([this] {
            const Reply status = Get(port_, "/status");
            // A 200 reply alone is not enough; the driver must also report value.ready as true
            // before a session is requested.
            return status.status == 200 && json::parse(status.body).at("value").at("ready") == true;
        })) {
        throw std::runtime_error("chromedriver did not start: " + driver_->Errors());
    }
    // Root may run Chromium only without its sandbox; nothing is fetched but the page under test.
    const json options = {
        {"binary", kChromium},
        {"args",
         {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-dev-shm-usage", "--user-data-dir=" + profile_.path(),
          "--window-size=" + std::to_string(width) + "," + std::to_string(height)}}};
    const json session =
        Call("POST", "/session",
             {{"capabilities",
               {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}});
    session_ = session.at("sessionId").get<std::string>();
}

Browser::~Browser() {
    if (!session_.empty()) {
        Call("DELETE", "/session/" + session_);
    }
}

json Browser::Call(const std::string& method, const std::string& path, const json& body) {
    // A null body becomes "{}" because WebDriver POSTs such as click still need a JSON body; GET
    // and DELETE send no body at all.
    const std::string text = body.is_null() ? "{}" : body.dump();
    const Reply reply =
        RawRequest(port_,
                   method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                       (method == "POST" ? "Content-Type: application/json\r\nContent-Length: " +
                                               std::to_string(text.size()) + "\r\n\r\n" + text
                                         : "\r\n"),
                   testsupport::kPatience);
    // Parsing without exceptions turns a non-JSON reply into a discarded value, which fails the
    // object check below and throws with the status and raw body.
    const json answer = json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !answer.is_object()) {
        throw std::runtime_error(method + " " + path + ": " + std::to_string(reply.status) + " " +
                                 reply.body);
    }
    return answer.at("value");
}

void Browser::Open(const std::string& url) {
    Call("POST", "/session/" + session_ + "/url", {{"url", url}});
}

json Browser::Run(const std::string& script, const json& arguments) {
    return Call("POST", "/session/" + session_ + "/execute/sync",
                {{"script", script}, {"args", arguments}});
}

bool Browser::WaitUntil(const std::string& script, std::chrono::milliseconds timeout) {
    // The script's result is compared with JSON true, so null, false or any other value keeps the
    // poll going until the timeout.
    return testsupport::WaitFor([&] { return Run(script) == true; }, timeout);
}

void Browser::Click(const std::string& selector) {
    const json element = Call("POST", "/session/" + session_ + "/element",
                              {{"using", "css selector"}, {"value", selector}});
    Call("POST",
         "/session/" + session_ + "/element/" + element.at(kElement).get<std::string>() + "/click");
}

void Browser::Resize(int width, int height) {
    Call("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

void Browser::Screenshot(const std::string& path) {
    const std::string encoded =
        Call("GET", "/session/" + session_ + "/screenshot").get<std::string>();
    // Decoded base64 is always shorter than its text, so a buffer of the encoded length is enough;
    // size receives the bytes actually decoded.
    std::vector<unsigned char> png(encoded.size());
    size_t size = 0;
    if (sodium_base642bin(png.data(), png.size(), encoded.data(), encoded.size(), nullptr, &size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("the screenshot is not base64");
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(size));
}

}  // namespace webtest
