// Opening a serial port with arguments it must refuse, ports that were never opened, and the
// port table, seen from C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ScalesTestSupport.h"
#include "TestSupport.h"
#include "UniqueFd.h"
#include "rs232.h"

extern "C" {
// Declared with C linkage so that the tests below reach the port opener and the device-name lookup
// the way a C caller does.
int OpenFromC(int comport_number, int baudrate, const char* mode);
int PortNumberFromC(const char* devname);
}

namespace {

using scalestest::StderrCapture;
using testsupport::StdoutCapture;

// Each row names the only message expected; the two-fault rows fix the order of checks: port
// number, then baud rate, then the mode's length of three, then data bits, parity and stop bits.
// So {24, 4801, "8N"} reports the baud rate, and "9N13" reports the mode rather than its data
// bits.
TEST(Rs232Checks, ArgumentsAreCheckedInOrderWithTheFirstFailureReported) {
    const struct {
        int port;
        int baud;
        const char* mode;
        const char* message;
    } cases[] = {
        {-1, 4800, "8N1", "illegal comport number\n"},
        {39, 4800, "8N1", "illegal comport number\n"},
        {4800, 4800, "8N1", "illegal comport number\n"},
        {24, 4801, "8N1", "invalid baudrate\n"},
        {24, 0, "8N1", "invalid baudrate\n"},
        {24, 4800, "8N", "invalid mode \"8N\"\n"},
        {24, 4800, "8N1X", "invalid mode \"8N1X\"\n"},
        {24, 4800, "", "invalid mode \"\"\n"},
        {24, 4800, "9N1", "invalid number of data-bits '9'\n"},
        {24, 4800, "4N1", "invalid number of data-bits '4'\n"},
        {24, 4800, "8X1", "invalid parity 'X'\n"},
        {24, 4800, "8N3", "invalid number of stop bits '3'\n"},
        {24, 4800, "8N0", "invalid number of stop bits '0'\n"},
        // Two wrong arguments: the earlier check wins.
        {39, 4801, "8N1", "illegal comport number\n"},
        {-1, 4800, "9X3", "illegal comport number\n"},
        {24, 4801, "8N", "invalid baudrate\n"},
        {24, 4801, "9N1", "invalid baudrate\n"},
        {24, 4800, "9X3", "invalid number of data-bits '9'\n"},
        {24, 4800, "8X3", "invalid parity 'X'\n"},
        {24, 4800, "9N13", "invalid mode \"9N13\"\n"},
    };
    // The loud open prints its refusal on standard output and returns 1; an empty standard error
    // shows that no device was opened.
    for (const auto& c : cases) {
        StderrCapture err;
        StdoutCapture out;
        EXPECT_EQ(OpenFromC(c.port, c.baud, c.mode), 1) << c.port << " " << c.baud << " " << c.mode;
        EXPECT_EQ(out.Text(), c.message) << c.port << " " << c.baud << " " << c.mode;
        EXPECT_EQ(err.Text(), "") << "no device is touched before the arguments pass";
    }
    // The same rows through the quiet open must still fail with 1 but print nothing on either
    // stream.
    for (const auto& c : cases) {
        StderrCapture err;
        StdoutCapture out;
        EXPECT_EQ(RS232_OpenComportQuietly(c.port, c.baud, c.mode, 0), 1) << c.message;
        EXPECT_EQ(out.Text() + err.Text(), "") << "quietly: " << c.message;
    }
}

// Port 38 is the last in the table: it passes the checks and reaches the device, which is
// not there.
TEST(Rs232Checks, TheLastPortPassesTheChecksAndReportsAMissingDevice) {
    // If the device exists the open could succeed, and the expected failure would not come.
    if (testsupport::FileExists("/dev/cuaU3")) {
        GTEST_SKIP() << "/dev/cuaU3 exists here, so opening it would not fail";
    }
    StderrCapture err;
    StdoutCapture out;
    // Port 38 passes every argument check, so the failure comes from opening the device itself: it
    // goes to standard error with the system's reason, and nothing goes to standard output.
    EXPECT_EQ(OpenFromC(38, 4800, "8N1"), 1);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "unable to open comport : No such file or directory\n");

    StderrCapture quietErr;
    StdoutCapture quietOut;
    EXPECT_EQ(RS232_OpenComportQuietly(38, 4800, "8N1", 0), 1);
    EXPECT_EQ(quietOut.Text() + quietErr.Text(), "");
}

// Standard input stands in for whatever descriptor a port number could wrongly lead to: every
// call on a port that is not open must leave it alone, unread, unwritten and open.
TEST(Rs232Checks, PortsNotOpenAreNeverReadWrittenOrClosed) {
    int ends[2];
    // Non-blocking, so the read at the end returns -1 at once when nothing was written, instead of
    // hanging.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd far(ends[1]);
    UniqueFd savedInput(dup(STDIN_FILENO));
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    // Standard input now holds its own duplicate of this end, so the original is closed to keep
    // only that one.
    close(ends[0]);
    // Declared after savedInput, so it is destroyed first and the saved descriptor is still open
    // when dup2 puts standard input back, even after a failed ASSERT.
    struct RestoreInput {
        int saved;
        ~RestoreInput() { dup2(saved, STDIN_FILENO); }
    } restore{savedInput.get()};
    // Five queued bytes: any read or flush by the calls below would lower the count checked after
    // the loop.
    ASSERT_EQ(write(far.get(), "input", 5), 5);

    StderrCapture err;
    StdoutCapture out;
    // 0, 24 and 38 are valid port numbers that were never opened; -1 and 39 are outside the table.
    for (int port : {0, 24, 38, -1, 39}) {
        unsigned char buffer[8] = {};
        // Cleared so that EBADF can only have come from the poll.
        errno = 0;
        EXPECT_EQ(RS232_PollComport(port, buffer, 5), -1) << port;
        EXPECT_EQ(errno, EBADF) << port;
        // SendByte reports failure as 1, while SendBuf and PollComport report it as -1.
        EXPECT_EQ(RS232_SendByte(port, 0x4A), 1) << port;
        EXPECT_EQ(RS232_SendBuf(port, buffer, 2), -1) << port;
        RS232_cputs(port, "abc");
        EXPECT_EQ(RS232_CheckComport(port), RS232_PORT_NOT_OPEN) << port;
        // Each modem-status query reads 0 on a port that is not open, so the sum is 0.
        EXPECT_EQ(RS232_IsDCDEnabled(port) + RS232_IsRINGEnabled(port) + RS232_IsCTSEnabled(port) +
                      RS232_IsDSREnabled(port),
                  0)
            << port;
        RS232_enableDTR(port);
        RS232_disableDTR(port);
        RS232_enableRTS(port);
        RS232_disableRTS(port);
        RS232_flushRX(port);
        RS232_flushTX(port);
        RS232_flushRXTX(port);
        // Closing a port that is not open must not close descriptor 0, which the fcntl check below
        // confirms.
        RS232_CloseComport(port);
    }
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input is still open";
    // Still 5 queued bytes: nothing read them and no flush discarded them.
    EXPECT_EQ(scalestest::QueuedInput(STDIN_FILENO), 5) << "nothing was read or flushed";
    char written[8];
    EXPECT_EQ(read(far.get(), written, sizeof written), -1) << "nothing was written";
    EXPECT_EQ(out.Text() + err.Text(), "");
}

// Names are given without the /dev/ prefix; consecutive numbers run through each device family,
// e.g. ttyS0 to ttyS15 are 0 to 15, so ttyUSB0 is 16 and ttyUSB5 is 21. A name past the table, a
// full path, or an empty name gives -1.
TEST(Rs232Checks, PortNumbersFollowTheTable) {
    const struct {
        const char* devname;
        int port;
    } cases[] = {
        {"ttyS0", 0},    {"ttyS15", 15},     {"ttyUSB0", 16}, {"ttyUSB5", 21},    {"ttyAMA0", 22},
        {"ttyAMA1", 23}, {"ttySCALES0", 24}, {"ttyACM0", 25}, {"ttyACM1", 26},    {"rfcomm0", 27},
        {"rfcomm1", 28}, {"ircomm0", 29},    {"ircomm1", 30}, {"cuau0", 31},      {"cuau3", 34},
        {"cuaU0", 35},   {"cuaU3", 38},      {"ttyS16", -1},  {"/dev/ttyS0", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortNumberFromC(c.devname), c.port) << c.devname;
    }
}

}  // namespace
