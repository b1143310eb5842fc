// The terminal view: the virtual screen drawn in the user's terminal (the
// alternate screen), code page 437 as Unicode, attributes as colours, only
// the cells that changed; one status line below the 25 rows. And the
// terminal's modes: raw for a key read, the user's own on every way out.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_ports.h"
#include "host_screen.h"
#include "host_terminal.h"
#include "monotonic.h"
#include "run_end.h"

uint32_t view_poll_countdown = 1;

namespace {

constexpr int VIEW_ROWS = SCREEN_ROWS + 1;  // the screen and the status line
constexpr uint64_t VIEW_INTERVAL_NS = 50'000'000;
constexpr uint32_t PORT_ACCESSES_PER_CLOCK_LOOK = 4096;

// The alternate screen, colours reset, the cursor visible: the user's own.
constexpr char RESTORE_SEQUENCE[] = "\033[0m\033[?25h\033[?1049l";

bool view_on = false;
bool stdin_terminal = false;
bool have_saved_termios = false;
termios saved_termios{};                        // the user's settings, put back on the way out
termios view_termios{};                         // while the program runs: no echo into the view
volatile std::sig_atomic_t terminal_dirty = 0;  // the terminal's modes need restoring

Cell shadow[SCREEN_ROWS][SCREEN_COLUMNS];  // what the terminal shows now
std::string shadow_status;
int shadow_cursor_row = -1;
int shadow_cursor_column = -1;
bool full_redraw = true;
bool too_small = false;
int terminal_columns = 0;
int terminal_rows = 0;
uint64_t last_draw_ns = 0;

void write_out(const std::string& text) {
    run_write_all(STDOUT_FILENO, text.data(), text.size());
}

void move_to(std::string& out, int row, int column) {
    out += "\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// CGA colour numbers (blue = 1, green = 2, red = 4) to the terminal's
// (red = 1, green = 2, blue = 4).
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Foreground from bits 0 to 3 (bit 3 bright), background from bits 4 to 6,
// bit 7 blinking, as the colour adapter shows them by default.
void select_attribute(std::string& out, uint8_t attribute) {
    const int foreground = ANSI_COLOUR[attribute & 7] + ((attribute & 0x08) != 0 ? 90 : 30);
    const int background = ANSI_COLOUR[(attribute >> 4) & 7] + 40;
    out += "\033[0;" + std::to_string(foreground) + ";" + std::to_string(background);
    if ((attribute & 0x80) != 0) out += ";5";
    out += "m";
}

std::string status_text() {
    // While a command drives the board the meter comes first, so that a cut
    // to the terminal's width never hides what the board is doing.
    std::string text = host_ports_describe();
    const std::string meter = host_ports_meter();
    if (!meter.empty()) text = meter + " | " + text;
    // Keep one column free so the line never wraps; count characters, not bytes.
    std::string cut;
    int characters = 0;
    for (const char byte : text) {
        const bool starts_character = (static_cast<uint8_t>(byte) & 0xC0) != 0x80;
        if (starts_character && ++characters >= terminal_columns) break;
        cut += byte;
    }
    return cut;
}

void read_terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        terminal_columns = size.ws_col;
        terminal_rows = size.ws_row;
    } else {
        terminal_columns = SCREEN_COLUMNS;
        terminal_rows = VIEW_ROWS;
    }
    too_small = terminal_columns < SCREEN_COLUMNS || terminal_rows < VIEW_ROWS;
}

void draw_size_message() {
    std::string out = "\033[0m\033[2J\033[H\033[?25l";
    out += std::string(program_invocation_short_name) + " needs a terminal of at least " +
           std::to_string(SCREEN_COLUMNS) + " x " + std::to_string(VIEW_ROWS) + "; this one is " +
           std::to_string(terminal_columns) + "x" + std::to_string(terminal_rows);
    write_out(out);
}

volatile std::sig_atomic_t resized = 1;

// At the program's own end its last text stays readable in the user's
// terminal; on any other way out the terminal is only put back.
bool restore_at_end(RunEnding ending) {
    if (ending == RunEnding::by_program) {
        terminal_restore_keeping_text();
    } else {
        terminal_restore();
    }
    return true;
}

void on_resize(int) {
    const int saved_errno = errno;
    resized = 1;
    run_wake();
    errno = saved_errno;
}

}  // namespace

bool view_is_on() {
    return view_on;
}

void view_refresh() {
    if (!view_on) return;
    last_draw_ns = monotonic_ns();
    if (resized != 0) {
        resized = 0;
        read_terminal_size();
        if (too_small) {
            draw_size_message();
            return;
        }
        full_redraw = true;
    }
    if (too_small) return;

    std::string out;
    if (full_redraw) out += "\033[0m\033[2J";
    int at_row = -1;
    int at_column = -1;
    int attribute = -1;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const Cell cell = screen_cells[row][column];
            Cell& shown = shadow[row][column];
            if (!full_redraw && cell.character == shown.character &&
                cell.attribute == shown.attribute) {
                continue;
            }
            if (row != at_row || column != at_column) move_to(out, row, column);
            if (cell.attribute != attribute) {
                select_attribute(out, cell.attribute);
                attribute = cell.attribute;
            }
            out += cp437_to_utf8(cell.character);
            shown = cell;
            at_row = row;
            at_column = column + 1;
        }
    }
    const std::string status = status_text();
    if (full_redraw || status != shadow_status) {
        move_to(out, SCREEN_ROWS, 0);
        out += "\033[0m" + status + "\033[K";
        shadow_status = status;
        at_row = -1;
    }
    if (!out.empty() || cursor_row != shadow_cursor_row || cursor_column != shadow_cursor_column) {
        move_to(out, cursor_row, cursor_column);
        shadow_cursor_row = cursor_row;
        shadow_cursor_column = cursor_column;
        out = "\033[?25l" + out + "\033[?25h";
        write_out(out);
    }
    full_redraw = false;
}

void view_refresh_if_due() {
    if (view_on && monotonic_ns() - last_draw_ns >= VIEW_INTERVAL_NS) view_refresh();
}

void view_poll() {
    view_poll_countdown = PORT_ACCESSES_PER_CLOCK_LOOK;
    view_refresh_if_due();
}

void view_start() {
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    run_register_cleanup(RunCleanupStage::terminal, restore_at_end);
    view_on = true;
    terminal_dirty = 1;
    write_out("\033[?1049h\033[H\033[2J");
    resized = 1;
    full_redraw = true;
    view_refresh();
}

void terminal_setup(bool stdin_is_terminal, bool stdout_is_terminal) {
    stdin_terminal = stdin_is_terminal;
    if (!stdin_terminal) return;
    if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
        stdin_terminal = false;
        return;
    }
    have_saved_termios = true;
    run_register_cleanup(RunCleanupStage::terminal, restore_at_end);
    view_termios = saved_termios;
    // Ctrl-Z is a key (end of input) here, not a request to stop the job.
    view_termios.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (stdout_is_terminal) view_termios.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    terminal_dirty = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &view_termios);
}

// Raw for one key: no line editing, no echo, Enter as CR as the PC keyboard
// gives it; Ctrl-C still sends SIGINT.
void terminal_keys_raw() {
    if (!stdin_terminal) return;
    termios raw = view_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    raw.c_lflag |= ISIG;
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void terminal_keys_cooked() {
    if (!stdin_terminal) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &view_termios);
}

void terminal_restore() {
    if (terminal_dirty == 0) return;
    terminal_dirty = 0;
    if (view_on) {
        view_on = false;
        run_write_all(STDOUT_FILENO, RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
    }
    if (have_saved_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

void terminal_restore_keeping_text() {
    std::string text;
    if (view_on) {
        std::string rows;
        for (int row = 0; row <= cursor_row && row < SCREEN_ROWS; ++row) {
            int length = SCREEN_COLUMNS;
            while (length > 0 && (screen_cells[row][length - 1].character == ' ' ||
                                  screen_cells[row][length - 1].character == 0)) {
                --length;
            }
            for (int column = 0; column < length; ++column) {
                rows += cp437_to_utf8(screen_cells[row][column].character);
            }
            rows += '\n';
            if (length > 0) text = rows;  // up to the last row that is not blank
        }
    }
    terminal_restore();
    write_out(text);
}
