/* Serial terminals addressed by port number: raw non-blocking I/O, modem lines and an exclusive
 * lock on the device. Every function returns 0 on success unless it says otherwise. */
#ifndef STATION_RS232_H
#define STATION_RS232_H

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries in the port table; valid port numbers are 0 to RS232_PORTNR - 1. */
#define RS232_PORTNR 39

/* What RS232_CheckComport finds. */
#define RS232_PORT_USABLE 0
#define RS232_PORT_NOT_OPEN 1
/* The line has hung up or reports an error: the device has gone away. */
#define RS232_PORT_HUNG_UP 2
/* The port's device path now leads to another device than the one open. */
#define RS232_PORT_REPLACED 3

/* A port that is not open (or a number outside the table) is never read, written or closed:
 * those calls do nothing and report an error with errno EBADF, and close does nothing. */

/* Opens, locks and configures a port; 1 on failure, after printing the reason. */
int RS232_OpenComport(int comport_number, int baudrate, const char* mode, int flowctrl);
/* As RS232_OpenComport, but prints nothing at all: for retrying, every so often, a port whose
 * device may stay away for a long time. */
int RS232_OpenComportQuietly(int comport_number, int baudrate, const char* mode, int flowctrl);
/* One of the RS232_PORT_ values above. */
int RS232_CheckComport(int comport_number);
/* Bytes read (at most size), 0 if none were waiting, -1 on a read error. Never waits. */
int RS232_PollComport(int comport_number, unsigned char* buf, int size);
/* 0 if written or dropped because the output queue is full, 1 on a write error. */
int RS232_SendByte(int comport_number, unsigned char byte);
/* Bytes written, 0 if the output queue is full, -1 on a write error. */
int RS232_SendBuf(int comport_number, unsigned char* buf, int size);
/* A line that has hung up has neither modem lines nor settings left to restore: it is only
 * unlocked and closed. */
void RS232_CloseComport(int comport_number);
void RS232_cputs(int comport_number, const char* text);
int RS232_IsDCDEnabled(int comport_number);
int RS232_IsRINGEnabled(int comport_number);
int RS232_IsCTSEnabled(int comport_number);
int RS232_IsDSREnabled(int comport_number);
void RS232_enableDTR(int comport_number);
void RS232_disableDTR(int comport_number);
void RS232_enableRTS(int comport_number);
void RS232_disableRTS(int comport_number);
void RS232_flushRX(int comport_number);
void RS232_flushTX(int comport_number);
void RS232_flushRXTX(int comport_number);
/* Port number of "/dev/" followed by the first 16 characters of devname, or -1. */
int RS232_GetPortnr(const char* devname);

#ifdef __cplusplus
}
#endif

#endif
