"""kwiltool's completion for bash, zsh and fish: commands, each command's
options, and files; each held to the options that kwiltool's help lists."""
import collections
import os
import re
import shutil
import subprocess
import unittest

from harness import CliTest, posix_only

COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "completion")
COMMANDS = ("pack", "check", "list", "unpack", "recover")
# Ends what is offered for one line, in the output of a shell that
# completes several in turn.
END = "\x1e"

# bash: the function that sourcing the script registers for kwiltool, as
# complete -p names it, called on each line's words in turn.
BASH_CAPTURE = r"""
source "$1" && shift && registered=$(complete -p kwiltool) || exit 3
function=${registered##*-F }; function=${function%% *}
for line; do
  # As bash cuts a line into words: '=' is a word of its own.
  line=${line//=/ = }
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" $'\x1e'
done
"""

# zsh completes only in its line editor, so each line is typed into one
# interactive zsh on a pseudo-terminal (zsh/zpty), where compinit loads
# _kwiltool from the completion directory by its #compdef line. compadd
# writes each match it is given to a file; a call that only asks which
# matches would be added (-O, -A, -D) is not one. Nothing is listed, so no
# prompt takes the keys typed after the tab. The markers are printed as
# computed, so that the echo of a line typed never matches them.
# A line may be typed before the shell's line editor has taken the terminal
# back from the command before, while the terminal still edits lines
# itself: there Control-U would erase the line and its tab unseen, so the
# line editor's own erasing is bound to a key the terminal leaves alone.
ZSH_CAPTURE = r"""
zmodload zsh/zpty || exit 77
completion=$1 out=$2; shift 2
: >$out
zpty shell zsh -f -i
zpty -w shell "PS1=''; unsetopt AUTO_LIST AUTO_MENU; fpath=(${(q)completion} \$fpath)"
zpty -w shell "bindkey -e; bindkey '^X^K' kill-whole-line"
zpty -w shell 'autoload -U compinit && compinit -u -D'
zpty -w shell 'compadd() {
  if [[ ${(j: :)@[1,(i)(-|--)]} != *-[OAD]* ]]; then
    local -a matches
    builtin compadd -A matches "$@"
    print -rl -- $matches >>'${(q)out}'
  fi
  builtin compadd "$@"
}'
zpty -w shell 'print -r -- set-$((6 * 7))'
zpty -r shell seen '*set-42*'
for line; do
  zpty -w -n shell "$line"$'\t'
  zpty -w shell $'\C-x\C-k'"print -r -- done-\$((6 * 7))"
  zpty -r shell seen '*done-42*'
  print -r -- $'\x1e' >>$out
done
zpty -d shell
"""

# fish: complete -C lists what fish offers for a line, each candidate with
# its description after a tab.
FISH_CAPTURE = r"""
source $argv[1]; or exit 3
for line in $argv[2..-1]
  complete -C $line | string replace -r '\t.*' ''
  printf '\x1e\n'
end
"""


def bash_completing(script, home, lines):
    """The command that completes lines in bash with script, and the file it
    leaves what is offered in (None: its standard output)."""
    return ["bash", "-c", BASH_CAPTURE, "bash", script, *lines], None


def zsh_completing(script, home, lines):
    # zsh finds script itself, in the directory it is told to load from.
    out = os.path.join(home, "matches")
    return ["zsh", "-f", "-c", ZSH_CAPTURE, "zsh", COMPLETION, out, *lines], out


def fish_completing(script, home, lines):
    return ["fish", "--no-config", "-c", FISH_CAPTURE, script, *lines], None


# Each shell: its script, how its syntax is checked, whether it completes
# short options, and the command that completes lines in it.
Shell = collections.namedtuple("Shell", "name script syntax_check completes_short_options command")
SHELLS = (
    Shell("bash", os.path.join(COMPLETION, "kwiltool.bash"), ["bash", "-n"], False,
          bash_completing),
    Shell("zsh", os.path.join(COMPLETION, "_kwiltool"), ["zsh", "-n"], True, zsh_completing),
    Shell("fish", os.path.join(COMPLETION, "kwiltool.fish"), ["fish", "--no-execute"], True,
          fish_completing),
)


def help_options(help_text):
    """The long and the short options a help text lists; -0 ... -9 is each
    of the ten."""
    long = set(re.findall(r"(?<![\w-])--[a-z]+", help_text))
    short = set(re.findall(r"(?<![\w-])-[a-zA-Z0-9](?![\w-])", help_text))
    if "-0 ... -9" in help_text:
        short |= {f"-{n}" for n in range(10)}
    return long, short


def declared_long_options(shell, command):
    """The long options a zsh or fish script declares for command, read
    from its text: zsh's branch for the command in its case, the -l of
    fish's complete lines under the command's condition."""
    with open(shell.script) as f:
        text = f.read()
    if shell.name == "zsh":
        branch = re.search(rf"^\s*\({command}\)\s*$(.*?)^\s*;;\s*$", text, re.M | re.S)
        return set(re.findall(r"(?<![\w-])--[a-z]+", branch.group(1))) if branch else set()
    return {"--" + name for line in text.split("\n")
            if re.search(rf"__kwiltool_using {command}\b", line)
            for name in re.findall(r"(?<!\S)-l ([a-z]+)", line)}


@posix_only("the completions are for POSIX shells")
class Completion(CliTest):
    def setUp(self):
        super().setUp()
        # The shells' home: fish makes its configuration directories there,
        # zsh's capture keeps its matches there, apart from the files offered.
        self.home = self.scratch_dir("kwil_shell_home_")

    def offered(self, shell, lines):
        """For each line (its words), the names shell offers for the last
        word, sorted: the last component of each, without a directory's
        trailing slash."""
        if shutil.which(shell.name) is None:
            self.skipTest(f"no {shell.name} here")
        command, out = shell.command(shell.script, self.home,
                                     [" ".join(["kwiltool", *words]) for words in lines])
        home = {"HOME": self.home, "XDG_CONFIG_HOME": self.home, "XDG_DATA_HOME": self.home,
                "XDG_CACHE_HOME": self.home}
        done = subprocess.run(command, cwd=self.dir, env={**os.environ, **home},
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if done.returncode == 77:
            self.skipTest(f"{shell.name} has no zsh/zpty module here to type a line into")
        if done.returncode == 3:
            self.fail(f"{shell.name} could not load {shell.script}: {done.stderr.decode()}")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        if out:
            with open(out, "rb") as f:
                output = f.read().decode()
        else:
            output = done.stdout.decode()
        answers = output.split(END + "\n")
        self.assertEqual(len(answers), len(lines) + 1, output)
        # zsh shows a blank in a name escaped, as it inserts it; fish gives
        # a value after "--option=" with the option, as it replaces the word.
        return [sorted({re.sub(r"^--[a-z]+=", "", os.path.basename(name.rstrip("/")))
                        .replace("\\ ", " ") for name in answer.split("\n") if name})
                for answer in answers[:-1]]

    def test_scripts_parse(self):
        for shell in SHELLS:
            with self.subTest(shell=shell.name):
                if shutil.which(shell.name) is None:
                    self.skipTest(f"no {shell.name} here")
                done = subprocess.run([*shell.syntax_check, shell.script], capture_output=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr.decode())

    def test_what_is_offered(self):
        self.write("a.kwl", b"")
        self.write("B.KWL", b"")
        self.write("notes.txt", b"")
        os.makedirs(self.path("sub"))
        self.write(os.path.join("sub", "c.kwl"), b"")
        self.write(os.path.join("sub", "d.txt"), b"")
        # A name with a blank is one name, not two.
        self.write("my notes.kwl", b"")
        cases = [
            ([""], ["check", "help", "list", "pack", "recover", "unpack"]),
            (["check", "my"], ["my notes.kwl"]),
            (["pack", "notes.txt", "--directory="], ["sub"]),
            (["unpack", "a.kwl", "--output=n"], ["notes.txt"]),
            (["help", "pack", ""], []),
            (["un"], ["unpack"]),
            (["--"], ["--help", "--version"]),
            (["help", ""], ["check", "list", "pack", "recover", "unpack"]),
            (["recover", "a.kwl", "--name", ""], []),
            (["recover", "sub/"], ["c.kwl"]),
            (["check", ""], ["B.KWL", "a.kwl", "my notes.kwl", "sub"]),
            (["list", "a"], ["a.kwl"]),
            (["unpack", "sub/"], ["c.kwl"]),
            (["pack", ""], ["B.KWL", "a.kwl", "my notes.kwl", "notes.txt", "sub"]),
            (["pack", "sub/"], ["c.kwl", "d.txt"]),
            (["pack", "notes.txt", "-o", ""], ["a.kwl", "my notes.kwl", "sub"]),
            (["pack", "notes.txt", "-l", ""], [str(n) for n in range(10)]),
            (["pack", "notes.txt", "--level", "7"], ["7"]),
            (["pack", "notes.txt", "--name", ""], []),
            (["pack", "notes.txt", "--note", ""], []),
            (["pack", "notes.txt", "-T", ""], []),
            (["pack", "--be"], ["--best"]),
            (["unpack", "a.kwl", "-C", ""], ["sub"]),
            (["pack", "-r", "notes.txt", "--directory", ""], ["sub"]),
            (["unpack", "a.kwl", "-o", ""], ["B.KWL", "a.kwl", "my notes.kwl", "notes.txt",
                                               "sub"]),
            (["check", "--q"], ["--quiet"]),
            (["list", "a.kwl", "--j"], ["--json"]),
        ]
        for shell in SHELLS:
            with self.subTest(shell=shell.name):
                answers = self.offered(shell, [words for words, _ in cases])
                for (words, offered), answer in zip(cases, answers):
                    with self.subTest(words=words):
                        self.assertEqual(answer, offered)

    def test_every_option_of_each_command_is_offered(self):
        # The help is where the options are listed: no completion may drift
        # from it. --version is taken everywhere, and listed by the overview.
        helps = {command: self.kwiltool(command, "--help").stdout.decode()
                 for command in COMMANDS}
        helps[None] = self.kwiltool("--help").stdout.decode()
        lines = [[command, dashes] if command else [dashes]
                 for command in helps for dashes in ("--", "-")]
        for shell in SHELLS:
            with self.subTest(shell=shell.name):
                answers = iter(self.offered(shell, lines))
                for command, help_text in helps.items():
                    with self.subTest(command=command):
                        long, short = help_options(help_text)
                        long_offered, all_offered = set(next(answers)), set(next(answers))
                        self.assertEqual(long_offered, long | {"--version"})
                        if shell.completes_short_options:
                            self.assertEqual(all_offered, long | short | {"--version", "-V"})

    def test_every_long_option_is_declared(self):
        # Read from the scripts themselves, so that this holds where zsh or
        # fish is not installed to run them.
        for shell in (s for s in SHELLS if s.name != "bash"):
            for command in COMMANDS:
                with self.subTest(shell=shell.name, command=command):
                    long, _ = help_options(self.kwiltool(command, "--help").stdout.decode())
                    self.assertEqual(declared_long_options(shell, command),
                                     long | {"--version"})
