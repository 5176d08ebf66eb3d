// scales-sim: scales on a pseudo-terminal for people and tests. Usage and commands:
// tools/README.md.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ScalesSimulator.h"

namespace {

using scalessim::Fault;
using scalessim::Reading;
using scalessim::ScalesSimulator;

// Runs a scales simulator on a pseudo-terminal and changes its reading through text commands on
// standard input. main reads the options into the initial Reading and the link path, blocks the
// stop signals into a signalfd, and builds the ScalesSimulator in an inner scope. It links the
// simulator when a path is set and then hands control to CommandLoop. CommandLoop waits on the
// signal descriptor and standard input, cuts the input into lines and passes each line to Command.
// Command splits the line into words, has Apply change the simulator, and prints the resulting
// status.
constexpr char kScalesPath[] = "/dev/ttySCALES0";
constexpr char kCommands[] =
    "commands on standard input: weight KG, settled 0|1, code N, fault MODE [COUNT], unplug,\n"
    "status, quit; MODE is none, silent, late, partial, garbage or random\n";

void Say(const std::string& line) {
    std::cout << "scales-sim: " << line << std::endl;
}

// Accepts only text that strtod uses up completely: "2.5" gives 2.5, "2.5kg" stops at 'k' and
// gives nothing, and a value out of range sets errno and gives nothing. Empty text is turned away
// first, because strtod would take nothing and leave end at the terminator.
std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod sets errno only on failure, so an earlier error must not be left in it.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// A value counts as whole when it equals its int cast: "1.0" passes as 1, while "1.5" truncates to
// 1, differs and fails. Both bounds are inclusive, so with 0 and 255 the text "256" fails.
std::optional<int> ParseCount(const std::string& text, int lowest, int highest) {
    const auto value = ParseNumber(text);
    if (!value || *value != static_cast<int>(*value) || *value < lowest || *value > highest) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// Example: "weight 2.5 kg, settled, code 0, fault late for 3, 12 requests, 0 stale bytes". The
// count follows the fault name only when a fault is set.
std::string Describe(const scalessim::Status& status) {
    std::ostringstream text;
    if (status.unplugged) {
        text << "unplugged, ";
    }
    text << "weight " << status.reading.weightKg << " kg, "
         << (status.reading.settled ? "settled" : "not settled") << ", code " << status.reading.code
         << ", fault " << scalessim::FaultName(status.fault);
    if (status.fault != Fault::kNone) {
        text << " for " << status.faultCount;
    }
    text << ", " << status.requests << " requests, " << status.staleBytes << " stale bytes";
    return text.str();
}

// Carries out one command given as words; false when it is not understood.
bool Apply(ScalesSimulator& simulator, const std::vector<std::string>& words) {
    // words is never empty here, because Command returns before calling Apply on a blank line.
    const std::string& command = words[0];
    // An empty argument is only read by branches that have already checked for two or three words.
    const std::string argument = words.size() > 1 ? words[1] : "";
    if (command == "weight" && words.size() == 2) {
        const auto kg = ParseNumber(argument);
        if (kg) {
            simulator.SetWeight(*kg);
        }
        return kg.has_value();
    }
    if (command == "settled" && words.size() == 2) {
        const auto settled = ParseCount(argument, 0, 1);
        if (settled) {
            simulator.SetSettled(*settled == 1);
        }
        return settled.has_value();
    }
    if (command == "code" && words.size() == 2) {
        const auto code = ParseCount(argument, 0, 255);
        if (code) {
            simulator.SetCode(*code);
        }
        return code.has_value();
    }
    if (command == "fault" && (words.size() == 2 || words.size() == 3)) {
        const auto fault = scalessim::FaultFromName(argument);
        // COUNT is optional and defaults to 1. Any given COUNT must lie between 1 and 1000000000,
        // so "fault late 0" is not understood.
        const auto count = words.size() == 3 ? ParseCount(words[2], 1, 1000000000) : 1;
        // The simulator changes only when both the mode and the count parse; otherwise nothing is
        // set.
        if (fault && count) {
            simulator.SetFault(*fault, *count);
        }
        return fault && count;
    }
    if (command == "unplug" && words.size() == 1) {
        simulator.Unplug();
        return true;
    }
    // "status" changes nothing but returns true, so Command prints the status. A known word with
    // the wrong number of words, such as a bare "weight", gives false.
    return command == "status" && words.size() == 1;
}

// Handles one command line; false when the simulator should end.
bool Command(ScalesSimulator& simulator, const std::string& line) {
    // Splitting on whitespace makes "  weight   2 " the same as "weight 2". "quit" ends the loop
    // only when it stands alone; "quit now" goes to Apply and is not understood.
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return true;
    }
    if (words.size() == 1 && words[0] == "quit") {
        return false;
    }
    if (Apply(simulator, words)) {
        Say(Describe(simulator.GetStatus()));
    } else {
        // The raw line is echoed and the command summary follows, so a user sees what was typed
        // and what is accepted.
        Say("cannot understand '" + line + "'");
        std::cout << kCommands << std::flush;
    }
    return true;
}

// Serves commands until "quit" or a stop signal. At the end of the input it goes on answering
// requests until a signal ends it, so that it can run detached from a terminal.
void CommandLoop(ScalesSimulator& simulator, int signals) {
    bool inputOpen = true;
    std::string pending;
    while (true) {
        // poll ignores an entry whose descriptor is negative, so after the end of input only the
        // signal descriptor is waited on. A timeout of -1 waits without limit.
        pollfd fds[2] = {{signals, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted poll is retried. Any other poll error ends the loop, after which main
        // destroys the simulator.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Any event on the signal descriptor ends the loop; the signal is never read, because the
        // program ends anyway.
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of input, and a read error other than EINTR is treated the same way. A
        // partial line still left in pending is never carried out.
        if (n <= 0) {
            inputOpen = false;
            continue;
        }
        // A line can arrive split across reads. For example, reads of "weig" and then "ht 2\nsta"
        // carry out "weight 2" and keep "sta" until its newline arrives.
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!Command(simulator, line)) {
                return;
            }
        }
    }
}

// The initial reading and the link path given on the command line; nothing when the program
// goes on, otherwise the status it ends with.
std::optional<int> ParseOptions(int argc, char* argv[], Reading& initial, std::string& linkPath) {
    // Returns the status from stationcli::Parse when that call gives one; otherwise it fills
    // initial and linkPath and returns nothing.
    CLI::App app(
        std::string("Scales on a pseudo-terminal: answers every request byte 0x4A with the "
                    "five-byte reply for the reading it holds.\n") +
            kCommands,
        "scales-sim");
    stationcli::Standardise(app);
    // A CLI11 validator passes with an empty string and fails with a message. A text that does not
    // parse, or parses to a value that is not finite, is refused.
    const CLI::Validator finite(
        [](std::string& text) -> std::string {
            const auto value = ParseNumber(text);
            return value && std::isfinite(*value) ? "" : "not a number: " + text;
        },
        "KG");
    app.add_option("--weight", initial.weightKg, "the weight in kilograms, negative allowed")
        ->check(finite)
        ->capture_default_str();
    app.add_option("--settled", initial.settled, "1 when the reading is settled, 0 when not")
        ->check(CLI::Range(0, 1))
        ->capture_default_str();
    app.add_option("--code", initial.code,
                   "the discreteness code: 0 grams, 1 tenths of grams, 4 tens of grams, 5 and 6 "
                   "hundreds of grams, any other whole kilograms")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    std::string link;
    bool noLink = false;
    // expected(0, 1) lets --link stand without a value. Then link stays empty, and kScalesPath is
    // used.
    auto* linkFlag = app.add_option("--link", link,
                                    std::string("makes PATH (without one ") + kScalesPath +
                                        ") a link to the pseudo-terminal; made by default when "
                                        "run as root")
                         ->expected(0, 1)
                         ->type_name("[=PATH]");
    // Giving --link and --no-link together is a parse error.
    app.add_flag("--no-link", noLink, "makes no link")->excludes(linkFlag);
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return status;
    }
    // linkPath arrives as main set it: kScalesPath as root, empty otherwise. For example, a
    // non-root run with a bare --link gets kScalesPath, and root with --link=/tmp/s gets /tmp/s.
    if (noLink) {
        linkPath.clear();
    } else if (linkFlag->count() > 0) {
        linkPath = link.empty() ? kScalesPath : link;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) try {
    Reading initial;
    std::string linkPath = geteuid() == 0 ? kScalesPath : "";
    if (const auto status = ParseOptions(argc, argv, initial, linkPath)) {
        return *status;
    }

    // Stop signals are taken through a descriptor, in this thread only, so that the link is
    // removed on every way out; a reader of standard output that goes away is no reason to
    // leave it behind either.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // Blocking these signals keeps their default action from ending the process; they wait on the
    // signalfd instead, where CommandLoop sees them and returns normally.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // SFD_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "scales-sim: signalfd failed" << std::endl;
        return 1;
    }

    {
        // Gone, with its link, before the last line says so.
        ScalesSimulator simulator(initial);
        Say("pseudo-terminal " + simulator.SlavePath());
        if (!linkPath.empty()) {
            simulator.Link(linkPath);
            Say(linkPath + " links to " + simulator.SlavePath());
        }
        Say(Describe(simulator.GetStatus()));
        // Returns on quit, on a stop signal or on a poll error; the inner scope then destroys the
        // simulator.
        CommandLoop(simulator, signals);
    }
    Say("stopped");
    return 0;
} catch (const std::exception& error) {
    std::cerr << "scales-sim: " << error.what() << std::endl;
    return 1;
}
