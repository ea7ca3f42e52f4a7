"""The processor checks of the x86 scanners. Each scanner runs only on a
processor that has every instruction set it is compiled for (simd128: SSSE3
and POPCNT; avx2: AVX2, POPCNT, BMI1 and BMI2): under qemu-user's models of
processors that lack one of them, scanner_choice must name the scanner the
model can run, and kestiv must write the same bulletins as natively (a
wrong check would run an instruction the model lacks and die). Natively, the
scanner chosen is the best one the processor's flags in /proc/cpuinfo allow.

Usage: processor_models_test.py [--sanitized] PATH_TO_KESTIV PATH_TO_SCANNER_CHOICE
(--sanitized: the programs carry the sanitizers, whose shadow memory qemu-user
cannot give them; only the native check runs.)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generated_boards_test  # noqa: E402

KESTIV = None
SCANNER_CHOICE = None
SANITIZED = "--sanitized" in sys.argv
if SANITIZED:
    sys.argv.remove("--sanitized")
QEMU = shutil.which("qemu-x86_64")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "board")

# qemu's model, and the scanner a right check takes there.
MODELS = [
    ("qemu64", "portable"),         # SSE2 and SSE3 only
    ("Conroe", "portable"),         # a Core 2: SSSE3 without POPCNT
    ("Penryn", "portable"),         # SSE4.1, still no POPCNT
    ("Nehalem", "simd128"),         # SSSE3 and POPCNT, no AVX
    ("Haswell,-popcnt", "portable"),
    ("Haswell,-bmi2", "simd128"),   # AVX2 without BMI2
    # No model lacks BMI1 alone: no processor has BMI2 without it, and the C
    # library's own AVX2 routines then take instructions qemu refuses.
    ("Haswell", "avx2"),
]


def best_for_flags(flags):
    """The scanner a processor with these /proc/cpuinfo flags should take."""
    if {"avx2", "popcnt", "bmi1", "bmi2"} <= flags:
        return "avx2"
    if {"ssse3", "popcnt"} <= flags:
        return "simd128"
    return "portable"


def boards():
    """A few boards whose logs reach the scanners' vector code: the example
    board, its log many times over after old bulletins, and generated ones."""
    with open(os.path.join(EXAMPLE, "KESTIV.CFG"), "rb") as f:
        config = f.read()
    with open(os.path.join(EXAMPLE, "ACTIVITY.LOG"), "rb") as f:
        log = f.read()
    made = [{"KESTIV.CFG": config, "ACTIVITY.LOG": log},
            {"KESTIV.CFG": config, "ACTIVITY.LOG": log * 40,
             "KESTIV.BBS": b"old\r\n\x1a", "KESTIV.SCR": b"old\r\n"}]
    rng = random.Random(20261225)
    made += [generated_boards_test.random_board(rng) for _ in range(6)]
    return made


def run_board(board, command):
    """(status, standard output, KESTIV.BBS, KESTIV.SCR) of a run of `command`."""
    path = tempfile.mkdtemp(prefix="kestiv-model-")
    try:
        for name, data in board.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        done = subprocess.run(command, cwd=path, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)

        def read(name):
            file = os.path.join(path, name)
            return open(file, "rb").read() if os.path.exists(file) else None

        return done.returncode, done.stdout, read("KESTIV.BBS"), read("KESTIV.SCR")
    finally:
        shutil.rmtree(path, ignore_errors=True)


def choice(command):
    return subprocess.run(command + [SCANNER_CHOICE], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True, timeout=60).stdout.decode()


class NativeProcessor(unittest.TestCase):
    def test_best_scanner_the_processor_runs_is_chosen(self):
        with open("/proc/cpuinfo") as f:
            flags = set()
            for line in f:
                if line.startswith("flags"):
                    flags.update(line.split(":", 1)[1].split())
        self.assertEqual(choice([]).split()[0], best_for_flags(flags))


@unittest.skipIf(SANITIZED, "a sanitized program does not run under qemu-user")
@unittest.skipUnless(QEMU, "needs qemu-x86_64")
class ProcessorModels(unittest.TestCase):
    def test_each_model_takes_the_scanner_it_runs_and_the_same_bulletins(self):
        made = boards()
        native = [run_board(board, [KESTIV]) for board in made]
        for model, scanner in MODELS:
            with self.subTest(model=model):
                qemu = [QEMU, "-cpu", model]
                self.assertEqual(choice(qemu).split()[0], scanner)
                for k, board in enumerate(made):
                    self.assertEqual(run_board(board, qemu + [KESTIV]), native[k], "board %d" % k)


if __name__ == "__main__":
    SCANNER_CHOICE = os.path.abspath(sys.argv.pop(2))
    KESTIV = os.path.abspath(sys.argv.pop(1))
    if os.uname().machine != "x86_64":
        print("skipped: the processor models are x86-64 ones; this machine is %s"
              % os.uname().machine)
        sys.exit(77)
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if not QEMU and not SANITIZED:
        print("skipped: qemu-x86_64 is missing (Debian package qemu-user, which "
              "scripts/test-all.sh installs)")
        sys.exit(77)
