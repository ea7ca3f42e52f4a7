#!/usr/bin/env python3
"""The 32-bit ARM program holds no instruction newer than ARMv6 with VFPv2
outside the 16-byte scan, whose NEON code runs only where the processor
reports NEON.

    armv6_instructions_test.py TOOL_PREFIX PROGRAM
    armv6_instructions_test.py --fixture TOOL_PREFIX

TOOL_PREFIX names the cross tools (arm-linux-gnueabi-): PROGRAM's build
attributes (readelf -A) must say ARMv6, Thumb-1 at most and VFPv2, and its
whole disassembly (objdump -d, the C library's code included) is read
instruction by instruction for what an ARM1176 does not run: Thumb-2, the
ARMv6T2, ARMv6K and ARMv7 additions, VFPv3 and later, and NEON. NEON must
stand in the scan's functions, and only there. --fixture checks that the
test finds what it should, in small programs built for ARMv7 and for ARMv6.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

# Functions compiled for NEON, taken only where the kernel reports it.
NEON_FUNCTIONS = re.compile(r"scan_lines_neon|NeonVector")
# The unwinder's save and restore of d16-d31, for frames that saved those
# registers: no frame of ARMv6 code with VFPv2 does, so they never run.
D32_FUNCTIONS = re.compile(r"^__gnu_Unwind_(Save|Restore)_VFP_D_16_to_31$")

CONDITION = "(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
NEWER = [
    (re.compile(rf"^(movw|movt|bfc|bfi|sbfx|ubfx|rbit|mls|ldrht|strht|ldrsht|ldrsbt){CONDITION}$"),
     "ARMv6T2"),
    (re.compile(rf"^(ldrexb|ldrexh|ldrexd|strexb|strexh|strexd|clrex|yield|wfe|wfi|sev){CONDITION}$"),
     "ARMv6K"),
    (re.compile(rf"^(dmb|dsb|isb|pldw|pli|sdiv|udiv|it[te]*){CONDITION}$"), "ARMv7"),
    (re.compile(r"^(vfma|vfms|vfnma|vfnms|vcvt[bt]|vsel|vrint|vmaxnm|vminnm|vcvt[anpm])"),
     "VFPv3 or later"),
]
NEON_MNEMONIC = re.compile(
    r"^(vld[1-4]|vst[1-4]|vtbl|vtbx|vext|vdup|vzip|vuzp|vtrn|vswp|vrev|vbsl|vbit|vbif|vpadd|"
    r"vpmax|vpmin|vand|vorr|vorn|veor|vbic|vceq|vcge|vcgt|vcle|vclt|vtst|vshr|vshl|vsra|vsli|"
    r"vsri|vmovl|vmovn|vqmovn|vcnt|vclz|vcls|vmvn|vaddl|vaddw|vsubl|vsubw|vpaddl|vpadal|vmull|"
    r"vmlal|vmlsl|vqadd|vqsub|vhadd|vrhadd|vabd|vaba|vmax|vmin|vrecp|vrsqrt)")
# Element types of vector instructions (VFP has .f32, .f64, .32 and vcvt's
# .s32/.u32 only).
NEON_TYPE = re.compile(r"\.(i8|i16|i32|i64|u8|u16|u64|s8|s16|s64|p8|p16|8|16|64)\b")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t([0-9a-f]{8}|[0-9a-f]{4} [0-9a-f]{4}|[0-9a-f]{4}) \t(\S+)\s*(.*)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")


def fault_of(encoding, mnemonic, operands):
    """What makes one instruction too new for an ARM1176 ('' for nothing),
    and whether that is NEON."""
    if mnemonic.startswith("."):
        return "", False  # data in the code
    if " " in encoding and mnemonic not in ("bl", "blx"):
        return "Thumb-2", False
    for pattern, what in NEWER:
        if pattern.match(mnemonic):
            return what, False
    operands = operands.split("@")[0].split(";")[0]
    if mnemonic.startswith("vmov") and "#" in operands and ".i" not in mnemonic:
        return "VFPv3", False
    if mnemonic.startswith("vcvt") and "#" in operands:
        return "VFPv3", False
    if (re.search(r"\bq([0-9]|1[0-5])\b", operands) or NEON_MNEMONIC.match(mnemonic) or
            NEON_TYPE.search(mnemonic) or
            (".f32" in mnemonic and not mnemonic.startswith("vcvt") and re.search(r"\bd([0-9]|[12][0-9]|3[01])\b", operands))):
        return "NEON", True
    if re.search(r"\bd(1[6-9]|2[0-9]|3[01])\b", operands):
        return "VFPv3-D32", False
    return "", False


def check(prefix, program):
    """The faults of `program` as lines of text, and the NEON instructions in
    the scan's functions."""
    faults = []
    attributes = subprocess.run([prefix + "readelf", "-A", program], capture_output=True,
                                text=True, check=True).stdout
    for wanted in ("Tag_CPU_arch: v6\n", "Tag_FP_arch: VFPv2\n"):
        if wanted not in attributes:
            faults.append(f"{program}: build attributes lack {wanted.strip()!r}")
    if "Thumb-2" in attributes:
        faults.append(f"{program}: build attributes allow Thumb-2")
    listing = subprocess.run([prefix + "objdump", "-d", "-C", program], capture_output=True,
                             text=True, check=True).stdout
    function, neon_in_scan, instructions = "?", 0, 0
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(1)
            continue
        match = INSTRUCTION.match(line)
        if not match:
            continue
        instructions += 1
        what, neon = fault_of(*match.groups())
        in_scan = bool(NEON_FUNCTIONS.search(function))
        # The scan is built for NEON, which comes with VFPv3 and its 32 double registers.
        if in_scan and (neon or what in ("VFPv3", "VFPv3-D32")):
            neon_in_scan += neon
        elif what == "VFPv3-D32" and D32_FUNCTIONS.match(function):
            pass
        elif what:
            faults.append(f"{program}: {what} in {function}: {line.strip()}")
    if instructions == 0:
        faults.append(f"{program}: no instructions read")
    return faults, neon_in_scan, instructions


def report(program, faults, neon_in_scan, instructions):
    for fault in faults[:40]:
        print(fault)
    if len(faults) > 40:
        print(f"... and {len(faults) - 40} more")
    print(f"{program}: {instructions} instructions, {len(faults)} too new for ARMv6; "
          f"{neon_in_scan} NEON instructions in the 16-byte scan")


FIXTURE = r"""
#include <atomic>
#include <cstdint>
std::atomic<int> shared;
unsigned field(unsigned x) { return (x >> 5) & 0x3ff; }
unsigned constant() { return 0x12345678; }
int fence() { return shared.load(); }
__attribute__((target("thumb"))) int thumb(int x) { return x * 1000 + 77; }
double half(double x) { return x * 0.5; }
void sum(std::uint8_t* a, const std::uint8_t* b) { for (int i = 0; i < 64; ++i) a[i] += b[i]; }
__attribute__((target("fpu=neon"))) void scan_lines_neon(std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 64; ++i) a[i] ^= b[i];
}
"""


def fixture(prefix):
    """The check on the same small program built for ARMv7 with Thumb-2 and
    NEON, and for ARMv6: every kind of fault the first holds is found, the
    NEON in the scan's function is counted, and the second passes."""
    failures = []
    with tempfile.TemporaryDirectory() as work:
        source = pathlib.Path(work, "fixture.cc")
        source.write_text(FIXTURE)
        builds = {
            "armv7": ["-march=armv7-a", "-marm", "-mfpu=neon", "-mfloat-abi=softfp"],
            "armv6": ["-march=armv6", "-marm", "-mfpu=vfp", "-mfloat-abi=softfp"],
        }
        results = {}
        for name, flags in builds.items():
            out = pathlib.Path(work, name + ".o")
            subprocess.run([prefix + "g++", "-std=c++20", "-O3", "-c", *flags, str(source), "-o",
                            str(out)], check=True)
            results[name] = check(prefix, str(out))
        faults, neon, _ = results["armv7"]
        text = "\n".join(faults)
        for what in ("lack 'Tag_CPU_arch: v6'", "Thumb-2 in thumb", "ARMv6T2 in field",
                     "ARMv6T2 in constant", "ARMv7 in fence", "VFPv3 in half", "NEON in sum"):
            if what not in text:
                failures.append(f"the ARMv7 build's faults do not name {what!r}")
        faults, neon, _ = results["armv6"]
        if faults:
            failures.append("the ARMv6 build has faults:\n" + "\n".join(faults))
        if neon == 0:
            failures.append("no NEON counted in the ARMv6 build's scan_lines_neon")
        if "in scan_lines_neon" in text:
            failures.append("NEON in scan_lines_neon of the ARMv7 build taken as a fault")
    if failures:
        print("\n".join(failures) + "\nthe ARMv7 build's faults:\n" + text)
    print("fixture: " + ("failed" if failures else "the check finds what it should"))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--fixture":
        return fixture(argv[2])
    if len(argv) != 3:
        print(__doc__)
        return 2
    faults, neon_in_scan, instructions = check(argv[1], argv[2])
    report(argv[2], faults, neon_in_scan, instructions)
    if neon_in_scan == 0:
        print(f"{argv[2]}: no NEON in the 16-byte scan: is its name still one of "
              f"{NEON_FUNCTIONS.pattern}?")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
