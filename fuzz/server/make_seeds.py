#!/usr/bin/env python3
"""Writes seed inputs for fuzz_server_core into the folder given (default
/tmp/fuzz-server/corpus): conversations, bad headers, a small output bound,
close flags, split and coalesced envelopes, six clients, long names, NUL bytes.
The step format is described at the top of fuzz_server_core.cpp."""
import os, struct, sys
out = sys.argv[1] if len(sys.argv) > 1 else '/tmp/fuzz-server/corpus'
os.makedirs(out, exist_ok=True)
def text(b):
    b = b if isinstance(b, bytes) else b.encode('latin-1')
    if len(b) < 255: return bytes([len(b)]) + b
    return bytes([255]) + struct.pack('<H', len(b)) + b
def st(client, op): return bytes([(client << 5) | op])
def env(id_, body, close=0):
    body = body if isinstance(body, bytes) else body.encode('latin-1')
    L = len(body) + len('<msg id ="%d" close ="%d" size ="">' % (id_, close)) + 6
    s = L + 1
    while True:
        s2 = L + len(str(s))
        if s2 == s: break
        s = s2
    return ('<msg id ="%d" close ="%d" size ="%d">' % (id_, close, s)).encode() + body + b'</msg>'
LOGIN, LIST, JOIN, LEAVE, CHAT, CREATE = 0, 1, 2, 3, 4, 5   # op % 6
def login(c, name): return st(c, 17) + text(name)
seeds = {}
seeds['conversation'] = bytes([0x00]) + login(0, 'ann') + st(0, CREATE) + text('Cool') + login(1, 'bob') + \
    st(1, 12) + bytes([6]) + st(0, 30) + text('<chattext username ="ann"  text ="hi"><format></format></chattext>') + \
    st(1, 23) + st(0, 13) + bytes([6]) + st(1, 24)
seeds['bad_headers'] = bytes([0x10]) + login(0, 'a') + st(1, 18) + text('x' * 39) + st(0, 23) + \
    st(2, 18) + text('<msg id ="1" close ="0" size ="100000">') + st(0, 18) + text('<msg id ="1" close ="0" size ="12">') + st(0, 23)
seeds['bounded_broadcast'] = bytes([0x23]) + st(0, 29) + b'A' + struct.pack('<H', 600) + st(1, 29) + b'B' + struct.pack('<H', 600) + \
    st(2, 12) + bytes([3]) + st(0, 12) + bytes([3]) + st(1, 12) + bytes([3]) + st(2, 23) + st(0, 23)
seeds['close_flag'] = bytes([0x00]) + login(0, 'c') + st(0, CREATE) + text('Doomed') + st(1, 12) + bytes([6]) + \
    st(0, 22) + bytes([0, 1]) + text('') + st(1, 23)
whole = env(13, 'Split')
seeds['split'] = bytes([0x00]) + login(0, 'd') + st(0, 21) + bytes([5]) + text('Split') + struct.pack('<H', 17) + \
    st(0, 18) + text(whole[17:]) + st(1, 2) + text('Split') + st(0, 4) + text('one') + st(1, 23)
seeds['batch'] = bytes([0x00]) + st(0, 20) + bytes([4]) + bytes([0]) + text('<chatter username ="e" ip ="1.2.3.4"/>') + \
    bytes([5]) + text('Room') + bytes([1]) + text('%%') + bytes([2]) + text('TALK') + bytes([3]) + text('Room') + \
    st(1, 20) + bytes([2]) + bytes([5]) + text('Room') + bytes([5]) + text('Room')
six = bytes([0x40])
for c in range(6): six += login(c, 'u%d' % c) + st(c, 12) + bytes([3])
six += st(3, 5) + text('x"/><room name="y" count ="9') + st(4, 14) + bytes([6]) + st(5, 15) + bytes([6 | 0x80])
for c in range(6): six += st(c, 24 if c % 2 else 25)
six += st(0, 26) + st(0, 23)
seeds['six_clients'] = six
seeds['long_name'] = bytes([0x00]) + st(0, 28) + bytes([5]) + b'n' + struct.pack('<H', 60000) + st(1, 23) + \
    st(1, 16) + struct.pack('<h', -5) + text('x') + st(1, 16) + struct.pack('<h', 8) + text('y')
seeds['nul_bytes'] = bytes([0x00]) + st(0, 5) + text(b'R\x00\xff') + st(1, 2) + text(b'R\x00\xff') + \
    st(0, 4) + text(b'a\x00b') + st(0, 18) + text(b'<msg id ="1"\x00 close ="0" size ="50">') + st(1, 23)
for k, v in seeds.items():
    open(os.path.join(out, k), 'wb').write(v)
print('%d seeds in %s' % (len(seeds), out))
