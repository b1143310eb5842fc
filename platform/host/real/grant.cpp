// The grant of port access on the PC with the card: ioperm, never iopl.
#include <sys/io.h>

#include <cerrno>

#include "real_ports.h"

int real_ports_grant(uint16_t base, uint16_t count, bool on) {
    if (ioperm(base, count, on ? 1 : 0) == 0) return 0;
    return errno;
}
