// --help, --version and the refusal of other arguments, as GNU programs
// have them: the usage on stdout with status 0, the version with status 0,
// and for anything else the synopsis on stderr with status 2.
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "exit_status.h"

namespace {

constexpr int STATUS_RUN = -1;
constexpr int STATUS_ANSWERED = 0;

constexpr char OPTIONS[] =
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

// An option: "-" and at least one more character ("-" alone is an operand).
bool is_option(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0';
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

std::string synopsis_line(const Usage& usage) {
    return std::string("Usage: ") + program_invocation_short_name + " " + usage.synopsis + "\n";
}

// The answer to --help or --version; a failed write (a closed or full
// stdout) is no success.
int answer(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        const std::string line =
            std::string("cannot write to standard output: ") + std::strerror(errno);
        command_line_complain(line.c_str());
        return STATUS_FAILED;
    }
    return STATUS_ANSWERED;
}

int refuse(const std::string& why, const Usage& usage) {
    command_line_complain(why.c_str());
    std::fputs(synopsis_line(usage).c_str(), stderr);
    return STATUS_FAILED;
}

}  // namespace

void command_line_complain(const char* text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
}

int command_line_read(int argc, char** argv, const Usage& usage, int& first_operand) {
    // Where the options end: at "--", or at the first operand of a program
    // that takes one (the rest is the operand's, options and all).
    int end = 1;
    while (end < argc && !is(argv[end], "--") && (usage.operand == nullptr || is_option(argv[end])))
        ++end;
    for (int at = 1; at < end; ++at) {
        if (is(argv[at], "--help")) {
            return answer(synopsis_line(usage) + usage.summary + "\n\n" + usage.description +
                          OPTIONS + "\nSee " + program_invocation_short_name + "(1).\n");
        }
        // The program's own name, the package's and its version (from the
        // first entry of packaging/changelog, which the build defines).
        if (is(argv[at], "--version"))
            return answer(std::string(usage.name) + " (trevik) " TREVIK_VERSION "\n");
    }
    for (int at = 1; at < end; ++at) {
        if (is_option(argv[at]))
            return refuse(std::string("unknown option '") + argv[at] + "'", usage);
    }
    first_operand = end < argc && is(argv[end], "--") ? end + 1 : end;
    if (usage.operand == nullptr) {
        // What is left is operands, in front of "--" (every option there
        // was answered or refused) and after it.
        const int operand = end > 1 ? 1 : first_operand;
        if (operand < argc)
            return refuse(std::string("unknown argument '") + argv[operand] + "'", usage);
        return STATUS_RUN;
    }
    if (first_operand == argc || argv[first_operand][0] == '\0')
        return refuse(std::string("no ") + usage.operand + " named", usage);
    return STATUS_RUN;
}
