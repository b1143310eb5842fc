// --help, --version and the refusal of other arguments, as a Debian user
// expects of a command: usage on stdout with status 0, the version with
// status 0, and for anything else the synopsis on stderr with status 2.
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "exit_status.h"

namespace {

constexpr int STATUS_RUN = -1;
constexpr int STATUS_ANSWERED = 0;

// The package and its version, from the first entry of packaging/changelog
// (the build defines it).
constexpr char VERSION_LINE[] = "trevik " TREVIK_VERSION "\n";

constexpr char OPTIONS[] =
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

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
    int at = 1;
    for (; at < argc; ++at) {
        const char* argument = argv[at];
        if (std::strcmp(argument, "--help") == 0) {
            return answer(synopsis_line(usage) + usage.description + OPTIONS + "\nSee " +
                          program_invocation_short_name + "(1).\n");
        }
        if (std::strcmp(argument, "--version") == 0) return answer(VERSION_LINE);
        if (std::strcmp(argument, "--") == 0) {
            ++at;
            break;
        }
        if (argument[0] == '-' && argument[1] != '\0') {
            return refuse(std::string("unknown option '") + argument + "'", usage);
        }
        break;
    }
    first_operand = at;
    if (usage.operand == nullptr && at < argc) {
        return refuse(std::string("unknown argument '") + argv[at] + "'", usage);
    }
    if (usage.operand != nullptr && (at == argc || argv[at][0] == '\0')) {
        return refuse(std::string("no ") + usage.operand + " named", usage);
    }
    return STATUS_RUN;
}
