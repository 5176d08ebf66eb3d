/*
 * Runs mosquitto as a child process, configured by a file written into the given folder, on a
 * loopback port chosen once at construction. The port and the persistence folder stay fixed. As a
 * result, Stop followed by Start brings the broker back where clients expect it, holding what it
 * saved on a graceful stop. The output of each ended run is kept, so Log spans all runs.
 */
#include "MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

#include "Wait.h"

namespace fleet {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
    // is then closed, so nothing holds the port after return.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::string MosquittoBroker::Binary() {
    // Takes the first executable of the two usual install paths, or returns an empty string.
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

MosquittoBroker::MosquittoBroker(const std::string& dir, const BrokerOptions& options)
    : dir_(dir), config_(dir + "/mosquitto.conf"), port_(FreePort()) {
    std::ofstream config(config_);
    // Run as root it would switch to the user "mosquitto", who cannot read the test's folder.
    if (const passwd* user = getpwuid(geteuid())) {
        config << "user " << user->pw_name << "\n";
    }
    config << "log_dest stderr\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "persistence true\n"
           << "persistence_location " << dir
           << "/\n"
           // A consumer's queue is never cut short, and many messages may be on their way to it.
           << "max_queued_messages 0\n"
           << "max_inflight_messages 0\n"
           << "per_listener_settings false\n"
           << "listener " << port_ << " 127.0.0.1\n";
    // TLS settings are written only when a CA file is given, and the certificate and key paths go
    // in with it as given.
    if (!options.caFile.empty()) {
        config << "cafile " << options.caFile << "\n"
               << "certfile " << options.certFile << "\n"
               << "keyfile " << options.keyFile << "\n";
    }
    // Anonymous clients are allowed only when no password file is given.
    if (options.passwordFile.empty()) {
        config << "allow_anonymous true\n";
    } else {
        config << "allow_anonymous false\n"
               << "password_file " << options.passwordFile << "\n";
    }
    if (!options.aclFile.empty()) {
        config << "acl_file " << options.aclFile << "\n";
    }
    if (!config.flush()) {
        throw std::runtime_error("cannot write " + config_);
    }
}

MosquittoBroker::~MosquittoBroker() {
    if (process_) {
        Stop(SIGTERM);
    }
}

void MosquittoBroker::Start() {
    if (process_) {
        return;
    }
    process_ =
        std::make_unique<harness::ChildProcess>(Binary(), std::vector<std::string>{"-c", config_});
    // Polls until the port accepts or the process has already exited. The exit is checked again
    // afterwards, because an exited broker also ends the wait.
    if (!harness::WaitFor(
            [&] { return Accepts(port_) || process_->WaitExit(std::chrono::milliseconds(0)); })) {
        throw std::runtime_error("mosquitto does not listen on port " + std::to_string(port_) +
                                 ": " + process_->Errors());
    }
    if (process_->WaitExit(std::chrono::milliseconds(0))) {
        const std::string errors = process_->Errors();
        // Dropping the process makes Running false again before the throw.
        process_.reset();
        throw std::runtime_error("mosquitto ended at once: " + errors);
    }
}

void MosquittoBroker::Stop(int signal) {
    if (!process_) {
        return;
    }
    process_->Signal(signal);
    process_->WaitExit();
    // The ended run's output is saved before the process object goes, so Log still shows it.
    earlierLog_ += process_->Errors();
    process_.reset();
}

std::string MosquittoBroker::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string MosquittoBroker::Log() const {
    return earlierLog_ + (process_ ? process_->Errors() : "");
}

}  // namespace fleet
