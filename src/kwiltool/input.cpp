#include "kwiltool/input.h"

#include <cerrno>
#include <cstring>

#include "kwiltool/diagnostics.h"
#include "kwiltool/standard_input.h"
#include "platform/files.h"

namespace {

// Takes what the open of file found, naming the input path; reports a
// failure in words and returns false when file is null.
bool input_opened(std::FILE* file, bool from_stdin, const char* path, OpenWords words,
                  Input* input)
{
    int error = failed_errno();  // before anything else may set errno
    if (file == nullptr && from_stdin)
        return false;  // said already, of the side that failed
    if (file == nullptr && error == EISDIR && words.directory != nullptr)
        return report(path, "%s", words.directory);
    if (file == nullptr)
        return report_open_error(path, words.failed, error);
    input->from_stdin = from_stdin;
    input->name = path;
    input->file = file;
    input->itself = from_stdin ? stdin : file;
    input->side = side_of(handle_of(input->itself));
    return true;
}

} // namespace

bool names_standard_input(const char* path)
{
    return std::strcmp(path, "-") == 0;
}

const char* input_name(const char* path)
{
    return names_standard_input(path) ? "standard input" : path;
}

bool open_input(const char* path, OpenWords words, Input* input)
{
    *input = Input{};
    bool from_stdin = names_standard_input(path);
    std::FILE* file = from_stdin ? spool_standard_input(&input->size)
                                 : open_for_reading(path, &input->size);
    return input_opened(file, from_stdin, input_name(path), words, input);
}

bool open_input_in(const Directory* dir, const char* name, const char* path, OpenWords words,
                   Input* input)
{
    *input = Input{};
    std::FILE* file = open_for_reading_in(dir, name, &input->size);
    return input_opened(file, false, path, words, input);
}

void close_input(Input& input)
{
    if (input.file != nullptr)
        std::fclose(input.file);
    input.file = nullptr;
}
