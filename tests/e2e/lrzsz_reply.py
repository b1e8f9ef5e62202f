"""lrzsz_reply.py - the reply message file the e2e callers send back: block 1
names the BBS, then one message to ALL in conference 1 with the given text."""


def reply_file(packet_name, text):
    """The reply message file: block 1 names the BBS, then one message to ALL in conference 1."""
    body = text.encode("latin-1") + b"\xe3"
    body = body.ljust((len(body) + 127) // 128 * 128, b" ")
    h = bytearray(b" " * 128)

    def put(off, width, value):
        h[off:off + width] = value.encode("latin-1")[:width].ljust(width, b" ")
    put(1, 7, "1")
    put(8, 8, "12-22-26")
    put(16, 5, "14:30")
    put(21, 25, "ALL")
    put(46, 25, "CALLER")
    put(71, 25, "Sent with " + text[-6:])
    put(116, 6, str(len(body) // 128 + 1))
    h[122] = 0xE1
    h[123:125] = (1).to_bytes(2, "little")
    return packet_name.encode().ljust(128, b" ") + bytes(h) + body
