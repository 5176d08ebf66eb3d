// A real mosquitto broker on 127.0.0.1 at a free port, with a configuration of its own, for the
// forwarder's tests and fleet-bench: started, stopped and started again on the same port, as a
// site's broker goes away and comes back.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"

namespace fleet {

struct BrokerOptions {
    // TLS: the broker's certificate and key, and the CA that signed them. Plain TCP without.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    // Users and passwords (mosquitto_passwd's format); anonymous clients without it.
    std::string passwordFile;
    // Access rules (mosquitto's acl_file); everything allowed without.
    std::string aclFile;
};

class MosquittoBroker {
  public:
    // The broker program, or nothing when mosquitto is not installed.
    static std::string Binary();

    // Writes its configuration into `dir` (which must exist) and picks a free port; not started.
    MosquittoBroker(const std::string& dir, const BrokerOptions& options = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it and waits until it accepts connections. Throws std::runtime_error if it does not.
    void Start();
    // Ends it with `signal` and waits until it has gone. SIGTERM lets it save its persistent
    // state (the queued messages of consumers with sessions); SIGKILL loses what it held.
    void Stop(int signal);
    bool Running() const { return process_ != nullptr; }

    int Port() const { return port_; }
    // "127.0.0.1:PORT", as the forwarder's settings give a broker.
    std::string Address() const;
    // What the broker logged, over all its runs.
    std::string Log() const;

  private:
    std::string dir_;
    std::string config_;
    int port_ = 0;
    std::unique_ptr<harness::ChildProcess> process_;
    std::string earlierLog_;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreePort();

}  // namespace fleet
