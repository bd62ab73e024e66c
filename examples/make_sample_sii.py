#!/usr/bin/env python3
"""Generates sample_sii_2k.bin: the SII EEPROM image of a fictitious 8-channel digital output
slave (2 KiB EEPROM), with a valid header checksum, identity fields, Size word, and a Strings and
a General category. Deterministic: the same bytes on every run.

Usage: make_sample_sii.py [OUTPUT]   (default: sample_sii_2k.bin beside this script)
"""

import os
import struct
import sys

EEPROM_BYTES = 2048  # Size word 15: (15 + 1) * 128 bytes

# Identity (SII words 0x0008-0x000F).
VENDOR_ID = 0x00000A51
PRODUCT_CODE = 0x0D080001
REVISION_NUMBER = 0x00010002
SERIAL_NUMBER = 0x00001234

CATEGORY_STRINGS = 10
CATEGORY_GENERAL = 30
CATEGORY_END = 0xFFFF

STRINGS = [
    b"DigOut",                       # 1: group
    b"QD-8 8 Ch. Dig. Output 24V",   # 2: device name
    b"QD-8",                         # 3: order number
    b"Quorvel Sample Devices",       # 4: vendor
]


def crc8(data):
    """CRC-8 of the SII header: polynomial x^8 + x^2 + x + 1 (0x07), initial value 0xFF."""
    crc = 0xFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def header():
    """Words 0x0000-0x003F."""
    h = bytearray(128)
    # Words 0-3 are loaded into the ESC at power-up: PDI Control 0x0140 (0x04: digital I/O),
    # ESC Configuration 0x0141, PDI Configuration 0x0150-0x0151, SYNC impulse length 0x0982
    # (in 10 ns: 1000 = 10 us), extended PDI configuration 0x0152-0x0153.
    struct.pack_into("<BBHHH", h, 0, 0x04, 0x0C, 0x0000, 1000, 0x0000)
    struct.pack_into("<H", h, 8, 0x0000)  # configured station alias
    h[14] = crc8(h[0:14])                 # checksum word 0x0007, high byte 0
    struct.pack_into("<IIII", h, 16, VENDOR_ID, PRODUCT_CODE, REVISION_NUMBER, SERIAL_NUMBER)
    # Words 0x0010-0x001C: no mailbox (a simple I/O slave), all zero.
    struct.pack_into("<H", h, 124, EEPROM_BYTES // 128 - 1)  # Size (word 0x003E)
    struct.pack_into("<H", h, 126, 1)                          # Version (word 0x003F)
    return h


def category(kind, data):
    if len(data) % 2:
        data += b"\x00"
    return struct.pack("<HH", kind, len(data) // 2) + data


def strings_category():
    data = bytes([len(STRINGS)])
    for text in STRINGS:
        data += bytes([len(text)]) + text
    return category(CATEGORY_STRINGS, data)


def general_category():
    # GroupIdx, ImgIdx, OrderIdx, NameIdx, reserved, CoE, FoE, EoE details, SoE channels,
    # DS402 channels, SysmanClass, Flags, CurrentOnEBus (mA), GroupIdx again, reserved,
    # Physical Port, Physical Memory Address, reserved (12 bytes).
    data = struct.pack("<BBBBBBBBBBBBhBBHH12s", 1, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                       110, 1, 0, 0x0033, 0x0000, bytes(12))
    return category(CATEGORY_GENERAL, data)


def image():
    out = header() + strings_category() + general_category() + struct.pack("<H", CATEGORY_END)
    assert len(out) <= EEPROM_BYTES
    return bytes(out) + b"\xff" * (EEPROM_BYTES - len(out))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample_sii_2k.bin")
    with open(path, "wb") as f:
        f.write(image())


if __name__ == "__main__":
    main()
