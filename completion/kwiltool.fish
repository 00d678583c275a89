# fish completion for kwiltool: its commands, each command's options, and
# files where an option or operand takes one.

# The command is the first word after kwiltool that is not an option: the
# options before it (--help, --version) take no value.
function __kwiltool_command
    for word in (commandline -opc)[2..-1]
        switch $word
            case '-*'
            case '*'
                echo $word
                return 0
        end
    end
    return 1
end

function __kwiltool_using
    set -l command (__kwiltool_command)
    and test "$command" = $argv[1]
end

# The file names fish itself would offer for the word being completed (its
# value alone, after --option=), through a command that has no completion
# of its own, those that match a pattern.
function __kwiltool_files --argument-names pattern
    set -l word (commandline -ct | string replace -r -- '^--[a-z]+=' '')
    complete -C"__kwiltool_no_such_command $word" | string match -r -- '^[^\t]*'$pattern'(?:\t.*)?$'
end

# Containers (.kwl in any letter case, as a memory card's file system may
# show them), and directories on the way to them.
function __kwiltool_containers
    __kwiltool_files '(?:\.(?i:kwl)|/)'
end

# pack's output, and directories on the way to it.
function __kwiltool_outputs
    __kwiltool_files '(?:\.kwl|/)'
end

function __kwiltool_directories
    __kwiltool_files /
end

complete -c kwiltool -f

complete -c kwiltool -n 'not __kwiltool_command' -a pack -d 'write KWIL containers'
complete -c kwiltool -n 'not __kwiltool_command' -a check -d 'report every record'
complete -c kwiltool -n 'not __kwiltool_command' -a list -d 'a line for each container'
complete -c kwiltool -n 'not __kwiltool_command' -a unpack -d 'write the files they hold'
complete -c kwiltool -n 'not __kwiltool_command' -a recover -d 'what a damaged one holds'
complete -c kwiltool -n 'not __kwiltool_command' -a help -d 'this help, or a command\'s'
complete -c kwiltool -n 'not __kwiltool_command' -s h -l help -d 'print the help'
complete -c kwiltool -n 'not __kwiltool_command' -s V -l version -d 'print the version'

# pack SOURCE...: any file.
complete -c kwiltool -n '__kwiltool_using pack' -F
complete -c kwiltool -n '__kwiltool_using pack' -s o -l output -x -a '(__kwiltool_outputs)' -d 'the container to write'
complete -c kwiltool -n '__kwiltool_using pack' -s C -l directory -x -a '(__kwiltool_directories)' -d 'write the containers below this directory'
complete -c kwiltool -n '__kwiltool_using pack' -s r -l recursive -d 'pack every regular file below a directory'
complete -c kwiltool -n '__kwiltool_using pack' -l name -x -d 'the name stored for kwil2file to create'
complete -c kwiltool -n '__kwiltool_using pack' -l note -x -d 'the note stored in the header'
complete -c kwiltool -n '__kwiltool_using pack' -s l -l level -x -a '0 1 2 3 4 5 6 7 8 9' -d 'zlib compression level'
for level in 0 1 2 3 4 5 6 7 8 9
    complete -c kwiltool -n '__kwiltool_using pack' -s $level -d "compression level $level"
end
complete -c kwiltool -n '__kwiltool_using pack' -l fast -d 'compression level 1'
complete -c kwiltool -n '__kwiltool_using pack' -l best -d 'compression level 9'
complete -c kwiltool -n '__kwiltool_using pack' -s c -l stdout -d 'write the container to standard output'
complete -c kwiltool -n '__kwiltool_using pack' -s f -l force -d 'replace an existing container'
complete -c kwiltool -n '__kwiltool_using pack' -s T -l threads -x -d 'pack on N threads, 0 for one per processor'
complete -c kwiltool -n '__kwiltool_using pack' -s k -l keep -d 'accepted: sources are never removed'
complete -c kwiltool -n '__kwiltool_using pack' -s v -l verbose -d 'a line for each container written'
complete -c kwiltool -n '__kwiltool_using pack' -s h -l help -d 'print the help'
complete -c kwiltool -n '__kwiltool_using pack' -s V -l version -d 'print the version'

# check CONTAINER...
complete -c kwiltool -n '__kwiltool_using check' -a '(__kwiltool_containers)'
complete -c kwiltool -n '__kwiltool_using check' -s q -l quiet -d 'print the summary line only'
complete -c kwiltool -n '__kwiltool_using check' -l json -d 'one JSON object a line for each container'
complete -c kwiltool -n '__kwiltool_using check' -s h -l help -d 'print the help'
complete -c kwiltool -n '__kwiltool_using check' -s V -l version -d 'print the version'

# list CONTAINER...
complete -c kwiltool -n '__kwiltool_using list' -a '(__kwiltool_containers)'
complete -c kwiltool -n '__kwiltool_using list' -l json -d 'one JSON object a line for each container'
complete -c kwiltool -n '__kwiltool_using list' -s h -l help -d 'print the help'
complete -c kwiltool -n '__kwiltool_using list' -s V -l version -d 'print the version'

# unpack CONTAINER...
complete -c kwiltool -n '__kwiltool_using unpack' -a '(__kwiltool_containers)'
complete -c kwiltool -n '__kwiltool_using unpack' -s C -l directory -x -a '(__kwiltool_directories)' -d 'write below this directory'
complete -c kwiltool -n '__kwiltool_using unpack' -s c -l stdout -d 'write to standard output'
complete -c kwiltool -n '__kwiltool_using unpack' -s o -l output -r -F -d 'write this name instead of the stored one'
complete -c kwiltool -n '__kwiltool_using unpack' -s f -l force -d 'replace an existing file'
complete -c kwiltool -n '__kwiltool_using unpack' -s q -l quiet -d 'no line per record that is not ok'
complete -c kwiltool -n '__kwiltool_using unpack' -s v -l verbose -d 'a line for each file written and directory made'
complete -c kwiltool -n '__kwiltool_using unpack' -s h -l help -d 'print the help'
complete -c kwiltool -n '__kwiltool_using unpack' -s V -l version -d 'print the version'

# recover CONTAINER...
complete -c kwiltool -n '__kwiltool_using recover' -a '(__kwiltool_containers)'
complete -c kwiltool -n '__kwiltool_using recover' -s C -l directory -x -a '(__kwiltool_directories)' -d 'write below this directory'
complete -c kwiltool -n '__kwiltool_using recover' -s c -l stdout -d 'write to standard output'
complete -c kwiltool -n '__kwiltool_using recover' -s o -l output -r -F -d 'write this name instead'
complete -c kwiltool -n '__kwiltool_using recover' -l name -x -d 'the name to write below the directory'
complete -c kwiltool -n '__kwiltool_using recover' -s f -l force -d 'replace an existing file'
complete -c kwiltool -n '__kwiltool_using recover' -s v -l verbose -d 'a line for each file written and directory made'
complete -c kwiltool -n '__kwiltool_using recover' -s h -l help -d 'print the help'
complete -c kwiltool -n '__kwiltool_using recover' -s V -l version -d 'print the version'

# help COMMAND: one at most.
complete -c kwiltool -n '__kwiltool_using help; and test (count (commandline -opc)) -le 2' -a 'pack check list unpack recover'
