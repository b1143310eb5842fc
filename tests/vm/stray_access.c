/* Loaded into caltest or addrchg (LD_PRELOAD) in the virtual machine's tests:
 * on SIGURG, which neither program uses, the process reads the port named in
 * TREVIK_STRAY_PORT (hex) with a plain in instruction, in its main thread and
 * while it holds its grant. A port outside the granted window faults, and the
 * programs' own fault path must end the run. */
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static uint16_t stray_port;

static void on_urgent(int signal_number) {
    (void)signal_number;
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "d"(stray_port) : "memory");
    (void)value;
}

__attribute__((constructor)) static void stray_access_install(void) {
    const char* text = getenv("TREVIK_STRAY_PORT");
    if (text == NULL || *text == '\0') return;
    stray_port = (uint16_t)strtoul(text, NULL, 16);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_urgent;
    sigaction(SIGURG, &action, NULL);
}
