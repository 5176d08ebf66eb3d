// A real headless Chromium driven through chromedriver's WebDriver protocol (W3C, JSON over
// HTTP on the loopback), for the page tests.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "TestSupport.h"

namespace webtest {

// Why a browser cannot be driven on this machine; nothing when it can.
std::optional<std::string> BrowserMissing();

class Browser {
  public:
    // Starts chromedriver and a headless Chromium with a fresh profile, `width` x `height`.
    Browser(int width, int height);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void Open(const std::string& url);
    // Runs `script` (a function body; its arguments in `arguments`) in the page and returns
    // what it returns.
    nlohmann::json Run(const std::string& script,
                       const nlohmann::json& arguments = nlohmann::json::array());
    // Polls `script` until it returns true.
    bool WaitUntil(const std::string& script,
                   std::chrono::milliseconds timeout = testsupport::kPatience);
    void Click(const std::string& selector);
    void Resize(int width, int height);
    // Saves what the window shows as a PNG file.
    void Screenshot(const std::string& path);

  private:
    nlohmann::json Call(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nullptr);

    testsupport::TempDir profile_;
    int port_ = 0;
    std::unique_ptr<testsupport::ChildProcess> driver_;
    std::string session_;
};

}  // namespace webtest
