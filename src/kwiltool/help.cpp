/*
 * Holds the program's help as constant strings, one general text and one for each of five
 * commands, and prints them or the version line. A command value picks its text in help_text,
 * print_help sends that text to standard output through emit, and closing the stream gives the
 * run's exit status. The version line takes the same way out. The texts are fixed at compile time
 * and nothing derives them from the option parsing, so a changed option, default or limit has to
 * be changed here by hand as well.
 */
#include "kwiltool/help.h"

#include <cstdio>

#include <zlib.h>

#include "kwiltool/diagnostics.h"
#include "kwiltool/standard_output.h"

namespace {

// The help: an overview, and each command's own part, which "kwiltool
// COMMAND --help" and "kwiltool help COMMAND" print alone. Every line fits
// 80 columns.
const char kOverview[] =
    "Usage: kwiltool pack SOURCE... [OPTION]...        write KWIL containers\n"
    "       kwiltool check CONTAINER... [OPTION]...    report every record\n"
    "       kwiltool unpack CONTAINER... [OPTION]...   write the files they hold\n"
    "       kwiltool recover CONTAINER... [OPTION]...  what a damaged one holds\n"
    "       kwiltool list CONTAINER... [OPTION]...     a line for each container\n"
    "       kwiltool help [COMMAND]                    this help, or a command's\n"
    "\n"
    "  -h, --help         print this help; after a command, that command's\n"
    "  -V, --version      print the version, and zlib's as built and as run\n"
    "\n"
    "Exit status: 0 success (check, unpack: every record ok; recover: the whole\n"
    "source), 1 failure, 2 usage error.\n";

// The compiler joins these adjacent literals into one string, so each piece carries its own \n;
// without it two lines of the help would run together. The figures in it (31 bytes of name, 55 of
// note, level 9) are plain words, not taken from constants. The line -v promises is tell_sizes':
// 1000 bytes packed into 134 end in "1000 -> 134 bytes, 86.6% saved".
const char kPackHelp[] =
    "Usage: kwiltool pack SOURCE... [-o OUT.kwl] [-C DIR] [-r] [--name NAME]\n"
    "                     [--note TEXT] [-l LEVEL | -0 ... -9] [-c] [-f] [-k] [-v]\n"
    "                     [-T N]\n"
    "Writes a KWIL container that kwil2file turns back into SOURCE, one per\n"
    "SOURCE; '-' reads standard input (then --name is needed).\n"
    "  -o, --output OUT   the container to write, with one SOURCE (default:\n"
    "                     SOURCE's base name with .kwl appended, here); '-' is\n"
    "                     standard output, as -c (a file named '-': ./-)\n"
    "  -C, --directory DIR  write the containers below DIR, which must exist\n"
    "  -r, --recursive    pack every regular file below a directory SOURCE,\n"
    "                     links not followed, each container beside its file\n"
    "                     (with -C: in the same place below DIR/SOURCE's name)\n"
    "  --name NAME        the name stored for kwil2file to create (default:\n"
    "                     SOURCE's base name); at most 31 bytes, relative\n"
    "  --note TEXT        the note stored in the header, at most 55 bytes\n"
    "  -l, --level LEVEL  zlib compression level, one digit 0 to 9 (default 9);\n"
    "                     also -0 ... -9, bundled too (-9c), --fast (1), --best (9)\n"
    "  -c, --stdout       write the container to standard output\n"
    "  -f, --force        replace an existing OUT\n"
    "  -T, --threads N    pack on N threads, 0 for one per processor (default:\n"
    "                     KWIL_THREADS, or one per processor); the container is\n"
    "                     the same whatever N\n"
    "  -k, --keep         accepted: sources are never removed\n"
    "  -v, --verbose      a line for each container written: sizes and ratio\n"
    "  -h, --help         print this help\n";

// The promise of one object a line rests on json_container_end, which writes the closing brace and
// the newline together. Leaving out the records drops the whole "entries" key, while the counts of
// verdicts stay.
const char kCheckHelp[] =
    "Usage: kwiltool check CONTAINER... [-q] [--json]\n"
    "Reads each CONTAINER as kwil2file does and reports every record; '-'\n"
    "reads a container from standard input. With several, a last line\n"
    "counts the containers ok and not ok.\n"
    "  -q, --quiet        print the summary line only, after the container's\n"
    "                     path (with --json: leave out the records)\n"
    "  --json             instead of the report, one JSON object a line for\n"
    "                     each CONTAINER, every record's verdict in it\n"
    "  -h, --help         print this help\n";

// The ratio is "-" in a listing that has none, and null in the JSON form, so a script need not
// parse the dash.
const char kListHelp[] =
    "Usage: kwiltool list CONTAINER... [--json]\n"
    "Reads each CONTAINER as check does and prints a line for it: its\n"
    "records, its size, the size of the file kwil2file writes, the ratio\n"
    "between them, its records not ok, its path and its stored name; with\n"
    "several, a total. '-' reads a container from standard input.\n"
    "  --json             instead of the table, one JSON object a line for\n"
    "                     each CONTAINER: check's, without the records\n"
    "  -h, --help         print this help\n";

// -v can be joined with -c: what tell prints goes to standard error, so the file's bytes on
// standard output stay unmixed.
const char kUnpackHelp[] =
    "Usage: kwiltool unpack CONTAINER... [-C DIR] [-c] [-o NAME] [-f] [-q] [-v]\n"
    "Writes the file each CONTAINER holds, as kwil2file does, making the\n"
    "directories its stored name needs below DIR; '-' reads a container from\n"
    "standard input.\n"
    "  -C, --directory DIR  write below DIR, which must exist (default: here)\n"
    "  -c, --stdout       write to standard output, in argument order\n"
    "  -o, --output NAME  write NAME instead of the stored name (one CONTAINER);\n"
    "                     '-' is standard output, as -c (a file named '-': ./-)\n"
    "  -f, --force        replace an existing file\n"
    "  -q, --quiet        no line per record that is not ok\n"
    "  -v, --verbose      a line for each file written and directory made\n"
    "  -h, --help         print this help\n";

// Here -o and --name differ: -o gives the path itself, --name a name placed below DIR. The exit
// status is spelled out because success has two conditions: a run that wrote the whole source but
// had to guess its name does not end with 0.
const char kRecoverHelp[] =
    "Usage: kwiltool recover CONTAINER... [-C DIR] [-c] [-o NAME] [--name NAME]\n"
    "                        [-f] [-v]\n"
    "Writes what each CONTAINER holds where its header or table is damaged, as\n"
    "far as its records can be found, and tells how on standard error; where\n"
    "the table holds together, the file kwil2file writes. '-' reads a container\n"
    "from standard input.\n"
    "  -C, --directory DIR  write below DIR, which must exist (default: here)\n"
    "  -c, --stdout       write to standard output, in argument order\n"
    "  -o, --output NAME  write NAME instead (one CONTAINER); '-' is standard\n"
    "                     output, as -c (a file named '-': ./-)\n"
    "  --name NAME        the name to write below DIR (one CONTAINER; default: the\n"
    "                     stored name, or where it is refused, the container's\n"
    "                     own without .kwl)\n"
    "  -f, --force        replace an existing file\n"
    "  -v, --verbose      a line for each file written and directory made\n"
    "  -h, --help         print this help\n"
    "Exit status 0 only when the whole source was written under a name not\n"
    "guessed.\n";

} // namespace

// The pointer is to a constant array that lives as long as the program: the caller neither frees
// it nor finds it null.
const char* help_text(Command topic)
{
    switch (topic) {
    case Command::pack:
        return kPackHelp;
    case Command::check:
        return kCheckHelp;
    case Command::unpack:
        return kUnpackHelp;
    case Command::recover:
        return kRecoverHelp;
    case Command::list:
        return kListHelp;
    // Also takes a Command added without a case of its own, which would then show the overview
    // with no error.
    default:
        return kOverview;
    }
}

int print_help(Command topic)
{
    // The text goes in as an argument, not as the format, so a percent sign added to a help text
    // prints as it is.
    emit(stdout, "%s", help_text(topic));
    // A text this short may sit in the stream's buffer until the close, so a full disk can show
    // only here, after emit has seen no failure. That is why the status comes from the close.
    return close_standard_output(0);
}

// Needs no Command: the line is the same whatever else was asked.
int print_version()
{
    // The zlib of the headers it was built with, and the one it runs with:
    // a shared library may since have been replaced.
    emit(stdout, "kwiltool 1.0 (zlib %s, running %s)\n", ZLIB_VERSION, zlibVersion());
    // Has to come last, as nothing can be written to standard output once it is closed.
    return close_standard_output(0);
}
