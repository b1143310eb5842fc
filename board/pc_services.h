// The PC services: everything the programs need from the machine they run on.
//
// The core (board/, caltest/, addrchg/) touches the machine only through the
// functions declared here. Each platform folder under platform/ implements
// them once; a build compiles the core against exactly one implementation.
// The byte port functions and interrupt masking come from the platform's own
// pc_ports.h, so that on real hardware they can be inline instructions.
#pragma once

#include <stdint.h>

#include "pc_ports.h"  // pc_port_in, pc_port_out, pc_interrupts_mask, pc_interrupts_unmask

// Claims the board's 32 ports from base on for this program, once the base
// is known and before any of them is accessed: caltest at start, addrchg once
// the address is typed. Where ports need no claim (DOS, the simulated board)
// it does nothing; where the claim is refused (the card on Linux without
// the privilege) the process ends with a message before the board is touched.
void pc_claim_ports(uint16_t base);
// The same for addrchg's probe, unless the system has given some of the
// ports to another device (the card on Linux: /proc/ioports): it then says
// on the console which, claims nothing and gives false, and none of the
// ports may be touched. True where it claimed them (always on DOS and the
// simulated board).
bool pc_claim_free_ports(uint16_t base);

// BIOS time-of-day tick count (interrupt 0x1A, function 0): about 18.2 ticks
// a second since midnight. (A platform's pc_ports.h may define it inline.)
uint32_t pc_bios_ticks();

// Video BIOS, interrupt 0x10.
void pc_video_set_mode(uint8_t mode);                                 // function 0x00
void pc_video_select_page(uint8_t page);                              // function 0x05
uint8_t pc_video_get_mode();                                          // function 0x0F
void pc_video_set_cursor(uint8_t page, uint8_t row, uint8_t column);  // function 0x02, 0-based
void pc_video_write_repeat(uint8_t page, uint8_t character, uint8_t attribute,
                           uint16_t count);  // function 0x09, at the cursor

// One store of a character-and-attribute cell into text video memory:
// segment 0xB800 or 0xB000, byte offset (row * 160 + column * 2).
void pc_video_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute);

// One keystroke from standard input, no echo, no Enter: 0 to 255; -1 for the
// byte 0x1A (Ctrl-Z) and at end of input, and at once on every call after
// either, so that no key loop can wait for a key that cannot come.
int16_t pc_get_key();

// One line from standard input with echo and editing, delivered without its
// line end and NUL-terminated. At most capacity - 1 characters are stored;
// the rest of a longer line is read and dropped. Returns 0, or -1 at end of
// input, in which case the buffer is left untouched.
int16_t pc_read_line(char* buffer, uint16_t capacity);

// Raw bytes to the console at the BIOS cursor (and to standard output).
// No translation: the formatter sends "\n" as CR LF itself.
void pc_console_write(const char* bytes, uint16_t length);

// Byte-wise buffered binary files. Handles are small non-negative numbers.
int16_t pc_file_open_read(const char* name);   // existing file, read only; -1 when refused
int16_t pc_file_open_write(const char* name);  // existing file, write only, neither created
                                               // nor truncated; -1 when refused
// Existing file, for reading and writing, neither created nor truncated; -1
// when refused. Reads and writes may follow each other in any order: each
// goes on at the one position the handle has, where the last one stopped.
int16_t pc_file_open_read_write(const char* name);
int16_t pc_file_read_byte(int16_t handle);  // 0 to 255; -1 at end of file or on a read error
int16_t pc_file_write_byte(int16_t handle, uint8_t byte);  // 0, or -1 on a write error
int16_t pc_file_close(int16_t handle);  // flushes; 0, or -1 when flush or close failed
// Moves the handle's position to offset bytes from the start of the file,
// after writing out what the handle buffered for writing. 0, or -1 when that
// write or the seek failed (an offset the system cannot reach included); a
// seek after a failed one has nothing left to write and moves the position,
// so that what the file holds can be read back.
int16_t pc_file_seek(int16_t handle, uint64_t offset);

// Called by the platform on every way out that the program itself did not
// choose (Ctrl-C, Ctrl-Break, a signal, a fatal error), before the process
// ends, so that the program can leave the board safe.
void pc_set_abort_handler(void (*handler)());

// Ends the process with the low 8 bits of the status; open files are flushed.
[[noreturn]] void pc_exit(uint8_t status);

// Each program defines its main flow here; the platform's start-up code
// calls it once and ends the process with status 0 if it returns.
void program_main();
// Each program names the files it opens, in a list ending in nullptr: the
// platform writes none of its own files (a trace, a screen dump) over them.
extern const char* const program_files[];
