"""The glyph of every code-page-437 byte, as the terminal is sent it and as
a Windows console cell gets it, against an independent source: Python's
cp437 codec for the bytes it maps to glyphs (32 to 126, 128 to 255), and
the Unicode names of the code page's pictures for bytes 1 to 31 and 127.
Byte 0 shows blank.

Usage: cp437_test.py PATH_TO_CP437_GLYPHS
"""
import subprocess
import sys
import unicodedata
import unittest

GLYPHS = None

# The pictures the code page shows for the control bytes, by Unicode name.
PICTURES = {
    1: "WHITE SMILING FACE", 2: "BLACK SMILING FACE", 3: "BLACK HEART SUIT",
    4: "BLACK DIAMOND SUIT", 5: "BLACK CLUB SUIT", 6: "BLACK SPADE SUIT", 7: "BULLET",
    8: "INVERSE BULLET", 9: "WHITE CIRCLE", 10: "INVERSE WHITE CIRCLE", 11: "MALE SIGN",
    12: "FEMALE SIGN", 13: "EIGHTH NOTE", 14: "BEAMED EIGHTH NOTES",
    15: "WHITE SUN WITH RAYS", 16: "BLACK RIGHT-POINTING POINTER",
    17: "BLACK LEFT-POINTING POINTER", 18: "UP DOWN ARROW", 19: "DOUBLE EXCLAMATION MARK",
    20: "PILCROW SIGN", 21: "SECTION SIGN", 22: "BLACK RECTANGLE", 23: "UP DOWN ARROW WITH BASE",
    24: "UPWARDS ARROW", 25: "DOWNWARDS ARROW", 26: "RIGHTWARDS ARROW", 27: "LEFTWARDS ARROW",
    28: "RIGHT ANGLE", 29: "LEFT RIGHT ARROW", 30: "BLACK UP-POINTING TRIANGLE",
    31: "BLACK DOWN-POINTING TRIANGLE", 127: "HOUSE",
}


def expected(byte):
    if byte == 0:
        return " "
    if byte in PICTURES:
        return unicodedata.lookup(PICTURES[byte])
    return bytes([byte]).decode("cp437")


class CodePage437(unittest.TestCase):
    def test_every_byte_against_the_code_page(self):
        lines = subprocess.run([GLYPHS], capture_output=True, check=True,
                               timeout=60).stdout.decode().splitlines()
        self.assertEqual(len(lines), 256)
        for line in lines:
            byte, utf8, unit = line.split()
            byte = int(byte)
            with self.subTest(byte=byte):
                glyph = expected(byte)
                self.assertEqual(bytes.fromhex(utf8).decode("utf-8"), glyph)
                self.assertEqual(unit, "%04x" % ord(glyph))


if __name__ == "__main__":
    GLYPHS = sys.argv.pop(1)
    unittest.main(verbosity=1)
