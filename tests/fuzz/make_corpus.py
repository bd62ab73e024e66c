#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/): a handful of meaningful
inputs per target, in the layout each target reads. Run from anywhere; rewrites the files."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
sys.path.insert(0, EXAMPLES)
from make_sample_sii import crc8  # noqa: E402  (the SII header checksum)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(bytes(data))


def frame(command, index, adp, ado, data, wkc=0, more=False, ethertype=0x88A4, header_type=1):
    """An Ethernet frame with one EtherCAT datagram, as the master lays it out."""
    n = len(data)
    out = b"\xff" * 6 + b"\x01" * 6 + struct.pack(">H", ethertype)
    out += struct.pack("<H", (header_type << 12) | (n + 12))
    out += struct.pack("<BBHHHH", command, index, adp, ado, n | (0x8000 if more else 0), 0)
    return out + bytes(data) + struct.pack("<H", wkc)


def reply(request, wkc, data=None):
    out = bytearray(request)
    if data is not None:
        out[26:26 + len(data)] = data
    out[-2:] = struct.pack("<H", wkc)
    out[6] |= 0x02
    return bytes(out)


# --- port_routing: 16 slot states, 16 request lengths, then operations -------------------------
FREE, RESERVED, SENT, STASHED, DONE = range(5)


def port_input(states, lengths, ops):
    out = bytes(states)
    for n in lengths:  # a request of n data bytes: n + 28
        out += struct.pack("<H", n)
    return out + b"".join(ops)


def poll(index, packet, length_kind=0, mode=0):
    return bytes([(mode << 5) | index]) + struct.pack("<H", len(packet)) + bytes([length_kind]) + packet


def poll_nothing(index):
    return bytes([(4 << 5) | index])


def poll_error(index):
    return bytes([(5 << 5) | index])


def send(index):
    return bytes([(6 << 5) | index])


def wait(index, packet):
    return poll(index, packet, mode=7)


def port_corpus():
    two = [2] * 16
    status_read = frame(1, 1, 0, 0x0502, b"\0\0")
    write(
        "port_routing", "reply_to_awaited_slot",
        port_input([FREE, SENT] + [FREE] * 14, two, [poll(1, reply(status_read, 1, b"\x40\x00"))]))
    stashed = frame(1, 5, 0, 0x0502, b"\0\0")
    write(
        "port_routing", "stash_then_take",
        port_input([FREE] * 3 + [SENT, FREE, SENT] + [FREE] * 10, two,
                   [poll(3, reply(stashed, 1, b"\x00\x80")), poll(5, b""), poll(3, reply(frame(1, 3, 0, 0x0502, b"\0\0"), 1))]))
    ipv4 = b"\xff" * 6 + b"\x02\x00\x5e\x10\x00\x01" + b"\x08\x00" + bytes(46)
    write(
        "port_routing", "foreign_frames",
        port_input([SENT] * 16, two,
                   [poll(2, ipv4), poll(2, reply(frame(1, 20, 0, 0x0502, b"\0\0"), 1)),
                    poll(2, reply(frame(1, 2, 0, 0x0502, b"\0\0"), 0xFFFF))]))
    write(
        "port_routing", "short_and_cut_packets",
        port_input([SENT] * 16, [8] + [1490] * 15,
                   [poll(0, reply(frame(1, 0, 0, 0x0508, bytes(8)), 1)[:30]),
                    poll(0, reply(frame(1, 0, 0, 0x0508, bytes(8)), 1), length_kind=4),
                    poll(1, reply(frame(1, 1, 0, 0x1000, bytes(1490)), 3) + bytes(80)),
                    poll(1, b"\xff" * 12 + b"\x88\xa4\xff\x1f" + bytes(100))]))
    write(
        "port_routing", "send_wait_nothing_error",
        port_input([FREE] * 16, [4, 2, 6] + [2] * 13,
                   [send(2), poll_nothing(2), poll_error(2),
                    wait(2, reply(frame(2, 2, 0, 0x0502, bytes(6)), 1)), poll_nothing(17)]))
    write(
        "port_routing", "odd_request_lengths",
        port_input([SENT] * 16, [0x8000 | 0x7FF0, 0x8000 | 0x0010, 0x8000 | 0x3000] + [2] * 13,
                   [poll(0, reply(frame(1, 0, 0, 0, bytes(2)), 1)),
                    poll(3, reply(frame(1, 1, 0, 0, bytes(2)), 1)),
                    poll(4, reply(frame(1, 2, 0, 0, bytes(2)), 1))]))


# --- sim_segment: shape, mode, faults, then (time step, frame) pairs ---------------------------
def shape(slaves=1, size_shift=4, read8=True, real=True, twr=0):
    return bytes([slaves - 1, size_shift, (1 if read8 else 0) | (2 if real else 0)]) + struct.pack("<H", twr)


def faults(seed=1, loss=10, reply_loss=10, dup=20, late=20, late_frames=3, foreign=20, nack=10,
           nack_length=2, busy=10, busy_us=3000, flip=5, silent=0, silent_after=0, lost=1):
    return (struct.pack("<Q", seed) + bytes([loss, reply_loss, dup, late, late_frames, foreign, nack, nack_length, busy])
            + struct.pack("<H", busy_us) + bytes([flip, silent, silent_after, lost]))


def step(dt, data):
    return struct.pack("<HH", dt, len(data)) + bytes(data)


def sim_corpus():
    count = frame(7, 1, 0, 0x0000, bytes(4))
    write("sim_segment", "count_slaves", shape(slaves=3) + b"\x00" + step(0, count))
    # Hand the EEPROM to EtherCAT, read block 0, poll, fetch the data.
    read_block = [
        step(0, frame(2, 1, 0, 0x0500, b"\x02")),
        step(50, frame(2, 2, 0, 0x0500, b"\x00")),
        step(50, frame(2, 3, 0, 0x0502, struct.pack("<HHH", 0x0100, 0, 0))),
        step(200, frame(1, 4, 0, 0x0502, b"\0\0")),
        step(700, frame(1, 5, 0, 0x0502, b"\0\0")),
        step(50, frame(1, 6, 0, 0x0508, bytes(8))),
    ]
    write("sim_segment", "eeprom_read_direct", shape() + b"\x00" + b"".join(read_block))
    write("sim_segment", "eeprom_read_device", shape(read8=False) + b"\x02" + b"".join(read_block))
    write_word = [
        step(0, frame(2, 1, 0, 0x0508, b"\x34\x12")),
        step(50, frame(2, 2, 0, 0x0502, struct.pack("<HHH", 0x0201, 0x3E, 0))),
        step(400, frame(1, 3, 0, 0x0502, b"\0\0")),
        step(50, frame(2, 4, 0, 0x0502, struct.pack("<HHH", 0x0201, 0x3F, 0))),
        step(2000, frame(2, 5, 0, 0x0502, b"\0\0")),
        step(50, frame(2, 6, 0, 0x0502, struct.pack("<HHH", 0x0400, 0, 0))),
    ]
    write("sim_segment", "eeprom_write_in_write_cycle", shape(size_shift=6, twr=1500) + b"\x00" + b"".join(write_word))
    # Several datagrams in one frame: FPRD, BWR, ARMW, APRW.
    multi = b"\xff" * 6 + b"\x01" * 6 + b"\x88\xa4"
    datagrams = [(4, 1, 0x1000, 0x0130, 2, True), (8, 2, 0, 0x0120, 2, True), (13, 3, 0, 0x0910, 8, True), (3, 4, 0xFFFF, 0x1000, 4, False)]
    body = b""
    for command, index, adp, ado, n, more in datagrams:
        body += struct.pack("<BBHHHH", command, index, adp, ado, n | (0x8000 if more else 0), 0) + bytes(n) + b"\0\0"
    multi += struct.pack("<H", 0x1000 | len(body)) + body
    write("sim_segment", "several_datagrams", shape(slaves=4) + b"\x00" + step(0, multi))
    malformed = [
        step(0, frame(7, 1, 0, 0, bytes(4))[:20]),
        step(0, frame(7, 1, 0, 0, bytes(4), ethertype=0x0800)),
        step(0, frame(7, 1, 0, 0, bytes(4), header_type=2)),
        step(0, frame(7, 1, 0, 0, bytes(4), more=True)),
        step(0, b"\xff" * 12 + b"\x88\xa4\xff\x17" + bytes(40)),
        step(0, frame(1, 1, 0, 0xFFFE, bytes(1480))),
    ]
    write("sim_segment", "malformed_frames", shape() + b"\x00" + b"".join(malformed))
    write("sim_segment", "faults_through_device",
          shape(slaves=2, size_shift=3, twr=300) + b"\x03" + faults(silent=2, silent_after=5) + b"".join(read_block + write_word))


# --- image_load: raw file contents --------------------------------------------------------------
def image(length, size_word=None, fill=None):
    data = bytearray((i * 7 + 3) & 0xFF for i in range(length)) if fill is None else bytearray([fill] * length)
    if size_word is not None and length > 125:
        data[124:126] = struct.pack("<H", size_word)
    return bytes(data)


def image_corpus():
    write("image_load", "empty", b"")
    write("image_load", "identity_only", image(32))
    write("image_load", "half_size_word", image(125))
    write("image_load", "size_word_0", image(128, 0))
    write("image_load", "size_word_254_odd_length", image(4097, 254))
    write("image_load", "size_word_ffff_full_store", image(32768, 0xFFFF))
    write("image_load", "longer_than_store", image(32800, 255))
    write("image_load", "crlf_bytes", b"\r\n\x1a\x00" * 40)
    sample = os.path.join(EXAMPLES, "sample_sii_2k.bin")
    if os.path.exists(sample):
        with open(sample, "rb") as f:
            write("image_load", "sample_sii_2k", f.read())


# --- sim_options: option lists ------------------------------------------------------------------
def options_corpus():
    for name, text in [
        ("empty", ""),
        ("every_key", "slaves=3,size=4096,eeprom=in.bin,read=4,timing=fast,twr=5000,save=out.bin"),
        ("largest", "slaves=1024,size=65536,twr=1000000"),
        ("not_power_of_two", "size=3000"),
        ("zero_slaves", "slaves=0"),
        ("repeated_key", "slaves=1,slaves=2"),
        ("unknown_key", "bogus=1"),
        ("trailing_comma", "read=8,"),
        ("no_equals", "timing"),
        ("equals_in_value", "eeprom=a=b.bin"),
        ("huge_number", "twr=99999999999999999999999"),
    ]:
        write("sim_options", name, text.encode())


# --- sii_decode: SII images given to the decoder ------------------------------------------------
def sii_header(size_word=15):
    h = bytearray(128)
    struct.pack_into("<IIII", h, 16, 0xA51, 0x0D080001, 0x00010002, 0x1234)
    struct.pack_into("<HH", h, 124, size_word, 1)
    h[14] = crc8(h[0:14])
    return h


def category(kind, data, words=None):
    if len(data) % 2:
        data += b"\x00"
    return struct.pack("<HH", kind, len(data) // 2 if words is None else words) + data


def sii_strings(*texts):
    return bytes([len(texts)]) + b"".join(bytes([len(t)]) + t for t in texts)


def sii_pdo(index, sm, name, entries):
    out = struct.pack("<HBBBBH", index, len(entries), sm, 0, name, 0)
    for e_index, sub, e_name, dtype, bits in entries:
        out += struct.pack("<HBBBBH", e_index, sub, e_name, dtype, bits, 0)
    return out


def decode_corpus():
    end = struct.pack("<H", 0xFFFF)
    strings = category(10, sii_strings(b"DigIn", b"Input 1", b"Inputs", b"DC"))
    general = category(30, struct.pack("<BBBBBBBBBBBBhBBHH12s", 1, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0,
                                       -110, 1, 0, 0x33, 0, bytes(12)))
    fmmu = category(40, bytes([1, 2, 3, 0xFF]))
    sm = category(41, struct.pack("<HHBBBB", 0x1000, 128, 0x26, 0, 1, 1) +
                  struct.pack("<HHBBBB", 0x1100, 2, 0x20, 0, 1, 4))
    txpdo = category(50, sii_pdo(0x1A00, 1, 3, [(0x6000, 1, 2, 0x05, 8), (0x6000, 2, 0, 0x01, 1)]))
    rxpdo = category(51, sii_pdo(0x1600, 0, 0, []))
    dc = category(60, struct.pack("<IIIhHhBB4s", 200000, 0, 0, 0, 0x0300, 1, 4, 0, bytes(4)))
    vendor = category(0x8123, b"\xde\xad\xbe\xef")
    full = sii_header() + strings + general + fmmu + sm + txpdo + rxpdo + dc + vendor + end
    write("sii_decode", "every_category", full)
    write("sii_decode", "header_only", sii_header())
    write("sii_decode", "blank_2k", b"\xff" * 2048)
    write("sii_decode", "cut_in_a_category", (sii_header() + strings + general)[:150])
    write("sii_decode", "length_past_end", sii_header() + category(30, b"\x01\x02", words=0x7FFF))
    write("sii_decode", "pdo_count_overrun",
          sii_header() + category(50, struct.pack("<HBBBBH", 0x1A00, 3, 3, 0, 0, 0) +
                                  struct.pack("<HBBBBH", 0x6000, 1, 9, 5, 8, 0)) + end)
    write("sii_decode", "string_index_past_table", sii_header() + strings + category(30, bytes([9] * 32)) + end)
    write("sii_decode", "no_end_marker", sii_header() + strings)
    write("sii_decode", "odd_length", sii_header() + b"\x0a")
    sample = os.path.join(EXAMPLES, "sample_sii_2k.bin")
    if os.path.exists(sample):
        with open(sample, "rb") as f:
            write("sii_decode", "sample_sii_2k", f.read())


# --- intel_hex: Intel HEX texts ------------------------------------------------------------------
def hex_record(kind, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\n"


def hex_corpus():
    eof = hex_record(1, 0, b"")
    write("intel_hex", "two_records_with_gap", (hex_record(0, 0, b"\x11\x22") + hex_record(0, 6, b"\x33\x44") + eof).encode())
    write("intel_hex", "crlf_lower_case", (hex_record(0, 0x10, b"address gap") + eof).lower().replace("\n", "\r\n").encode())
    write("intel_hex", "segment_and_linear", (hex_record(2, 0, b"\x01\x00") + hex_record(0, 0, b"\x55\x66") +
                                               hex_record(4, 0, b"\x00\x00") + hex_record(3, 0, b"\x00\x00\x38\x00") +
                                               hex_record(5, 0, b"\x00\x00\x00\x00") + eof).encode())
    write("intel_hex", "past_32k", (hex_record(0, 0x7FF8, bytes(16)) + eof).encode())
    write("intel_hex", "bad_checksum", ":020000001122CC\n:00000001FF\n".encode())
    write("intel_hex", "unknown_type", (hex_record(6, 0, b"") + eof).encode())
    write("intel_hex", "no_end", hex_record(0, 0, b"\x11\x22").encode())
    write("intel_hex", "after_end", (eof + hex_record(0, 0, b"\x11\x22")).encode())
    sample = os.path.join(EXAMPLES, "sample_sii_2k.bin")
    if os.path.exists(sample):
        with open(sample, "rb") as f:
            data = f.read()
        text = "".join(hex_record(0, at, data[at:at + 16]) for at in range(0, len(data), 16)) + eof
        write("intel_hex", "sample_sii_2k", text.encode())


# --- esi_to_sii: ESI files ----------------------------------------------------------------------
def esi(devices, vendor="#x0A51"):
    return ('<?xml version="1.0"?><EtherCATInfo><Vendor><Id>%s</Id></Vendor><Descriptions>'
            "<Devices>%s</Devices></Descriptions></EtherCATInfo>" % (
                vendor, "".join("<Device>%s</Device>" % d for d in devices))).encode()


def esi_corpus():
    head = '<Type ProductCode="#x1" RevisionNo="2">T</Type><Name>N</Name>'
    eeprom = "<Eeprom><ByteSize>%d</ByteSize><ConfigData>050C0000E8030000</ConfigData></Eeprom>"
    pdo = ('<TxPdo Sm="3" Fixed="1"><Index>#x1A00</Index><Name>P</Name><Entry><Index>#x6000'
           "</Index><SubIndex>1</SubIndex><BitLen>1</BitLen><Name>E</Name><DataType>BOOL</DataType>"
           "</Entry><Entry><Index>0</Index><BitLen>7</BitLen></Entry></TxPdo>")
    dc = ('<Dc><OpMode><Name>S</Name><AssignActivate>#x300</AssignActivate><CycleTimeSync0 '
          'Factor="1">0</CycleTimeSync0><ShiftTimeSync0>-1</ShiftTimeSync0></OpMode></Dc>')
    for name, data in [
        ("minimal", esi([head + eeprom % 128])),
        ("two_devices", esi([head + eeprom % 256, head + pdo + eeprom % 2048])),
        ("pdo_dc_mailbox", esi([head + pdo + dc + "<Mailbox><CoE SdoInfo=\"1\"/><FoE/></Mailbox>"
                                + eeprom % 512])),
        ("too_large", esi([head + pdo * 8 + eeprom % 128])),
        ("no_eeprom", esi([head])),
        ("bad_number", esi([head + eeprom % 128], vendor="#xZZ")),
        ("not_xml", b"<EtherCATInfo><Vendor>"),
        ("data_alone", esi([head + "<Eeprom><Data>0C050000E8030000" + "00" * 120 + "</Data></Eeprom>"])),
        ("data_odd_with_byte_size", esi([head + "<Eeprom><ByteSize>256</ByteSize><Data>010203</Data>"
                                               "<ConfigData>05</ConfigData></Eeprom>"])),
        ("vendor_categories", esi([head + pdo + "<Eeprom><ByteSize>512</ByteSize><Category><CatNo>#x8001"
                                   "</CatNo><Data>AABBCC</Data></Category><Category><CatNo>20</CatNo>"
                                   "</Category></Eeprom>"])),
        ("general_fields", esi([head + '<Mailbox DataLinkLayer="1"><SoE ChannelCount="2"/></Mailbox>'
                                "<Info><IdentificationReg134>1</IdentificationReg134><IdentificationAdo>"
                                "#x12</IdentificationAdo></Info><Profile><ProfileNo>402</ProfileNo>"
                                "<ChannelCount>2</ChannelCount></Profile><Slots><Slot/></Slots>"
                                + eeprom % 256]).replace(b"<Device>", b'<Device Physics="YK H">')),
    ]:
        write("esi_to_sii", name, data)
    example = os.path.join(EXAMPLES, "quorvel_qdio44.xml")
    if os.path.exists(example):
        with open(example, "rb") as f:
            write("esi_to_sii", "example_qdio44", f.read())


if __name__ == "__main__":
    port_corpus()
    sim_corpus()
    image_corpus()
    options_corpus()
    decode_corpus()
    hex_corpus()
    esi_corpus()
