// A serial port opened for real on a pseudo-terminal at the scales' path: settings, lock,
// reading and writing, and devices that are no serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ScalesSimulator.h"
#include "ScalesTestSupport.h"
#include "TestSupport.h"
#include "rs232.h"

namespace {

using scalessim::ScalesSimulator;
using scalestest::DescriptorsOn;
using scalestest::kScalesPath;
using scalestest::kScalesPort;
using scalestest::PtyAtScalesPath;
using scalestest::QueuedInput;
using scalestest::SameSettings;
using scalestest::StderrCapture;
using testsupport::StdoutCapture;
using testsupport::WaitFor;

// SetUp skips the test when the scales path cannot be used; otherwise it makes a pseudo-terminal
// reachable at that path, so that kScalesPort opens it.
class Rs232Port : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = scalestest::ScalesPathUnusable()) {
            GTEST_SKIP() << *reason;
        }
        pty = std::make_unique<PtyAtScalesPath>();
    }

    // What the master side has received from the port, once `count` bytes are there.
    std::string FromPort(size_t count) {
        // Reads the master side repeatedly inside WaitFor, appending each chunk; WaitFor's result
        // is ignored, so after a timeout the shorter text is returned and the comparison in the
        // test shows what did arrive.
        std::string received;
        WaitFor([&] {
            char buffer[64];
            const ssize_t n = read(pty->master(), buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
            }
            return received.size() >= count;
        });
        return received;
    }

    // Left null when SetUp skips; tests that reset it give up the pseudo-terminal so that the
    // scales path is free for their own device.
    std::unique_ptr<PtyAtScalesPath> pty;
};

TEST_F(Rs232Port, OpenConfiguresRawAndCloseRestoresWhatItFound) {
    // A terminal as a login shell would leave it: cooked, echoing, 9600 baud.
    struct termios found = pty->Settings();
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_oflag |= OPOST;
    found.c_cc[VMIN] = 1;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    ASSERT_EQ(tcsetattr(pty->slave(), TCSANOW, &found), 0);
    // Read back so that the comparison after close uses what the terminal actually stored.
    found = pty->Settings();

    // The parity letter is accepted in either case.
    for (const char* mode : {"8N1", "8n1"}) {
        StdoutCapture out;
        StderrCapture err;
        ASSERT_EQ(RS232_OpenComport(kScalesPort, 4800, mode, 0), 0) << err.Text();
        const struct termios raw = pty->Settings();
        // The mask checks only these bits: 8 data bits, no parity, one stop bit, no hardware flow
        // control, modem status ignored and the receiver on.
        EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD | CRTSCTS),
                  static_cast<tcflag_t>(CS8 | CLOCAL | CREAD))
            << mode;
        EXPECT_EQ(raw.c_iflag, static_cast<tcflag_t>(IGNPAR)) << mode;
        EXPECT_EQ(raw.c_oflag, 0u) << mode;
        EXPECT_EQ(raw.c_lflag, 0u) << mode;
        // VMIN and VTIME both 0 make a read return at once with whatever is queued, which is why
        // polling never waits.
        EXPECT_EQ(raw.c_cc[VMIN], 0) << mode;
        EXPECT_EQ(raw.c_cc[VTIME], 0) << mode;
        EXPECT_EQ(cfgetispeed(&raw), static_cast<speed_t>(B4800)) << mode;
        EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B4800)) << mode;
        // Two descriptors on the slave: the one the port opened and the one the pseudo-terminal
        // keeps.
        EXPECT_EQ(DescriptorsOn(pty->slavePath()).size(), 2u) << "the port's and this test's";
        EXPECT_FALSE(scalestest::LockIsFree(kScalesPath));

        RS232_CloseComport(kScalesPort);
        // Close puts back the cooked 9600-baud settings found before the open, and releases both
        // the descriptor and the lock.
        EXPECT_TRUE(SameSettings(pty->Settings(), found)) << mode;
        EXPECT_EQ(DescriptorsOn(pty->slavePath()).size(), 1u) << "the port is closed";
        EXPECT_TRUE(scalestest::LockIsFree(kScalesPath));
        // A pseudo-terminal has no modem-control lines: one line says so, nothing fails.
        EXPECT_EQ(out.Text(), std::string("no modem-control lines on ") + kScalesPath +
                                  ", DTR and RTS left alone\n");
        EXPECT_EQ(err.Text(), "");
    }
}

TEST_F(Rs232Port, DeviceLockedByAnotherProcessIsNotOpened) {
    const struct termios found = pty->Settings();
    // The child takes the exclusive lock, prints "locked" once it holds it, and keeps it while cat
    // waits on its input.
    testsupport::ChildProcess holder(
        "/usr/bin/flock", {"--exclusive", kScalesPath, "/bin/sh", "-c", "echo locked; exec cat"},
        "", {}, true);
    ASSERT_TRUE(holder.WaitForOutput("locked\n")) << holder.Errors();
    {
        StdoutCapture out;
        StderrCapture err;
        // The lock is not waited for: the open fails at once with EAGAIN's text.
        EXPECT_EQ(RS232_OpenComport(kScalesPort, 4800, "8N1", 0), 1);
        EXPECT_EQ(err.Text(),
                  "Another process has locked the comport.: Resource temporarily unavailable\n");
        EXPECT_EQ(out.Text(), "");
    }
    // After the refused lock the device is closed again and its settings are unchanged.
    EXPECT_EQ(DescriptorsOn(pty->slavePath()).size(), 1u) << "the device is left closed";
    EXPECT_TRUE(SameSettings(pty->Settings(), found));

    // Closing cat's input ends the child and frees the lock, so the next open succeeds.
    holder.CloseInput();
    ASSERT_EQ(holder.WaitExit(), 0);
    StdoutCapture out;
    ASSERT_EQ(RS232_OpenComport(kScalesPort, 4800, "8N1", 0), 0);
    RS232_CloseComport(kScalesPort);
}

TEST_F(Rs232Port, PollReadsWhatIsWaitingAndNeverWaits) {
    StdoutCapture out;
    ASSERT_EQ(RS232_OpenComport(kScalesPort, 4800, "8N1", 0), 0);
    unsigned char buffer[8] = {};
    // An empty queue gives 0, not -1.
    EXPECT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 0) << "nothing is waiting";

    ASSERT_EQ(write(pty->master(), "ABCDEFG", 7), 7);
    // Waits until the bytes reach the slave, so the polls below do not race the transfer.
    ASSERT_TRUE(WaitFor([&] { return QueuedInput(pty->slave()) == 7; }));
    // Each poll returns at most the requested 5 bytes; the other 2 remain for the next poll.
    ASSERT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "ABCDE");
    ASSERT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "FG");
    EXPECT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 0);

    ASSERT_EQ(write(pty->master(), "stale", 5), 5);
    ASSERT_TRUE(WaitFor([&] { return QueuedInput(pty->slave()) == 5; }));
    RS232_flushRX(kScalesPort);
    EXPECT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 0) << "queued input is discarded";

    // SendByte returns 0 on success.
    EXPECT_EQ(RS232_SendByte(kScalesPort, 0x4A), 0);
    EXPECT_EQ(FromPort(1), "J");
    // cputs sends the characters without the terminating NUL, so "abc" then "xy" arrive as 5
    // bytes.
    RS232_cputs(kScalesPort, "abc");
    unsigned char bytes[] = {'x', 'y'};
    EXPECT_EQ(RS232_SendBuf(kScalesPort, bytes, 2), 2);
    EXPECT_EQ(FromPort(5), "abcxy");
    RS232_CloseComport(kScalesPort);
}

// A device that takes no terminal settings fails the open, and is left closed.
TEST_F(Rs232Port, DeviceThatIsNoTerminalIsNotOpened) {
    pty.reset();
    // The pseudo-terminal was dropped so that this link can take the scales path.
    ASSERT_EQ(symlink("/dev/null", kScalesPath), 0);
    struct Unlink {
        // Removes the link when the test ends, pass or fail.
        ~Unlink() { unlink(kScalesPath); }
    } unlinkAtEnd;
    const size_t before = DescriptorsOn("/dev/null").size();
    StdoutCapture out;
    StderrCapture err;
    EXPECT_EQ(RS232_OpenComport(kScalesPort, 4800, "8N1", 0), 1);
    // /dev/null opens, but reading its terminal settings fails with ENOTTY; the unchanged
    // descriptor count shows that the failed open closed it again.
    EXPECT_EQ(err.Text(), "unable to read portsettings : Inappropriate ioctl for device\n");
    EXPECT_EQ(DescriptorsOn("/dev/null").size(), before);
}

// Scales that go away show as a hung-up line, scales plugged in elsewhere as a path that leads
// to another device; a path that leads nowhere leaves the open device in use.
TEST_F(Rs232Port, CheckTellsAPortThatHungUpOrWasReplaced) {
    pty.reset();
    StdoutCapture out;
    StderrCapture err;
    ScalesSimulator first;
    first.Link(kScalesPath);
    // Opened quietly, so nothing is printed, as checked at the end.
    ASSERT_EQ(RS232_OpenComportQuietly(kScalesPort, 4800, "8N1", 0), 0);
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_USABLE);
    ASSERT_EQ(unlink(kScalesPath), 0);
    // A removed path is not taken as a replaced device; the open port stays usable.
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_USABLE) << "the path leads nowhere";

    ScalesSimulator second;
    second.Link(kScalesPath);
    // The path now leads to a different device, so the check reports a replacement; the port stays
    // open until it is closed.
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_REPLACED);
    RS232_CloseComport(kScalesPort);
    EXPECT_EQ(DescriptorsOn(first.SlavePath()).size(), 1u) << "only the simulator's own";
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_NOT_OPEN);

    ASSERT_EQ(RS232_OpenComportQuietly(kScalesPort, 4800, "8N1", 0), 0);
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_USABLE);
    second.Unplug();
    // Unplugging makes the line hang up: sending fails with 1, while a poll returns 0, as if
    // nothing were waiting.
    EXPECT_EQ(RS232_CheckComport(kScalesPort), RS232_PORT_HUNG_UP);
    unsigned char buffer[5];
    EXPECT_EQ(RS232_SendByte(kScalesPort, 0x4A), 1);
    EXPECT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 0) << "a hung-up line reads as empty";
    RS232_CloseComport(kScalesPort);
    // Close releases the descriptor even on a hung-up line.
    EXPECT_TRUE(DescriptorsOn(second.SlavePath()).empty()) << "the gone device is let go";
    EXPECT_EQ(out.Text() + err.Text(), "") << "quietly opened, and a hung-up line is closed "
                                              "without trying its lines or settings";
}

}  // namespace
