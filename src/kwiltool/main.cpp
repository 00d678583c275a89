// kwiltool: packs files into KWIL containers, checks containers and
// unpacks them.
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <getopt.h>

#include "kwiltool/check.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/pack.h"
#include "kwiltool/publish.h"
#include "kwiltool/source_tree.h"
#include "kwiltool/unpack.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

// The help: an overview, and each command's own part, which "kwiltool
// COMMAND --help" and "kwiltool help COMMAND" print alone. Every line fits
// 80 columns.
const char kOverview[] =
    "Usage: kwiltool pack SOURCE... [OPTION]...       write KWIL containers\n"
    "       kwiltool check CONTAINER... [OPTION]...   report every record\n"
    "       kwiltool unpack CONTAINER... [OPTION]...  write the files they hold\n"
    "       kwiltool list CONTAINER...                a line for each container\n"
    "       kwiltool help [COMMAND]                   this help, or a command's\n"
    "\n"
    "  -h, --help         print this help; after a command, that command's\n"
    "  -V, --version      print the version\n"
    "\n"
    "Exit status: 0 success (check, unpack: every record ok), 1 failure,\n"
    "2 usage error.\n";

const char kPackHelp[] =
    "Usage: kwiltool pack SOURCE... [-o OUT.kwl] [-C DIR] [-r] [--name NAME]\n"
    "                     [--note TEXT] [-l LEVEL | -0 ... -9] [-c] [-f] [-k] [-v]\n"
    "                     [-T N]\n"
    "Writes a KWIL container that kwil2file turns back into SOURCE, one per\n"
    "SOURCE; '-' reads standard input (then --name is needed).\n"
    "  -o, --output OUT   the container to write, with one SOURCE (default:\n"
    "                     SOURCE's base name with .kwl appended, here)\n"
    "  -C, --directory DIR  write the containers below DIR, which must exist\n"
    "  -r, --recursive    pack every regular file below a directory SOURCE,\n"
    "                     links not followed, each container beside its file\n"
    "                     (with -C: in the same place below DIR/SOURCE's name)\n"
    "  --name NAME        the name stored for kwil2file to create (default:\n"
    "                     SOURCE's base name); at most 31 bytes, relative\n"
    "  --note TEXT        the note stored in the header, at most 55 bytes\n"
    "  -l, --level LEVEL  zlib compression level, 0 to 9 (default 9); also\n"
    "                     -0 ... -9, --fast (1) and --best (9)\n"
    "  -c, --stdout       write the container to standard output\n"
    "  -f, --force        replace an existing OUT\n"
    "  -T, --threads N    pack on N threads, 0 for one per processor (default:\n"
    "                     KWIL_THREADS, or one per processor); the container is\n"
    "                     the same whatever N\n"
    "  -k, --keep         accepted: sources are never removed\n"
    "  -v, --verbose      a line for each container written: sizes and ratio\n"
    "  -h, --help         print this help\n";

const char kCheckHelp[] =
    "Usage: kwiltool check CONTAINER... [-q]\n"
    "Reads each CONTAINER as kwil2file does and reports every record; '-'\n"
    "reads a container from standard input. With several, a last line\n"
    "counts the containers ok and not ok.\n"
    "  -q, --quiet        print the summary line only\n"
    "  -h, --help         print this help\n";

const char kListHelp[] =
    "Usage: kwiltool list CONTAINER...\n"
    "Reads each CONTAINER as check does and prints a line for it: its\n"
    "records, its size, the size of the file kwil2file writes, the ratio\n"
    "between them, its records not ok and its stored name; with several, a\n"
    "total. '-' reads a container from standard input.\n"
    "  -h, --help         print this help\n";

const char kUnpackHelp[] =
    "Usage: kwiltool unpack CONTAINER... [-C DIR] [-c] [-o NAME] [-f] [-q] [-v]\n"
    "Writes the file each CONTAINER holds, as kwil2file does, making the\n"
    "directories its stored name needs below DIR; '-' reads a container from\n"
    "standard input.\n"
    "  -C, --directory DIR  write below DIR, which must exist (default: here)\n"
    "  -c, --stdout       write to standard output, in argument order\n"
    "  -o, --output NAME  write NAME instead of the stored name (one CONTAINER)\n"
    "  -f, --force        replace an existing file\n"
    "  -q, --quiet        no line per record that is not ok\n"
    "  -v, --verbose      a line for each file written and directory made\n"
    "  -h, --help         print this help\n";

// Values of the long options that have no short form.
constexpr int kNameOption = 256;
constexpr int kNoteOption = 257;

// Every long option, once, with the commands that take it (top: before
// any command, where only --help and --version stand).
enum CommandBit : unsigned { kTop = 1, kPack = 2, kCheck = 4, kUnpack = 8, kList = 16 };
constexpr unsigned kEveryCommand = kTop | kPack | kCheck | kUnpack | kList;

struct LongOption {
    option form;
    unsigned commands;
};

constexpr LongOption kLongOptions[] = {
    {{"output", required_argument, nullptr, 'o'}, kPack | kUnpack},
    {{"name", required_argument, nullptr, kNameOption}, kPack},
    {{"note", required_argument, nullptr, kNoteOption}, kPack},
    {{"level", required_argument, nullptr, 'l'}, kPack},
    {{"fast", no_argument, nullptr, '1'}, kPack},
    {{"best", no_argument, nullptr, '9'}, kPack},
    {{"stdout", no_argument, nullptr, 'c'}, kPack | kUnpack},
    {{"force", no_argument, nullptr, 'f'}, kPack | kUnpack},
    {{"threads", required_argument, nullptr, 'T'}, kPack},
    {{"keep", no_argument, nullptr, 'k'}, kPack},
    {{"quiet", no_argument, nullptr, 'q'}, kCheck | kUnpack},
    {{"verbose", no_argument, nullptr, 'v'}, kPack | kUnpack},
    {{"directory", required_argument, nullptr, 'C'}, kPack | kUnpack},
    {{"recursive", no_argument, nullptr, 'r'}, kPack},
    {{"help", no_argument, nullptr, 'h'}, kEveryCommand},
    {{"version", no_argument, nullptr, 'V'}, kEveryCommand},
};

using OptionTable = std::array<option, std::size(kLongOptions) + 1>;

// The table getopt_long takes for command: its long options, then the end.
constexpr OptionTable options_of(CommandBit command)
{
    OptionTable table{};
    std::size_t used = 0;
    for (const LongOption& candidate : kLongOptions)
        if (candidate.commands & command)
            table[used++] = candidate.form;
    table[used] = {nullptr, 0, nullptr, 0};
    return table;
}

constexpr OptionTable kTopOptions = options_of(kTop);
constexpr OptionTable kPackOptions = options_of(kPack);
constexpr OptionTable kCheckOptions = options_of(kCheck);
constexpr OptionTable kUnpackOptions = options_of(kUnpack);
constexpr OptionTable kListOptions = options_of(kList);

// The long options whose names begin with name (getopt_long takes any
// unambiguous abbreviation): how many, and the last of them.
int long_options_named(std::string_view name, const option* longs, const option** match)
{
    int matches = 0;
    for (const option* o = longs; o->name != nullptr; ++o) {
        if (std::string_view(o->name).substr(0, name.size()) == name) {
            if (o->name == name)
                return *match = o, 1;
            ++matches;
            *match = o;
        }
    }
    return matches;
}

// Turns what getopt_long returned for a bad option, '?' or ':', into a
// usage error. getopt_long's own messages are off (opterr is 0), so that
// every error reads alike. A long option is the argument getopt_long has
// just passed, argv[optind - 1], and optopt is then its value or 0; a short
// one is optopt alone, since a bundle like "-xf" leaves optind on it.
int option_error(int found, char** argv, const option* longs)
{
    const char* given = argv[optind - 1];
    std::string_view name;
    const option* match = nullptr;
    int matches = 0;
    bool has_value = false;
    if (std::strncmp(given, "--", 2) == 0) {
        name = std::string_view(given + 2);
        has_value = name.find('=') != std::string_view::npos;
        name = name.substr(0, name.find('='));
        matches = long_options_named(name, longs, &match);
    }
    bool is_long = !name.empty() && (optopt == 0 || (matches == 1 && match->val == optopt));
    auto length = static_cast<int>(name.size());
    if (!is_long && found == ':')
        return usage_error("option '-%c' needs a value", optopt);
    if (!is_long)
        return usage_error("unknown option '-%c'", optopt);
    // mingw-w64's getopt_long gives ':' also for a value where none is
    // taken, glibc's '?': the option itself says which it is.
    if (matches == 1 && match->has_arg == no_argument && has_value)
        return usage_error("option '--%s' takes no value", match->name);
    if (matches == 1 && found == ':')
        return usage_error("option '--%s' needs a value", match->name);
    if (matches > 1)
        return usage_error("option '--%.*s' is ambiguous", length, name.data());
    return usage_error("unknown option '--%.*s'", length, name.data());
}

// Closes standard output, so that what it still buffers is written, and
// returns status; a failed write, then or earlier, fails the run. A failed
// write before the close is reported here unless reported says the
// command reported its own already. Only for runs that wrote to it: a
// closed standard output that was never used is no failure.
int close_standard_output(int status, bool reported = false)
{
    bool failed_before = std::ferror(stdout) != 0;
    // What is still buffered is written by a flush of its own first: the
    // flush sets errno where it fails, where a close may not.
    errno = 0;
    bool close_failed = std::fflush(stdout) != 0;
    int close_error = close_failed ? failed_errno() : 0;
    if (std::fclose(stdout) != 0 && !close_failed) {
        close_failed = true;
        close_error = errno;
    }
    if (!failed_before && !close_failed)
        return status;
    if (failed_before && reported)
        return kFailure;
    // An earlier failure leaves no errno of its own when the close
    // succeeds: the first failed write kept it.
    int error = close_failed && close_error != 0 ? close_error : first_write_error();
    if (error != 0)
        report_error("standard output", "cannot write", error);
    else
        report("standard output", "cannot write");
    return kFailure;
}

int print_help(const char* help)
{
    emit(stdout, "%s", help);
    return close_standard_output(0);
}

int print_version()
{
    emit(stdout, "%s", "kwiltool 1.0\n");
    return close_standard_output(0);
}

// The options every command takes, --help and --version, and the answer
// to a bad one: what a command's loop returns for any option of no meaning
// of its own.
int shared_option(int found, char** argv, const option* longs, const char* help)
{
    if (found == 'h')
        return print_help(help);
    if (found == 'V')
        return print_version();
    return option_error(found, argv, longs);
}

// Reads a thread count: digits only; 0 stands for one thread per processor,
// and no count, however many digits it has, goes beyond the processors this
// process may run on. Returns false for anything else.
bool parse_threads(const char* text, unsigned* threads)
{
    const char* end = text + std::strlen(text);
    unsigned long long value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    if (text == end || stop != end || (error != std::errc{} && error != std::errc::result_out_of_range))
        return false;
    unsigned processors = processor_count();
    bool too_many = error == std::errc::result_out_of_range || value > processors;
    *threads = value == 0 || too_many ? processors : static_cast<unsigned>(value);
    return true;
}

// Starts getopt_long afresh on argv, whose argv[0] is the command: 0 makes
// both glibc's and mingw-w64's getopt_long forget an earlier parse.
void restart_options()
{
    optind = 0;
    opterr = 0;
}

// Standard input can be read once: '-' may stand once among the operands.
int operands_problem(int argc, char** argv, const char* operand)
{
    int dashes = 0;
    for (int i = optind; i < argc; ++i)
        dashes += std::strcmp(argv[i], "-") == 0;
    if (dashes > 1)
        return usage_error("'-' (standard input) as %s more than once", operand);
    return 0;
}

// The status of a run of which failed of operands failed: with several, a
// line counts the failures; standard output, when the run wrote to it, is
// closed, and a failure of the close reported (the commands report the
// failed writes they meet).
int end_of_run(int failed, int operands, const char* noun, bool wrote_stdout)
{
    int status = failed > 0 ? kFailure : 0;
    if (failed > 0 && operands > 1)
        report(nullptr, "%d of %d %s failed", failed, operands, noun);
    return wrote_stdout ? close_standard_output(status, true) : status;
}

// True when path names a directory (or a link to one), the user's own.
bool names_directory(const char* path)
{
    Directory* dir = open_directory(path);
    close_directory(dir);
    return dir != nullptr;
}

// Whether standard output may take what the run writes there: not when it
// is one of the run's inputs, which a later step would read with the lines
// of an earlier one in it. Judged for every operand before anything is
// written; reports it, naming the input when there are several (one is
// how a message names the one input of a run of one, inputs_are how it
// names an input of several), and returns false.
bool standard_output_allowed(const RunFiles& run, const char* one, const char* inputs_are)
{
    FileHandle out = handle_of(stdout);
    FileSide side = side_of(out);
    char* path = static_cast<char*>(std::malloc(kPathSize));
    const char* name = path != nullptr && system_path_of(out, path, kPathSize) ? base_name(path) : "";
    const RunFile* file = run_file_at(run, side, name);
    std::free(path);
    if (file == nullptr)
        return true;
    if (run.files.size() == 1)
        return report("standard output", "is %s", one);
    return report("standard output", "is %s, %s", escape_path(file->path).c_str(), inputs_are);
}

// The operands from optind on, as the inputs of a run.
RunFiles containers_of(int argc, char** argv)
{
    RunFiles run;
    for (int i = optind; i < argc; ++i)
        add_run_input(run, argv[i]);
    return run;
}

// For check and list (command), which write their lines to standard
// output: the status a problem with the CONTAINER operands ends the run
// with, said once (none, '-' twice, standard output one of them); 0 when
// there is none.
int report_operands_problem(int argc, char** argv, const char* command)
{
    if (optind >= argc)
        return usage_error("%s needs a CONTAINER file", command);
    if (int problem = operands_problem(argc, argv, "CONTAINER"); problem != 0)
        return problem;
    if (!standard_output_allowed(containers_of(argc, argv), "the container itself",
                                 "a container of this run"))
        return kFailure;
    return 0;
}

// A pack run's count of sources and of those that failed; a directory
// that -r cannot read counts as a source that failed.
struct PackRun {
    PackRequest* request;
    int sources;
    int failed;
};

// pack -r of the directory tree: every regular file below it, each as a
// SOURCE of its own.
void pack_tree(PackRun& packing, const char* tree)
{
    TreeVisitor visitor{
        [](void* context, const Directory* dir, const char* name, const std::string& path,
           const std::string& below) {
            auto* run = static_cast<PackRun*>(context);
            PackRequest& request = *run->request;
            request.source = path.c_str();
            request.below = below.c_str();
            request.source_dir = dir;
            request.source_name = name;
            ++run->sources;
            if (!pack_file(request))
                ++run->failed;
            request.below = nullptr;
            request.source_dir = nullptr;
            request.source_name = nullptr;
        },
        [](void* context, const std::string& path, const char* why) {
            if (static_cast<PackRun*>(context)->request->verbose)
                tell("%s: %s: not packed", escape_path(path).c_str(), why);
        },
        [](void* context, const std::string& path, int error) {
            auto* run = static_cast<PackRun*>(context);
            ++run->sources;
            ++run->failed;
            report_error(path.c_str(), "cannot read", error);
        },
        &packing};
    packing.request->tree = tree;
    walk_source_tree(tree, visitor);
    packing.request->tree = nullptr;
}

// Options come before, after or between the operands; "--" ends them.
int run_pack(int argc, char** argv)
{
    RunFiles run;
    PackRequest request{nullptr, nullptr, nullptr, "", 9, false, processor_count(), false, &run,
                        nullptr, nullptr, nullptr, false, nullptr, nullptr};
    bool threads_given = false, recursive = false;
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":o:l:cfkT:C:rvhV0123456789",
                                         kPackOptions.data(), nullptr)) != -1;) {
        switch (found) {
        case 'C':
            request.dir = optarg;
            break;
        case 'r':
            recursive = true;
            break;
        case 'v':
            request.verbose = true;
            break;
        case 'o':
            request.output = optarg;
            break;
        case kNameOption:
            request.name = optarg;
            break;
        case kNoteOption:
            request.note = optarg;
            break;
        case 'l':
            if (std::strlen(optarg) != 1 || optarg[0] < '0' || optarg[0] > '9')
                return usage_error("level must be 0 to 9, not '%s'", optarg);
            request.level = optarg[0] - '0';
            break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            request.level = found - '0';  // -9 as gzip's users type it; the last one counts
            break;
        case 'c':
            request.to_stdout = true;
            break;
        case 'f':
            request.force = true;
            break;
        case 'T':
            if (!parse_threads(optarg, &request.threads))
                return usage_error("threads must be a number, not '%s'", optarg);
            threads_given = true;
            break;
        case 'k':
            break;  // for the fingers of gzip's users: no source is ever removed
        default:
            return shared_option(found, argv, kPackOptions.data(), kPackHelp);
        }
    }
    // The environment's count only where -T gave none; set to nothing, as a
    // shell's KWIL_THREADS= sets it, it counts as not set.
    if (const char* value = std::getenv("KWIL_THREADS");
        !threads_given && value != nullptr && *value != '\0' &&
        !parse_threads(value, &request.threads))
        return usage_error("KWIL_THREADS must be a number of threads, not '%s'", value);
    if (optind >= argc)
        return usage_error("%s", "pack needs a SOURCE file");
    int sources = argc - optind;
    if (sources > 1 && request.output != nullptr)
        return usage_error("%s", "-o takes one SOURCE only");
    if (request.to_stdout && (request.output != nullptr || sources > 1 || request.dir != nullptr))
        return usage_error("%s", "-c takes one SOURCE and no -o or -C");
    if (recursive && (request.output != nullptr || request.to_stdout))
        return usage_error("%s", "-r takes no -o or -c");
    if (int problem = operands_problem(argc, argv, "SOURCE"); problem != 0)
        return problem;
    for (int i = optind; i < argc; ++i) {
        if (std::strcmp(argv[i], "-") == 0 && sources > 1)
            return usage_error("%s", "'-' as SOURCE takes a run of its own, with --name");
        if (std::strcmp(argv[i], "-") == 0 && request.name == nullptr)
            return usage_error("%s", "'-' as SOURCE needs --name");
    }
    // One name stored in every container of the run would have unpack
    // refuse all but the first.
    if (request.name != nullptr && (sources > 1 || recursive))
        return usage_error("%s", "--name takes one SOURCE and no -r");
    if (request.dir != nullptr && !output_directory_allowed(request.dir))
        return kFailure;
    for (int i = optind; i < argc; ++i)
        add_run_input(run, argv[i]);
    PackRun packing{&request, 0, 0};
    for (int i = optind; i < argc; ++i) {
        request.source = argv[i];
        if (recursive && std::strcmp(argv[i], "-") != 0 && names_directory(argv[i])) {
            pack_tree(packing, argv[i]);
            continue;
        }
        ++packing.sources;
        if (!pack_file(request))
            ++packing.failed;
    }
    return end_of_run(packing.failed, packing.sources, "sources", request.to_stdout);
}

int run_unpack(int argc, char** argv)
{
    RunFiles run;
    UnpackRequest request{nullptr, nullptr, false, false, false, false, &run};
    restart_options();
    for (int found;
         (found = getopt_long(argc, argv, ":C:co:fqvhV", kUnpackOptions.data(), nullptr)) != -1;) {
        switch (found) {
        case 'C':
            request.dir = optarg;
            break;
        case 'c':
            request.to_stdout = true;
            break;
        case 'o':
            request.output = optarg;
            break;
        case 'f':
            request.force = true;
            break;
        case 'q':
            request.quiet = true;
            break;
        case 'v':
            request.verbose = true;
            break;
        default:
            return shared_option(found, argv, kUnpackOptions.data(), kUnpackHelp);
        }
    }
    if (optind >= argc)
        return usage_error("%s", "unpack needs a CONTAINER file");
    int containers = argc - optind;
    if (containers > 1 && request.output != nullptr)
        return usage_error("%s", "-o takes one CONTAINER only");
    if (request.to_stdout && (request.output != nullptr || request.dir != nullptr))
        return usage_error("%s", "-c excludes -o and -C");
    if (int problem = operands_problem(argc, argv, "CONTAINER"); problem != 0)
        return problem;
    if (request.dir != nullptr && !output_directory_allowed(request.dir))
        return kFailure;
    if (request.to_stdout)
        set_binary_mode(stdout);
    int failed = 0;
    for (int i = optind; i < argc; ++i)
        add_run_input(run, argv[i]);
    if (request.to_stdout &&
        !standard_output_allowed(run, "the container itself", "a container of this run"))
        return kFailure;
    for (int i = optind; i < argc; ++i)
        if (!unpack_container(argv[i], request))
            ++failed;
    return end_of_run(failed, containers, "containers", request.to_stdout);
}

int run_check(int argc, char** argv)
{
    bool quiet = false;
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":qhV", kCheckOptions.data(), nullptr)) != -1;) {
        switch (found) {
        case 'q':
            quiet = true;
            break;
        default:
            return shared_option(found, argv, kCheckOptions.data(), kCheckHelp);
        }
    }
    if (int problem = report_operands_problem(argc, argv, "check"); problem != 0)
        return problem;
    int containers = argc - optind, not_ok = 0;
    for (int i = optind; i < argc; ++i) {
        // A blank line between two full reports, as between two files' lines.
        if (i > optind && !quiet)
            emit(stdout, "\n");
        if (!check_container(argv[i], stdout, quiet))
            ++not_ok;
    }
    if (containers > 1)
        emit(stdout, "total: %d containers: %d ok, %d not ok\n", containers,
             containers - not_ok, not_ok);
    return close_standard_output(not_ok == 0 ? 0 : kFailure);
}

// One line of list's table: the ratio is the share of the output that
// writing_bytes of container save, as gzip -l gives it; output and ratio
// are "-" where kwil2file writes no file, and the ratio also for an empty
// one. What else makes the container not ok follows the name, in check's
// words.
void print_listing(const ContainerListing& listing, const char* name,
                   std::uint64_t writing_bytes)
{
    std::string ratio = listing.writes_file ? saved_share(writing_bytes, listing.output_bytes)
                                            : "-";
    std::string output = listing.writes_file ? std::to_string(listing.output_bytes) : "-";
    bool problem = listing.problems[0] != '\0';
    emit(stdout, "%8zu  %12llu  %12s  %9s  %6zu  %s%s%s%s\n", listing.records,
         static_cast<unsigned long long>(listing.container_bytes), output.c_str(),
         ratio.c_str(), listing.not_ok, name, problem ? "  (" : "", listing.problems,
         problem ? ")" : "");
}

// kwiltool list CONTAINER...: a line for each, in argument order, and a
// total for several. Status 1 when check would find any of them not ok.
int run_list(int argc, char** argv)
{
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":hV", kListOptions.data(), nullptr)) != -1;)
        return shared_option(found, argv, kListOptions.data(), kListHelp);
    if (int problem = report_operands_problem(argc, argv, "list"); problem != 0)
        return problem;
    ContainerListing total{};
    // The total's ratio is that of the files kwil2file writes.
    std::uint64_t writing_bytes = 0;
    int containers = argc - optind, failed = 0, listed = 0;
    for (int i = optind; i < argc; ++i) {
        ContainerListing listing{};
        if (!list_container(argv[i], &listing))
            ++failed;
        if (!listing.read)
            continue;  // said on standard error
        if (listed++ == 0)
            emit(stdout, "%8s  %12s  %12s  %9s  %6s  %s\n", "records", "container", "output",
                 "ratio", "not ok", "stored name");
        total.records += listing.records;
        total.container_bytes += listing.container_bytes;
        if (listing.writes_file) {
            total.writes_file = true;
            total.output_bytes += listing.output_bytes;
            writing_bytes += listing.container_bytes;
        }
        total.not_ok += listing.not_ok;
        print_listing(listing, escape_text(listing.stored_name).text.c_str(),
                      listing.container_bytes);
    }
    // The total sums the containers listed, and says so when some could
    // not be read.
    if (containers > 1 && listed > 0) {
        char name[48];
        if (listed < containers)
            std::snprintf(name, sizeof name, "(%d of %d containers)", listed, containers);
        else
            std::snprintf(name, sizeof name, "(%d containers)", containers);
        print_listing(total, name, writing_bytes);
    }
    return close_standard_output(failed == 0 ? 0 : kFailure);
}

// kwiltool help [COMMAND]: the overview, or that command's part of it.
// Options as everywhere: -h asks for the same help, -V the version.
int run_help(int argc, char** argv)
{
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":hV", kTopOptions.data(), nullptr)) != -1;)
        if (found != 'h')
            return shared_option(found, argv, kTopOptions.data(), kOverview);
    if (optind == argc)
        return print_help(kOverview);
    if (argc - optind > 1)
        return usage_error("unexpected argument '%s'", argv[optind + 1]);
    std::string_view command = argv[optind];
    if (command == "pack")
        return print_help(kPackHelp);
    if (command == "check")
        return print_help(kCheckHelp);
    if (command == "unpack")
        return print_help(kUnpackHelp);
    if (command == "list")
        return print_help(kListHelp);
    if (command == "help")
        return print_help(kOverview);
    return usage_error("unknown command '%s'", argv[optind]);
}

// Runs the command that argv names and returns the exit status.
int run_command(int argc, char** argv)
{
    // Before the command only --help and --version can stand; "+" stops at
    // the command, whose own options are parsed after it.
    restart_options();
    for (int found; (found = getopt_long(argc, argv, "+:hV", kTopOptions.data(), nullptr)) != -1;) {
        if (found == 'h')
            return print_help(kOverview);
        if (found == 'V')
            return print_version();
        return option_error(found, argv, kTopOptions.data());
    }
    if (optind >= argc)
        return usage_error("%s", "missing command");
    int first = optind;
    std::string_view command = argv[first];
    if (command == "pack")
        return run_pack(argc - first, argv + first);
    if (command == "check")
        return run_check(argc - first, argv + first);
    if (command == "unpack")
        return run_unpack(argc - first, argv + first);
    if (command == "list")
        return run_list(argc - first, argv + first);
    if (command == "help")
        return run_help(argc - first, argv + first);
    return usage_error("unknown command '%s'", argv[first]);
}

// run_command, whose failed reservation ends the run as any failure does.
// The standard library's containers report one by throwing; nothing of
// this program's own throws. One line, and no temporary file left.
int run_guarded(int argc, char** argv)
{
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        remove_listed_files();
        report(nullptr, "out of memory");
        return kFailure;
    }
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    // Not on the stack the user's limit sizes: the libraries' own calls
    // (resolving a symbol on first use saves every register there) take
    // more of it than a small limit leaves.
    return run_on_own_stack(run_guarded, argc, argv);
}
