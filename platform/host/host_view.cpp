// The terminal view: the virtual screen drawn in the user's terminal with
// what its terminfo description offers: the alternate screen, colours (or
// bold and reverse video without them), the frames in UTF-8 or the
// terminal's line-drawing set; only the cells that changed; one status line
// below the 25 rows; put away on every way out.
#include "host_view.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_ports.h"
#include "host_screen.h"
#include "monotonic.h"
#include "run_end.h"
#include "run_writer.h"
#include "terminfo.h"

namespace {

constexpr int VIEW_ROWS = SCREEN_ROWS + 1;  // the screen and the status line
constexpr uint64_t VIEW_INTERVAL_NS = 50'000'000;
constexpr uint32_t PORT_ACCESSES_PER_CLOCK_LOOK = 4096;
// Room for the padding a slow terminal asks for (NULs, at the line's speed).
constexpr int RESTORE_BYTES = 4096;

// What the terminal offers the view, from its terminfo description; an
// empty string is a capability it lacks, and the view does without it.
struct Abilities {
    std::string enter_view;  // smcup: the alternate screen
    std::string leave_view;  // rmcup
    std::string clear;
    std::string clear_to_line_end;
    std::string hide_cursor;
    std::string show_cursor;
    std::string plain;  // every attribute off
    std::string bold;
    std::string reverse;
    std::string blink;
    bool colour = false;  // at least 8 colours, and NO_COLOR unset or empty
    int colours = 0;
    bool utf8 = false;  // the locale's character set is UTF-8
    std::string enable_line_drawing;
    std::string line_drawing_on;
    std::string line_drawing_off;
};

// How one code page 437 character is shown: its text, in the terminal's
// line-drawing set or not, as a blank in reverse video (a block where the
// terminal has no block of its own).
struct Glyph {
    std::string text;
    bool line_drawing = false;
    bool reversed = false;
};

struct View {
    Abilities abilities;
    std::array<Glyph, 256> glyphs;
    bool on = false;
    // What puts the terminal back, written from a signal handler too: made
    // once, when the view starts.
    char restore_sequence[RESTORE_BYTES];
    size_t restore_length = 0;
    bool keep_text_at_end = true;
    Cell shadow[SCREEN_ROWS][SCREEN_COLUMNS];  // what the terminal shows now
    std::string shadow_status;
    int shadow_cursor_row = -1;
    int shadow_cursor_column = -1;
    bool full_redraw = true;
    bool too_small = false;
    int terminal_columns = 0;
    int terminal_rows = 0;
    volatile std::sig_atomic_t resized = 1;
    uint64_t last_draw_ns = 0;
    uint32_t accesses_before_look = 1;  // port accesses until the next look at the clock
};
View view;

void write_out(const std::string& text) {
    run_write_all(STDOUT_FILENO, text.data(), text.size());
}

void move_to(std::string& out, int row, int column) {
    out += terminfo_format("cup", row, column);
}

// The line-drawing characters of code page 437 as the VT100 letters that
// terminfo's acsc maps to the terminal's own, and as ASCII where it has
// none of them. Double lines become single ones.
struct LineCharacter {
    uint8_t cp437;
    char letter;  // the VT100 line-drawing letter
    char ascii;
};
constexpr LineCharacter LINE_CHARACTERS[] = {
    {0xDA, 'l', '+'}, {0xC9, 'l', '+'}, {0xD6, 'l', '+'}, {0xD5, 'l', '+'},  // top left
    {0xBF, 'k', '+'}, {0xBB, 'k', '+'}, {0xB7, 'k', '+'}, {0xB8, 'k', '+'},  // top right
    {0xC0, 'm', '+'}, {0xC8, 'm', '+'}, {0xD3, 'm', '+'}, {0xD4, 'm', '+'},  // bottom left
    {0xD9, 'j', '+'}, {0xBC, 'j', '+'}, {0xBD, 'j', '+'}, {0xBE, 'j', '+'},  // bottom right
    {0xC4, 'q', '-'}, {0xCD, 'q', '-'}, {0xB3, 'x', '|'}, {0xBA, 'x', '|'},  // lines
    {0xC3, 't', '+'}, {0xCC, 't', '+'}, {0xC6, 't', '+'}, {0xC7, 't', '+'},  // tees
    {0xB4, 'u', '+'}, {0xB9, 'u', '+'}, {0xB5, 'u', '+'}, {0xB6, 'u', '+'},
    {0xC1, 'v', '+'}, {0xCA, 'v', '+'}, {0xCF, 'v', '+'}, {0xD0, 'v', '+'},
    {0xC2, 'w', '+'}, {0xCB, 'w', '+'}, {0xD1, 'w', '+'}, {0xD2, 'w', '+'},
    {0xC5, 'n', '+'}, {0xCE, 'n', '+'}, {0xD8, 'n', '+'}, {0xD7, 'n', '+'},  // crossings
    {0xDB, '0', '#'}, {0xB0, 'h', '#'}, {0xB1, 'a', '#'}, {0xB2, 'a', '#'},  // block, shades
    {0xF8, 'f', 'o'}, {0xF1, 'g', '+'}, {0xF9, '~', '.'}, {0xFA, '~', '.'},  // degree, plus-minus
    {0xF3, 'y', '<'}, {0xF2, 'z', '>'}, {0xE3, '{', '?'}, {0x9C, '}', '?'},
};
constexpr uint8_t CP437_FULL_BLOCK = 0xDB;

// A character outside UTF-8: ASCII as it is, a line as the terminal's
// line-drawing set has it (acsc) or in ASCII, anything else as '?'.
Glyph glyph_without_utf8(uint8_t byte, const std::string& line_drawing_map,
                         bool with_line_drawing) {
    // Each outcome builds its glyph whole: one character, then the flags.
    if (byte == 0) return Glyph{" "};
    if (byte >= 0x20 && byte < 0x7F) return Glyph{std::string(1, static_cast<char>(byte))};
    for (const LineCharacter& line : LINE_CHARACTERS) {
        if (line.cp437 != byte) continue;
        for (size_t at = 0; with_line_drawing && at + 1 < line_drawing_map.size(); at += 2) {
            if (line_drawing_map[at] == line.letter)
                return Glyph{std::string(1, line_drawing_map[at + 1]), true};
        }
        if (byte == CP437_FULL_BLOCK && !view.abilities.reverse.empty()) {
            return Glyph{" ", false, true};
        }
        return Glyph{std::string(1, line.ascii)};
    }
    return Glyph{"?"};
}

bool locale_is_utf8() {
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return false;
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    ::freelocale(user);
    return utf8;
}

void read_abilities() {
    view.abilities.enter_view = terminfo_string("smcup");
    view.abilities.leave_view = terminfo_string("rmcup");
    view.abilities.clear = terminfo_string("clear");
    view.abilities.clear_to_line_end = terminfo_string("el");
    view.abilities.hide_cursor = terminfo_string("civis");
    view.abilities.show_cursor = terminfo_string("cnorm");
    view.abilities.plain = terminfo_string("sgr0");
    view.abilities.bold = terminfo_string("bold");
    view.abilities.reverse = terminfo_string("rev");
    view.abilities.blink = terminfo_string("blink");
    view.abilities.colours = terminfo_number("colors");
    const char* no_colour = std::getenv("NO_COLOR");
    view.abilities.colour =
        view.abilities.colours >= 8 && (no_colour == nullptr || *no_colour == '\0') &&
        (!terminfo_format("setaf", 1).empty() || !terminfo_format("setf", 1).empty());
    view.abilities.utf8 = locale_is_utf8();
    const std::string line_drawing_map = terminfo_string("acsc");
    view.abilities.line_drawing_on = terminfo_string("smacs");
    view.abilities.line_drawing_off = terminfo_string("rmacs");
    const bool with_line_drawing = !line_drawing_map.empty() &&
                                   !view.abilities.line_drawing_on.empty() &&
                                   !view.abilities.line_drawing_off.empty();
    if (with_line_drawing) view.abilities.enable_line_drawing = terminfo_string("enacs");
    for (int byte = 0; byte < 256; ++byte) {
        if (view.abilities.utf8) {
            view.glyphs[byte] = Glyph{cp437_to_utf8(static_cast<uint8_t>(byte))};
        } else {
            view.glyphs[byte] =
                glyph_without_utf8(static_cast<uint8_t>(byte), line_drawing_map, with_line_drawing);
        }
    }
}

// CGA colour numbers (blue = 1, green = 2, red = 4) to those of setaf and
// setab (red = 1, green = 2, blue = 4); setf and setb take the CGA's own.
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string foreground(int cga) {
    const std::string ansi =
        terminfo_format("setaf", cga < 8 ? ANSI_COLOUR[cga] : ANSI_COLOUR[cga - 8] + 8);
    return !ansi.empty() ? ansi : terminfo_format("setf", cga);
}

std::string background(int cga) {
    const std::string ansi = terminfo_format("setab", ANSI_COLOUR[cga]);
    return !ansi.empty() ? ansi : terminfo_format("setb", cga);
}

// An attribute as the colour adapter shows it by default: foreground from
// bits 0 to 3 (bit 3 bright), background from bits 4 to 6, bit 7 blinking.
// Without colours the bright text is bold and a coloured background is
// reverse video, each where the terminal has it (else the other one).
std::string style(uint8_t attribute, bool reversed) {
    std::string out = view.abilities.plain;
    const int cga_foreground = attribute & 0x0F;
    const bool bright = (attribute & 0x08) != 0;
    if (view.abilities.colour) {
        if (bright && view.abilities.colours < 16) {
            out += view.abilities.bold + foreground(cga_foreground & 7);
        } else {
            out += foreground(cga_foreground);
        }
        out += background((attribute >> 4) & 7);
        if (reversed) out += view.abilities.reverse;
    } else {
        const bool inverse = ((attribute & 0x70) != 0) != reversed;
        bool reverse_on = false;
        if (inverse && !view.abilities.reverse.empty()) {
            out += view.abilities.reverse;
            reverse_on = true;
        } else if (inverse) {
            out += view.abilities.bold;
        }
        if (bright && !view.abilities.bold.empty()) {
            out += view.abilities.bold;
        } else if (bright && !reverse_on) {
            out += view.abilities.reverse;
        }
    }
    if ((attribute & 0x80) != 0) out += view.abilities.blink;
    return out;
}

// The whole terminal blank, with the cursor at the top left.
void clear_all(std::string& out) {
    out += view.abilities.plain;
    if (!view.abilities.clear.empty()) {
        out += view.abilities.clear;
        return;
    }
    for (int row = 0; row < view.terminal_rows; ++row) {
        move_to(out, row, 0);
        out += view.abilities.clear_to_line_end.empty()
                   ? std::string(view.terminal_columns - 1, ' ')
                   : view.abilities.clear_to_line_end;
    }
    move_to(out, 0, 0);
}

int characters_in(const std::string& text) {
    int characters = 0;
    for (const char byte : text)
        characters += (static_cast<uint8_t>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return characters;
}

// A character written to the user's screen outside the view: UTF-8 where
// the locale has it, else ASCII ('?' for what has none).
std::string text_character(uint8_t byte) {
    if (view.abilities.utf8) return cp437_to_utf8(byte);
    const Glyph glyph = glyph_without_utf8(byte, "", false);
    return glyph.reversed ? "#" : glyph.text;
}

std::string status_text() {
    // While a command drives the board the meter comes first, so that a cut
    // to the terminal's width never hides what the board is doing.
    std::string text = host_ports_describe();
    const std::string meter = host_ports_meter();
    if (!meter.empty()) text = meter + " | " + text;
    // Keep one column free so the line never wraps; count characters, not
    // bytes. Outside UTF-8 a character beyond ASCII is shown as '?'.
    std::string cut;
    int characters = 0;
    size_t stop = text.size();
    for (size_t at = 0; at < text.size(); ++at) {
        const char byte = text[at];
        const bool starts_character = (static_cast<uint8_t>(byte) & 0xC0) != 0x80;
        if (starts_character && ++characters >= view.terminal_columns) {
            stop = at;
            break;
        }
        if (view.abilities.utf8 || (static_cast<uint8_t>(byte) & 0x80) == 0) {
            cut += byte;
        } else if (starts_character) {
            cut += '?';
        }
    }
    // Cut short, the line ends after the last part that fits whole ("5 MHz
    // crystal", never "5 MH" or "5"), else at the last blank.
    constexpr const char* SEPARATORS[] = {", ", " | ", ": "};
    for (const char* separator : SEPARATORS) {
        if (text.compare(stop, std::strlen(separator), separator) == 0) stop = text.size();
    }
    if (stop == text.size()) return cut;
    size_t end = std::string::npos;
    for (const char* separator : SEPARATORS) {
        const size_t at = cut.rfind(separator);
        if (at != std::string::npos && (end == std::string::npos || at > end)) end = at;
    }
    if (end == std::string::npos) end = cut.rfind(' ');
    if (end != std::string::npos && end > 0) cut.resize(end);
    return cut;
}

void read_terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        view.terminal_columns = size.ws_col;
        view.terminal_rows = size.ws_row;
    } else {
        view.terminal_columns = SCREEN_COLUMNS;
        view.terminal_rows = VIEW_ROWS;
    }
    view.too_small = view.terminal_columns < SCREEN_COLUMNS || view.terminal_rows < VIEW_ROWS;
}

// The size the view needs, the size the terminal has and what to do,
// wrapped at blanks to the terminal's width (one column kept free), one
// line on each row from the top, as many as the terminal has rows for.
void draw_size_message() {
    const std::string name = program_invocation_short_name;
    const std::string text =
        name + " needs a terminal of at least " + std::to_string(SCREEN_COLUMNS) + "x" +
        std::to_string(VIEW_ROWS) + "; this one is " + std::to_string(view.terminal_columns) + "x" +
        std::to_string(view.terminal_rows) + ". Make it larger, or its font smaller, and " + name +
        " goes on; the keys typed meanwhile wait.";
    const size_t width = static_cast<size_t>(std::max(view.terminal_columns - 1, 1));
    std::string out;
    clear_all(out);
    out += view.abilities.hide_cursor;
    int row = 0;
    size_t at = 0;
    while (at < text.size() && row < view.terminal_rows) {
        size_t end = std::min(at + width, text.size());
        if (end < text.size()) {
            // Cut at the last blank that fits; a word wider than the line is
            // cut where it must be.
            const size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > at) end = blank;
        }
        move_to(out, row++, 0);
        out.append(text, at, end - at);
        at = end;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    write_out(out);
}

// Puts the view away: the terminal as it was before it; async-signal-safe;
// once only.
void put_away() {
    if (!view.on) return;
    view.on = false;
    run_write_all(STDOUT_FILENO, view.restore_sequence, view.restore_length);
}

// The same at the program's own end; then writes the text of the screen's
// rows from the top through the cursor's row to the user's screen, as a DOS
// console keeps it, so that the program's last messages stay readable.
// Nothing is written when those rows are blank.
void put_away_keeping_text() {
    std::string text;
    if (view.on) {
        std::string rows;
        for (int row = 0; row <= screen_cursor_row() && row < SCREEN_ROWS; ++row) {
            int length = SCREEN_COLUMNS;
            while (length > 0 && (screen_cells[row][length - 1].character == ' ' ||
                                  screen_cells[row][length - 1].character == 0)) {
                --length;
            }
            for (int column = 0; column < length; ++column) {
                rows += text_character(screen_cells[row][column].character);
            }
            rows += '\n';
            if (length > 0) text = rows;  // up to the last row that is not blank
        }
    }
    put_away();
    write_out(text);
}

// At the program's own end its last text stays readable in the user's
// terminal; on any other way out the view is only put away.
bool restore_at_end(RunEnding ending) {
    if (ending == RunEnding::by_program && view.keep_text_at_end) {
        put_away_keeping_text();
    } else {
        put_away();
    }
    return true;
}

void on_resize(int) {
    const int saved_errno = errno;
    view.resized = 1;
    run_wake();
    errno = saved_errno;
}

// The bytes that put the terminal back: attributes off, the line-drawing
// set left, the cursor shown, and the alternate screen left, or, where there
// is none, the view cleared away (or, on a terminal that cannot clear, the
// cursor put on the line below it).
void make_restore_sequence() {
    std::string out =
        view.abilities.plain + view.abilities.line_drawing_off + view.abilities.show_cursor;
    if (!view.abilities.enter_view.empty()) {
        out += view.abilities.leave_view;
    } else if (!view.abilities.clear.empty()) {
        out += view.abilities.clear;
    } else {
        move_to(out, VIEW_ROWS - 1, 0);
        out += "\r\n";
    }
    view.restore_length = std::min(out.size(), sizeof view.restore_sequence);
    std::memcpy(view.restore_sequence, out.data(), view.restore_length);
}

}  // namespace

bool view_is_on() {
    return view.on;
}

bool view_holds_keys() {
    return view.on && view.too_small;
}

void view_keep_no_text_at_end() {
    view.keep_text_at_end = false;
}

void view_refresh() {
    if (!view.on) return;
    view.last_draw_ns = monotonic_ns();
    if (view.resized != 0) {
        view.resized = 0;
        read_terminal_size();
        if (view.too_small) {
            draw_size_message();
            return;
        }
        view.full_redraw = true;
    }
    if (view.too_small) return;

    std::string out;
    if (view.full_redraw) clear_all(out);
    int at_row = -1;
    int at_column = -1;
    int shown_style = -1;  // the attribute, and 0x100 for a reversed block
    bool line_drawing = false;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const Cell cell = screen_cells[row][column];
            Cell& shown = view.shadow[row][column];
            if (!view.full_redraw && cell.character == shown.character &&
                cell.attribute == shown.attribute) {
                continue;
            }
            if (row != at_row || column != at_column) move_to(out, row, column);
            const Glyph& glyph = view.glyphs[cell.character];
            const int cell_style = cell.attribute | (glyph.reversed ? 0x100 : 0);
            if (cell_style != shown_style) {
                // Switching the attributes off may leave the line-drawing set too.
                if (line_drawing) out += view.abilities.line_drawing_off;
                line_drawing = false;
                out += style(cell.attribute, glyph.reversed);
                shown_style = cell_style;
            }
            if (glyph.line_drawing != line_drawing) {
                out += glyph.line_drawing ? view.abilities.line_drawing_on
                                          : view.abilities.line_drawing_off;
                line_drawing = glyph.line_drawing;
            }
            out += glyph.text;
            shown = cell;
            at_row = row;
            at_column = column + 1;
        }
    }
    if (line_drawing) out += view.abilities.line_drawing_off;
    const std::string status = status_text();
    if (view.full_redraw || status != view.shadow_status) {
        move_to(out, SCREEN_ROWS, 0);
        out += view.abilities.plain + status;
        if (view.abilities.clear_to_line_end.empty()) {
            const int blanks = characters_in(view.shadow_status) - characters_in(status);
            if (blanks > 0) out += std::string(blanks, ' ');
        } else {
            out += view.abilities.clear_to_line_end;
        }
        view.shadow_status = status;
        at_row = -1;
    }
    const int cursor_row = screen_cursor_row();
    const int cursor_column = screen_cursor_column();
    if (!out.empty() || cursor_row != view.shadow_cursor_row ||
        cursor_column != view.shadow_cursor_column) {
        move_to(out, cursor_row, cursor_column);
        view.shadow_cursor_row = cursor_row;
        view.shadow_cursor_column = cursor_column;
        if (!view.abilities.hide_cursor.empty()) {
            out = view.abilities.hide_cursor + out + view.abilities.show_cursor;
        }
        write_out(out);
    }
    view.full_redraw = false;
}

void view_refresh_if_due() {
    if (view.on && monotonic_ns() - view.last_draw_ns >= VIEW_INTERVAL_NS) view_refresh();
}

void view_port_accesses(uint32_t count) {
    if (count < view.accesses_before_look) {
        view.accesses_before_look -= count;
        return;
    }
    view.accesses_before_look = PORT_ACCESSES_PER_CLOCK_LOOK;
    view_refresh_if_due();
}

uint32_t view_accesses_before_look() {
    return view.accesses_before_look;
}

void view_start() {
    std::string why_not;
    if (!terminfo_load(why_not)) {
        const std::string line =
            std::string(program_invocation_short_name) + ": no full-screen view: " + why_not + "\n";
        run_write_all(STDERR_FILENO, line.data(), line.size());
        return;
    }
    read_abilities();
    make_restore_sequence();
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    run_register_cleanup(RunCleanupStage::terminal, restore_at_end);
    view.on = true;
    write_out(view.abilities.enter_view + view.abilities.enable_line_drawing);
    view.resized = 1;
    view.full_redraw = true;
    view_refresh();
}
