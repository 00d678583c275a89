"""kwiltool's bash completion: commands, each command's options, and files."""
import os
import re
import shutil
import subprocess

from harness import CliTest, posix_only

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "completion",
                      "kwiltool.bash")


@posix_only("the completion is bash's")
class Completion(CliTest):
    def setUp(self):
        super().setUp()
        if shutil.which("bash") is None:
            self.skipTest("no bash here")

    def complete(self, *words):
        """What bash offers for the last of words, as COMPREPLY holds it."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_kwiltool; printf "%s\\n" "${COMPREPLY[@]}"')
        done = subprocess.run(["bash", "-c", script, "bash", SCRIPT, "kwiltool", *words],
                              cwd=self.dir, capture_output=True, check=True)
        return sorted(line for line in done.stdout.decode().split("\n") if line)

    def test_what_is_offered(self):
        self.write("a.kwl", b"")
        self.write("B.KWL", b"")
        self.write("notes.txt", b"")
        os.makedirs(self.path("sub"))
        cases = [
            ([""], ["check", "help", "list", "pack", "unpack"]),
            (["un"], ["unpack"]),
            (["--"], ["--help", "--version"]),
            (["help", ""], ["check", "list", "pack", "unpack"]),
            (["check", ""], ["B.KWL", "a.kwl", "sub"]),
            (["list", "a"], ["a.kwl"]),
            (["pack", ""], ["B.KWL", "a.kwl", "notes.txt", "sub"]),
            (["pack", "notes.txt", "-l", ""], [str(n) for n in range(10)]),
            (["pack", "notes.txt", "--name", ""], []),
            (["pack", "--be"], ["--best"]),
            (["unpack", "a.kwl", "-C", ""], ["sub"]),
            (["check", "--q"], ["--quiet"]),
        ]
        for words, offered in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), offered)

    def test_every_long_option_of_each_command_is_offered(self):
        # The help is where the options are listed: the completion must not
        # drift from it.
        for command in ("pack", "check", "list", "unpack"):
            with self.subTest(command):
                help_text = self.kwiltool(command, "--help").stdout.decode()
                listed = set(re.findall(r"(?<![\w-])--[a-z]+", help_text)) | {"--version"}
                self.assertEqual(set(self.complete(command, "--")), listed)
