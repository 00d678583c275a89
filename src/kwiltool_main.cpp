// kwiltool: packs files into KWIL containers and checks containers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "check.h"
#include "pack.h"
#include "platform.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

const char kHelp[] =
    "Usage: kwiltool pack SOURCE [-o OUT.kwl] [--name NAME] [--note TEXT] [-l LEVEL] [-f]\n"
    "       kwiltool check CONTAINER [-q]\n"
    "\n"
    "pack   writes a KWIL container that kwil2file turns back into SOURCE.\n"
    "  -o, --output OUT   the container to write (default: SOURCE's base name\n"
    "                     with its extension replaced by .kwl, here)\n"
    "  --name NAME        the name stored for kwil2file to create (default:\n"
    "                     SOURCE's base name); at most 31 bytes, relative\n"
    "  --note TEXT        the note stored in the header, at most 55 bytes\n"
    "  -l, --level LEVEL  zlib compression level, 0 to 9 (default 9)\n"
    "  -f, --force        replace an existing OUT\n"
    "check  reads CONTAINER as kwil2file does and reports every record.\n"
    "  -q, --quiet        print the summary line only\n"
    "\n"
    "  -h, --help         print this help\n"
    "  -V, --version      print the version\n"
    "\n"
    "Exit status: 0 success (check: every record ok), 1 failure, 2 usage error.\n";

// format must hold exactly one "%s", which detail fills; callers with a fixed message pass "%s" as
// the format and the message as detail. Returns the exit status, so a caller can report and return
// in one statement.
int usage_error(const char* format, const char* detail)
{
    std::fputs("kwiltool: ", stderr);
    std::fprintf(stderr, format, detail);
    std::fputs(" (see 'kwiltool --help')\n", stderr);
    return kUsageError;
}

// Matches argv[*i] against an option that takes a value, as "-s VALUE",
// "--long VALUE" or "--long=VALUE". Returns the value, advancing *i past it;
// null when the argument is another option. Sets *missing when the option
// matched but its value is absent.
const char* option_value(int argc, char** argv, int* i, const char* short_name,
                         const char* long_name, bool* missing)
{
    // For "--output=a.kwl" the long name has 8 characters, index 8 holds the "=", and the value
    // starts at index 9. "--output=" gives an empty string rather than null, so it still counts as
    // a value.
    std::string_view arg = argv[*i];
    std::size_t long_length = std::strlen(long_name);
    if (arg.size() > long_length && arg.substr(0, long_length) == long_name &&
        arg[long_length] == '=')
        return argv[*i] + long_length + 1;
    // A null short_name marks an option with a long form only; it is tested first because a
    // string_view cannot be compared with a null pointer.
    if (arg != long_name && (short_name == nullptr || arg != short_name))
        return nullptr;
    if (*i + 1 >= argc) {
        *missing = true;
        // *i stays on the option here, so the caller can still name it in its message.
        return nullptr;
    }
    // The next argument is taken whatever it looks like, even when it starts with "-".
    return argv[++*i];
}

// For options without a value. Both names must be non-null, unlike short_name in option_value.
bool is_option(std::string_view arg, const char* short_name, const char* long_name)
{
    return arg == short_name || arg == long_name;
}

// Parses what follows the command, keeping the last value when an option is repeated, and starts
// packing only once the whole line has been accepted. A usage error gives 2, a failed pack 1.
int run_pack(int argc, char** argv)
{
    PackRequest request{nullptr, nullptr, nullptr, "", 9, false};
    bool options_done = false;
    // Index 0 is the program and 1 the command. option_value moves i itself when it takes a value
    // from the next argument, so that value is not read again as an operand.
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An empty argument and a lone "-" count as operands, as does everything after "--", so
        // "pack -- -x" takes "-x" as the source.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            if (request.source != nullptr)
                return usage_error("unexpected argument '%s'", argv[i]);
            request.source = argv[i];
            continue;
        }
        bool missing = false;
        const char* value = nullptr;
        if (arg == "--") {
            options_done = true;
        } else if (is_option(arg, "-f", "--force")) {
            request.force = true;
        } else if ((value = option_value(argc, argv, &i, "-o", "--output", &missing))) {
            request.output = value;
        } else if ((value = option_value(argc, argv, &i, nullptr, "--name", &missing))) {
            request.name = value;
        } else if ((value = option_value(argc, argv, &i, nullptr, "--note", &missing))) {
            request.note = value;
        } else if ((value = option_value(argc, argv, &i, "-l", "--level", &missing))) {
            // Exactly one digit is accepted: "10" fails on its length, "x" on its range, and an
            // empty value on its length too.
            if (std::strlen(value) != 1 || value[0] < '0' || value[0] > '9')
                return usage_error("level must be 0 to 9, not '%s'", value);
            request.level = value[0] - '0';
        } else if (missing) {
            // Reached when one of the attempts above matched its option at the end of the line;
            // the attempts after it cannot match the same argument, so missing is still set.
            return usage_error("option '%s' needs a value", argv[i]);
        } else {
            return usage_error("unknown option '%s'", argv[i]);
        }
    }
    if (request.source == nullptr)
        return usage_error("%s", "pack needs a SOURCE file");
    return pack_file(request) ? 0 : kFailure;
}

// Follows the same operand rules as run_pack, but no option here takes a value, so i moves only by
// the loop.
int run_check(int argc, char** argv)
{
    const char* container = nullptr;
    bool quiet = false;
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            if (container != nullptr)
                return usage_error("unexpected argument '%s'", argv[i]);
            container = argv[i];
        } else if (arg == "--") {
            options_done = true;
        } else if (is_option(arg, "-q", "--quiet")) {
            quiet = true;
        } else {
            return usage_error("unknown option '%s'", argv[i]);
        }
    }
    if (container == nullptr)
        return usage_error("%s", "check needs a CONTAINER file");
    bool ok = check_container(container, stdout, quiet);
    // Lines still buffered may fail to be written only now, and a report that was not delivered
    // must not end with status 0, even when every record was ok.
    if (std::fflush(stdout) != 0)
        return kFailure;
    return ok ? 0 : kFailure;
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    if (argc < 2)
        return usage_error("%s", "missing command");
    std::string_view command = argv[1];
    // Runs before the command is looked at, so "kwiltool --help" and "kwiltool pack --help" both
    // print the help without needing a valid command or a source. After "--" the same words are
    // operands and are left to the command.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (is_option(arg, "-h", "--help")) {
            std::fputs(kHelp, stdout);
            // The flush makes a failed write of the help show in the exit status.
            return std::fflush(stdout) == 0 ? 0 : kFailure;
        }
        if (is_option(arg, "-V", "--version")) {
            std::fputs("kwiltool 1.0\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : kFailure;
        }
    }
    if (command == "pack")
        return run_pack(argc, argv);
    if (command == "check")
        return run_check(argc, argv);
    return usage_error("unknown command '%s'", argv[1]);
}
