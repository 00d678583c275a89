// kwil2file: writes back the source file that a KWIL container holds.
#include <cstdio>
#include <cstdlib>

#include "kwil/convert.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

[[noreturn]] void print_usage()
{
    put_text(stdout, "KWIL2FILE v1.0:     by the kwil2file authors\n"
                     "Converts KWIL files back into their source files for use on PCs.\n\n"
                     "usage: kwil2file filename.kwl\n");
    // exit() flushes standard output, so the text arrives also through a pipe.
    std::exit(-1);
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    if (argc != 2)
        print_usage();
    convert_container(argv[1]);
    return 0;
}
