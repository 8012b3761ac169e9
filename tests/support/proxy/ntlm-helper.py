#!/usr/bin/env python3
"""An NTLM helper for squid (auth_param ntlm program): it answers each negotiation with a complete challenge, with
target information, so that a client that computes NTLMv2 responses can answer it, and accepts every answer as the
user it names. Protocol: squid writes "YR <negotiate>" or "KK <authenticate>"; the helper replies "TT <challenge>",
"AF <user>" or "NA <reason>", one line each, base64 throughout."""
import base64
import os
import struct
import sys
import time

FLAGS = (0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000 | 0x20000000
         | 0x80000000)


def utf16(text):
    return text.encode("utf-16-le")


def av_pair(kind, value):
    return struct.pack("<HH", kind, len(value)) + value


def challenge():
    target = utf16("TESTDOM")
    filetime = int((time.time() + 11644473600) * 10_000_000)
    info = (av_pair(2, utf16("TESTDOM")) + av_pair(1, utf16("SQUID")) + av_pair(4, utf16("test.local"))
            + av_pair(3, utf16("squid.test.local")) + av_pair(7, struct.pack("<Q", filetime)) + av_pair(0, b""))
    head_size = 48
    message = b"NTLMSSP\0" + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(target), len(target), head_size)
    message += struct.pack("<I", FLAGS) + os.urandom(8) + b"\0" * 8
    message += struct.pack("<HHI", len(info), len(info), head_size + len(target))
    return message + target + info


def user_of(message):
    if len(message) < 44 or message[:8] != b"NTLMSSP\0" or struct.unpack("<I", message[8:12])[0] != 3:
        return None
    domain_length, _, domain_offset = struct.unpack("<HHI", message[28:36])
    user_length, _, user_offset = struct.unpack("<HHI", message[36:44])
    flags = struct.unpack("<I", message[60:64])[0] if len(message) >= 64 else FLAGS
    decode = (lambda b: b.decode("utf-16-le")) if flags & 1 else (lambda b: b.decode("latin-1"))
    user = decode(message[user_offset:user_offset + user_length])
    domain = decode(message[domain_offset:domain_offset + domain_length])
    return (domain + "\\" + user) if domain else user


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "YR":
            reply = "TT " + base64.b64encode(challenge()).decode()
        elif words[0] == "KK" and len(words) > 1:
            try:
                user = user_of(base64.b64decode(words[1]))
            except ValueError:
                user = None
            reply = "AF " + user if user else "NA not an authenticate message"
        else:
            reply = "BH unknown request"
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
