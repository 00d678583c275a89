#include "kwiltool/arguments.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <getopt.h>

#include "kwil/container_writer.h"
#include "kwil/name_rules.h"
#include "kwiltool/publish.h"
#include "platform/files.h"

namespace {

// Values of the long options that have no short form.
constexpr int kNameOption = 256;
constexpr int kNoteOption = 257;
constexpr int kJsonOption = 258;

// Every long option, once, with the commands that take it (top: before
// any command, where only --help and --version stand).
enum CommandBit : unsigned {
    kTop = 1,
    kPack = 2,
    kCheck = 4,
    kUnpack = 8,
    kList = 16,
    kRecover = 32,
};
constexpr unsigned kEveryCommand = kTop | kPack | kCheck | kUnpack | kList | kRecover;
// unpack's outputs, which recover writes too.
constexpr unsigned kUnpacked = kUnpack | kRecover;

struct LongOption {
    option form;
    unsigned commands;
};

constexpr LongOption kLongOptions[] = {
    {{"output", required_argument, nullptr, 'o'}, kPack | kUnpacked},
    {{"name", required_argument, nullptr, kNameOption}, kPack | kRecover},
    {{"note", required_argument, nullptr, kNoteOption}, kPack},
    {{"level", required_argument, nullptr, 'l'}, kPack},
    {{"fast", no_argument, nullptr, '1'}, kPack},
    {{"best", no_argument, nullptr, '9'}, kPack},
    {{"stdout", no_argument, nullptr, 'c'}, kPack | kUnpacked},
    {{"force", no_argument, nullptr, 'f'}, kPack | kUnpacked},
    {{"threads", required_argument, nullptr, 'T'}, kPack},
    {{"keep", no_argument, nullptr, 'k'}, kPack},
    {{"quiet", no_argument, nullptr, 'q'}, kCheck | kUnpack},
    {{"json", no_argument, nullptr, kJsonOption}, kCheck | kList},
    {{"verbose", no_argument, nullptr, 'v'}, kPack | kUnpacked},
    {{"directory", required_argument, nullptr, 'C'}, kPack | kUnpacked},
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
constexpr OptionTable kRecoverOptions = options_of(kRecover);

// Starts getopt_long afresh on argv, whose argv[0] is the command: 0 makes
// both glibc's and mingw-w64's getopt_long forget an earlier parse. Its own
// messages are off, so that every error reads alike.
void restart_options()
{
    optind = 0;
    opterr = 0;
}

// A line that asks for command, none of its options given yet: pack's
// defaults (level 9, no note, a thread for each processor), the rest off.
CommandLine line_for(Command command, const ArgumentContext& context)
{
    CommandLine line{};
    line.command = command;
    line.pack.note = "";
    line.pack.level = 9;
    line.pack.threads = context.processors;
    return line;
}

// The line of a usage error: format, with one "%.*s", shows text.
CommandLine usage(const char* format, std::string_view text, const char* why = "")
{
    CommandLine line{};
    line.command = Command::usage_error;
    line.error = {format, text, why};
    return line;
}

// The line of a usage error whose words show nothing of the user's.
CommandLine usage(const char* words)
{
    return usage("%.*s", words);
}

// A letter of a short option as text: a byte of a table that outlives the
// command line, as getopt_long keeps only the letter.
std::string_view letter_of(int option)
{
    static constexpr auto kBytes = [] {
        std::array<char, 256> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i);
        return bytes;
    }();
    return {&kBytes[static_cast<unsigned char>(option)], 1};
}

// The line of a help asked for (topic: the command whose help it is, help
// for the overview) or, with Command::version, of the version.
CommandLine asking_for(Command command, Command topic = Command::help)
{
    CommandLine line{};
    line.command = command;
    line.topic = topic;
    return line;
}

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
// usage error. A long option is the argument getopt_long has just passed,
// argv[optind - 1], and optopt is then its value or 0; a short one is
// optopt alone, since a bundle like "-xf" leaves optind on it.
CommandLine option_error(int found, char** argv, const option* longs)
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
    if (!is_long && found == ':')
        return usage("option '-%.*s' needs a value", letter_of(optopt));
    if (!is_long)
        return usage("unknown option '-%.*s'", letter_of(optopt));
    // mingw-w64's getopt_long gives ':' also for a value where none is
    // taken, glibc's '?': the option itself says which it is.
    if (matches == 1 && match->has_arg == no_argument && has_value)
        return usage("option '--%.*s' takes no value", match->name);
    if (matches == 1 && found == ':')
        return usage("option '--%.*s' needs a value", match->name);
    if (matches > 1)
        return usage("option '--%.*s' is ambiguous", name);
    return usage("unknown option '--%.*s'", name);
}

// The options every command takes, --help (topic's help) and
// --version, and the answer to a bad one: what a command's loop returns
// for any option of no meaning of its own.
CommandLine shared_option(int found, char** argv, const option* longs, Command topic)
{
    if (found == 'h')
        return asking_for(Command::help, topic);
    if (found == 'V')
        return asking_for(Command::version);
    return option_error(found, argv, longs);
}

// Reads a thread count: digits only; 0 stands for one thread per processor,
// and no count, however many digits it has, goes beyond the processors.
// Returns false for anything else.
bool parse_threads(const char* text, unsigned processors, unsigned* threads)
{
    const char* end = text + std::strlen(text);
    unsigned long long value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    if (text == end || stop != end || (error != std::errc{} && error != std::errc::result_out_of_range))
        return false;
    bool too_many = error == std::errc::result_out_of_range || value > processors;
    *threads = value == 0 || too_many ? processors : static_cast<unsigned>(value);
    return true;
}

bool is_standard_input(const char* operand)
{
    return std::strcmp(operand, "-") == 0;
}

// Standard input can be read once: '-' may stand once among the operands.
bool standard_input_twice(std::span<char*> operands)
{
    int dashes = 0;
    for (const char* operand : operands)
        dashes += is_standard_input(operand);
    return dashes > 1;
}

// The operands getopt_long has left, from optind on.
std::span<char*> operands_of(int argc, char** argv)
{
    return {argv + optind, static_cast<std::size_t>(argc - optind)};
}

// The options pack, unpack and recover share, of where their outputs go
// and what they tell: -C, -c, -o, -f and -v, taken into request (a
// PackRequest, an UnpackRequest or a RecoverRequest). Returns false for
// any other.
template <typename Request>
bool take_output_option(int found, Request& request)
{
    switch (found) {
    case 'C':
        request.dir = optarg;
        break;
    case 'c':
        request.to_stdout = true;
        break;
    case 'o':
        // "-o -" is -c, as the same request, judged by the same rules: a
        // file named "-" is "-o ./-".
        if (std::strcmp(optarg, "-") == 0)
            request.to_stdout = true;
        else
            request.output = optarg;
        break;
    case 'f':
        request.force = true;
        break;
    case 'v':
        request.verbose = true;
        break;
    default:
        return false;
    }
    return true;
}

// A usage error's format with a number written into it as it is
// compiled, so that a field's limit is said as container_writer.h sets it.
using LimitWords = std::array<char, 64>;

constexpr LimitWords words_with(std::string_view before, std::size_t number,
                                std::string_view after)
{
    LimitWords words{};
    std::size_t used = 0;
    for (char c : before)
        words[used++] = c;
    std::size_t scale = 1;
    while (number / scale >= 10)
        scale *= 10;
    for (; scale > 0; scale /= 10)
        words[used++] = static_cast<char>('0' + number / scale % 10);
    for (char c : after)
        words[used++] = c;
    words[used] = '\0';  // past the end, the words do not compile
    return words;
}

constexpr LimitWords kLongName =
    words_with("name must be at most ", kMaxStoredName, " bytes, not '%.*s'");
constexpr LimitWords kLongNote =
    words_with("note must be at most ", kMaxNote, " bytes, not '%.*s'");
constexpr const char* kLevelWords = "level must be 0 to 9, not '%.*s'";

// Takes found into line when it is one of pack's options, refusing a bad
// value with a usage error in line; returns false for any other. The name
// and the note are judged here, before anything is read, by the rules of
// the header's fields and of the names kwil2file accepts.
bool take_pack_option(int found, CommandLine& line, bool* threads_given, unsigned processors)
{
    PackRequest& request = line.pack;
    if (take_output_option(found, request))
        return true;
    switch (found) {
    case 'r':
        line.recursive = true;
        break;
    case kNameOption:
        if (!header_fields_fit(optarg, ""))
            line = usage(kLongName.data(), optarg);
        else if (stored_name_refused(optarg))
            line = usage("name '%.*s' would be refused by kwil2file: %s", optarg,
                         stored_name_refusal(optarg, NameBase::current_directory));
        else
            request.name = optarg;
        break;
    case kNoteOption:
        if (!header_fields_fit("", optarg))
            line = usage(kLongNote.data(), optarg);
        else
            request.note = optarg;
        break;
    case 'l':
        if (std::strlen(optarg) != 1 || optarg[0] < '0' || optarg[0] > '9')
            line = usage(kLevelWords, optarg);
        else
            request.level = optarg[0] - '0';
        break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        request.level = found - '0';  // -9 as gzip's users type it; the last one counts
        break;
    case 'T':
        if (!parse_threads(optarg, processors, &request.threads))
            line = usage("threads must be a number, not '%.*s'", optarg);
        *threads_given = true;
        break;
    case 'k':
        break;  // for the fingers of gzip's users: no source is ever removed
    default:
        return false;
    }
    return true;
}

// What keeps pack's options and SOURCEs from making a run, in its usage
// error's words; null when nothing does.
// True when --name is the name of the container the run would write:
// kwil2file run beside it would find its output to be the container,
// however the disk spells the name (same_name_on_disk, as pack asks it of
// a source's own name and -o). From standard input the container is the
// name's with .kwl, never the name itself.
bool name_is_containers(const PackRequest& request, const char* source)
{
    if (request.name == nullptr || request.to_stdout)
        return false;
    if (request.output != nullptr)
        return same_name_on_disk(request.name, base_name(request.output));
    if (is_standard_input(source))
        return false;
    std::string_view base = base_name(source), suffix = ".kwl";
    // A stored name is at most 31 bytes: a longer container's name is none.
    std::array<char, 64> container{};
    if (base.size() + suffix.size() >= container.size())
        return false;
    base.copy(container.data(), base.size());
    suffix.copy(container.data() + base.size(), suffix.size());
    return same_name_on_disk(request.name, container.data());
}

const char* pack_problem(const CommandLine& line)
{
    const PackRequest& request = line.pack;
    std::span<char*> sources = line.operands;
    if (sources.empty())
        return "pack needs a SOURCE file";
    if (sources.size() > 1 && request.output != nullptr)
        return "-o takes one SOURCE only";
    if (request.to_stdout && (request.output != nullptr || sources.size() > 1 || request.dir != nullptr))
        return "-c (or -o -) takes one SOURCE and no -C or other -o";
    if (line.recursive && (request.output != nullptr || request.to_stdout))
        return "-r takes no -o or -c";
    if (standard_input_twice(sources))
        return "'-' (standard input) as SOURCE more than once";
    for (const char* source : sources) {
        if (is_standard_input(source) && sources.size() > 1)
            return "'-' as SOURCE takes a run of its own, with --name";
        if (is_standard_input(source) && request.name == nullptr)
            return "'-' as SOURCE needs --name";
    }
    // One name stored in every container of the run would have unpack
    // refuse all but the first.
    if (request.name != nullptr && (sources.size() > 1 || line.recursive))
        return "--name takes one SOURCE and no -r";
    if (name_is_containers(request, sources[0]))
        return "--name is the container's own name: kwil2file beside it could never write it";
    return nullptr;
}

// pack's short options: a letter before a ':' takes a value.
constexpr char kPackShortOptions[] = ":o:l:cfkT:C:rvhV0123456789";

// The digits typed from the short option found on, when it is a digit:
// more than one are a number ("-19"), not levels one after another. found
// is what getopt_long has just returned for a short option, in a call
// begun with optind at before. getopt_long keeps to itself where it is in
// a bundle ("-vf9"), so it is followed here: *bundle is the byte of the
// bundle it reads next, null between arguments, moved on by each call.
std::string_view level_typed(const char** bundle, int found, int before, char** argv)
{
    const char* letter = std::strchr(kPackShortOptions + 1, found);
    if (letter == nullptr || found == ':')
        return {};  // a refusal: the parse ends
    if (letter[1] == ':') {  // the rest of the bundle, or the next argument, is its value
        *bundle = nullptr;
        return {};
    }
    const char* at = *bundle;
    if (at == nullptr) {
        // A new argument: optind has passed it when found was all of it
        // ("-9"), and stays on it while more follows ("-9c"); the operands
        // it may have passed before it are never "-" and a letter.
        const char* passed = argv[optind - 1];
        bool whole =
            optind > before && passed[0] == '-' && passed[1] == found && passed[2] == '\0';
        at = whole ? passed + 1 : argv[optind] + 1;
    }
    *bundle = at[1] == '\0' ? nullptr : at + 1;
    if (found < '0' || found > '9')
        return {};
    return {at, std::strspn(at, "0123456789")};
}

CommandLine parse_pack(int argc, char** argv, const ArgumentContext& context)
{
    CommandLine line = line_for(Command::pack, context);
    bool threads_given = false;
    const char* bundle = nullptr;
    restart_options();
    for (int found, before = optind, index = -1;
         (found = getopt_long(argc, argv, kPackShortOptions, kPackOptions.data(), &index)) != -1;
         before = optind, index = -1) {
        // A level is one digit however it is typed: "-10" is neither 1 nor 0.
        std::string_view digits =
            index == -1 ? level_typed(&bundle, found, before, argv) : std::string_view{};
        if (digits.size() > 1)
            return usage(kLevelWords, digits);
        if (!take_pack_option(found, line, &threads_given, context.processors))
            return shared_option(found, argv, kPackOptions.data(), Command::pack);
        if (line.command == Command::usage_error)
            return line;
    }
    // The environment's count only where -T gave none; set to nothing, as a
    // shell's KWIL_THREADS= sets it, it counts as not set.
    if (const char* value = context.threads_variable;
        !threads_given && value != nullptr && *value != '\0' &&
        !parse_threads(value, context.processors, &line.pack.threads))
        return usage("KWIL_THREADS must be a number of threads, not '%.*s'", value);
    line.operands = operands_of(argc, argv);
    if (const char* problem = pack_problem(line); problem != nullptr)
        return usage(problem);
    return line;
}

// What keeps the outputs of unpack or recover (a Request of either) and
// CONTAINERs, one at least, from making a run, in its usage error's words;
// null when nothing does.
template <typename Request>
const char* containers_problem(const CommandLine& line, const Request& request)
{
    if (line.operands.size() > 1 && request.output != nullptr)
        return "-o takes one CONTAINER only";
    if (request.to_stdout && (request.output != nullptr || request.dir != nullptr))
        return "-c (or -o -) excludes -C and any other -o";
    if (standard_input_twice(line.operands))
        return "'-' (standard input) as CONTAINER more than once";
    return nullptr;
}

const char* unpack_problem(const CommandLine& line)
{
    return containers_problem(line, line.unpack);
}

CommandLine parse_unpack(int argc, char** argv, const ArgumentContext& context)
{
    CommandLine line = line_for(Command::unpack, context);
    UnpackRequest& request = line.unpack;
    restart_options();
    for (int found;
         (found = getopt_long(argc, argv, ":C:co:fqvhV", kUnpackOptions.data(), nullptr)) != -1;) {
        if (found == 'q')
            request.quiet = true;
        else if (!take_output_option(found, request))
            return shared_option(found, argv, kUnpackOptions.data(), Command::unpack);
    }
    line.operands = operands_of(argc, argv);
    if (line.operands.empty())
        return usage("unpack needs a CONTAINER file");
    if (const char* problem = unpack_problem(line); problem != nullptr)
        return usage(problem);
    return line;
}

// What keeps recover's options and CONTAINERs, one at least, from making
// a run, in its usage error's words; null when nothing does.
const char* recover_problem(const CommandLine& line)
{
    const RecoverRequest& request = line.recover;
    if (const char* problem = containers_problem(line, request); problem != nullptr)
        return problem;
    // One name for the files of several would have the second refused.
    if (request.name != nullptr &&
        (line.operands.size() > 1 || request.output != nullptr || request.to_stdout))
        return "--name takes one CONTAINER and no -o or -c";
    return nullptr;
}

// recover's --name: a name written below the output directory, judged by
// the rule a stored name is judged by, before anything is read.
bool take_recover_name(CommandLine& line)
{
    if (!stored_name_refused(optarg)) {
        line.recover.name = optarg;
        return true;
    }
    line = usage("name '%.*s' is refused: %s", optarg,
                 stored_name_refusal(optarg, NameBase::output_directory));
    return false;
}

CommandLine parse_recover(int argc, char** argv, const ArgumentContext& context)
{
    CommandLine line = line_for(Command::recover, context);
    restart_options();
    for (int found;
         (found = getopt_long(argc, argv, ":C:co:fvhV", kRecoverOptions.data(), nullptr)) != -1;) {
        if (found == kNameOption && !take_recover_name(line))
            return line;
        if (found != kNameOption && !take_output_option(found, line.recover))
            return shared_option(found, argv, kRecoverOptions.data(), Command::recover);
    }
    line.operands = operands_of(argc, argv);
    if (line.operands.empty())
        return usage("recover needs a CONTAINER file");
    if (const char* problem = recover_problem(line); problem != nullptr)
        return usage(problem);
    return line;
}

// What keeps check's or list's CONTAINERs, one at least, from making a
// run, in its usage error's words; null when nothing does.
const char* containers_problem(const CommandLine& line)
{
    if (standard_input_twice(line.operands))
        return "'-' (standard input) as CONTAINER more than once";
    return nullptr;
}

// The CONTAINER operands of check and list (command), or the usage error
// they make.
CommandLine with_containers(CommandLine line, int argc, char** argv, const char* command)
{
    line.operands = operands_of(argc, argv);
    if (line.operands.empty())
        return usage("%.*s needs a CONTAINER file", command);
    if (const char* problem = containers_problem(line); problem != nullptr)
        return usage(problem);
    return line;
}

CommandLine parse_check(int argc, char** argv, const ArgumentContext& context)
{
    CommandLine line = line_for(Command::check, context);
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":qhV", kCheckOptions.data(), nullptr)) != -1;) {
        if (found == 'q')
            line.quiet = true;
        else if (found == kJsonOption)
            line.json = true;
        else
            return shared_option(found, argv, kCheckOptions.data(), Command::check);
    }
    return with_containers(std::move(line), argc, argv, "check");
}

CommandLine parse_list(int argc, char** argv, const ArgumentContext& context)
{
    CommandLine line = line_for(Command::list, context);
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":hV", kListOptions.data(), nullptr)) != -1;) {
        if (found != kJsonOption)
            return shared_option(found, argv, kListOptions.data(), Command::list);
        line.json = true;
    }
    return with_containers(std::move(line), argc, argv, "list");
}

// The command that name names, in *command; false for none.
bool command_named(std::string_view name, Command* command)
{
    constexpr std::pair<std::string_view, Command> kCommands[] = {
        {"pack", Command::pack},       {"check", Command::check}, {"unpack", Command::unpack},
        {"recover", Command::recover}, {"list", Command::list},   {"help", Command::help}};
    for (const auto& [known, which] : kCommands)
        if (name == known)
            return *command = which, true;
    return false;
}

// kwiltool help [COMMAND]: the overview, or that command's part of it.
// Options as everywhere: -h asks for the same help, -V the version.
CommandLine parse_help(int argc, char** argv)
{
    restart_options();
    for (int found; (found = getopt_long(argc, argv, ":hV", kTopOptions.data(), nullptr)) != -1;)
        if (found != 'h')
            return shared_option(found, argv, kTopOptions.data(), Command::help);
    if (optind == argc)
        return asking_for(Command::help);
    if (argc - optind > 1)
        return usage("unexpected argument '%.*s'", argv[optind + 1]);
    Command topic;
    if (!command_named(argv[optind], &topic))
        return usage("unknown command '%.*s'", argv[optind]);
    return asking_for(Command::help, topic);
}

} // namespace

CommandLine parse_command_line(int argc, char** argv, const ArgumentContext& context)
{
    // "+" stops at the command, whose own options are read after it.
    restart_options();
    for (int found; (found = getopt_long(argc, argv, "+:hV", kTopOptions.data(), nullptr)) != -1;)
        return shared_option(found, argv, kTopOptions.data(), Command::help);
    if (optind >= argc)
        return usage("missing command");
    int first = optind;
    Command command;
    if (!command_named(argv[first], &command))
        return usage("unknown command '%.*s'", argv[first]);
    argc -= first;
    argv += first;
    switch (command) {
    case Command::pack: return parse_pack(argc, argv, context);
    case Command::check: return parse_check(argc, argv, context);
    case Command::unpack: return parse_unpack(argc, argv, context);
    case Command::recover: return parse_recover(argc, argv, context);
    case Command::list: return parse_list(argc, argv, context);
    default: return parse_help(argc, argv);
    }
}

CommandLine with_operands(CommandLine line, std::span<char*> operands)
{
    line.operands = operands;
    const char* problem = nullptr;
    switch (line.command) {
    case Command::pack:
        problem = pack_problem(line);
        break;
    case Command::unpack:
        problem = unpack_problem(line);
        break;
    case Command::recover:
        problem = recover_problem(line);
        break;
    case Command::check:
    case Command::list:
        problem = containers_problem(line);
        break;
    default:
        break;
    }
    return problem != nullptr ? usage(problem) : line;
}
