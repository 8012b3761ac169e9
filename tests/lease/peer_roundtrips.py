#!/usr/bin/env python3
"""Round trips between the Windows key library (lease_peer.exe under Wine) and another side: Python's cryptography
package and the openssl command. Usage: peer_roundtrips.py WINE_SCRIPT LEASE_PEER_EXE"""
import base64, hashlib, json, os, subprocess, sys, tempfile
from cryptography.hazmat.primitives import hashes, padding as sympad, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

wine, peer = sys.argv[1], sys.argv[2]
failures = []
passed = []

def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what, flush=True)
    (passed if condition else failures).append(what)

def run(*args, prints=True):
    done = subprocess.run([wine, peer, *args], capture_output=True, text=True, timeout=240)
    lines = done.stdout.split()
    if done.returncode != 0 or (prints and not lines):
        raise RuntimeError(f'lease_peer {args[0]} failed ({done.returncode}): {done.stdout} {done.stderr}')
    return lines

def unb64(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))

def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b'=').decode()

def public_key_of(jwk):
    return rsa.RSAPublicNumbers(int.from_bytes(unb64(jwk['e']), 'big'),
                                int.from_bytes(unb64(jwk['n']), 'big')).public_key()

# One process creates the endpoint key, another reopens it and signs; openssl verifies with the exported key.
created = json.loads(bytes.fromhex(run('create')[0]))
data = b'nonce from the gateway \x00\xff'
jwk_hex, statement_hex = run('sign', data.hex())
jwk = json.loads(bytes.fromhex(jwk_hex))
statement = json.loads(bytes.fromhex(statement_hex))
check(jwk == created, 'the second process opens the key the first one created')
check(list(statement) == ['alg', 'date', 'kid', 'signingEntity', 'value'] and statement['kid'] == jwk['kid'],
      'the statement carries its members sorted, with the endpoint key id')
with tempfile.TemporaryDirectory() as folder:
    pem, sig, msg = (os.path.join(folder, name) for name in ('key.pem', 'sig.bin', 'data.bin'))
    open(pem, 'wb').write(public_key_of(jwk).public_bytes(serialization.Encoding.PEM,
                                                            serialization.PublicFormat.SubjectPublicKeyInfo))
    open(sig, 'wb').write(unb64(statement['value']))
    open(msg, 'wb').write(data)
    verified = subprocess.run(['openssl', 'dgst', '-sha256', '-verify', pem, '-signature', sig, msg],
                              capture_output=True, text=True)
    check(verified.returncode == 0 and 'Verified OK' in verified.stdout, 'openssl verifies the statement')
    open(msg, 'wb').write(data + b'!')
    forged = subprocess.run(['openssl', 'dgst', '-sha256', '-verify', pem, '-signature', sig, msg],
                            capture_output=True, text=True)
    check(forged.returncode != 0, 'openssl refuses it for other data')

# A lease made here for the endpoint key decrypts there to the exact text.
endpoint = public_key_of(jwk)
aes_key, iv = os.urandom(32), os.urandom(16)
payload = '{"resource":"Caf\u00e9 desk","ports":[443,2598],"nested":{"z":true,"a":null}}'
padder = sympad.PKCS7(128).padder()
cipher = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).encryptor()
encrypted = iv + cipher.update(padder.update(payload.encode()) + padder.finalize()) + cipher.finalize()
key_text = json.dumps({"kty": "oct", "k": b64(aes_key), "alg": "A256CBC"}, separators=(',', ':'))
oaep = padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None)
lease = {"document": {"manifest": {"leaseId": "L-42", "validTo": "2031-01-01T00:00:00Z"}, "payload": b64(encrypted)},
         "connectionLeaseKeys": [{"encryptedForEntity": "EndpointDevice", "alg": "RSA-OAEP", "kid": jwk['kid'],
                                  "key": b64(endpoint.encrypt(key_text.encode(), oaep))}]}
lease_text = json.dumps(lease, separators=(',', ':'))
opened = bytes.fromhex(run('decrypt', lease_text.encode().hex())[0]).decode()
expected = json.dumps({"document": {"manifest": lease["document"]["manifest"], "payload": json.loads(payload)}},
                      separators=(',', ':'), ensure_ascii=False)
check(opened == expected, 'a lease made by the other side decrypts to the exact text')

# The entry re-wrapped for a gateway key opens with that key here.
gateway = rsa.generate_private_key(65537, 2048)
numbers = gateway.public_key().public_numbers()
document = {"key": {"kty": "RSA", "n": b64(numbers.n.to_bytes(256, 'big')), "e": b64(numbers.e.to_bytes(3, 'big'))}}
entry = json.loads(bytes.fromhex(run('rewrap', lease_text.encode().hex(),
                                     json.dumps(document).encode().hex())[0]))
check(list(entry) == ['encryptedForEntity', 'alg', 'kid', 'key'], 'the re-wrapped entry keeps its member order')
check(gateway.decrypt(unb64(entry['key']), oaep).decode() == key_text, 'the re-wrapped entry opens at the other side')

# A secure channel: both sides derive the same key; records go both ways; a flipped tag is refused.
LABEL = b'ornvex secure channel v01\x00'
# The channel is a conversation, so its output must come as it is written, not when the program ends.
live = {name: value for name, value in os.environ.items() if name != 'QDQEL_WINE_OUTPUT_FILES'}
channel = subprocess.Popen([wine, peer, 'channel'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=live)
def ask(line):
    channel.stdin.write(line + '\n')
    channel.stdin.flush()
    return channel.stdout.readline().split()
their_x, their_y = channel.stdout.readline().split()
mine = ec.generate_private_key(ec.SECP384R1())
point = mine.public_key().public_numbers()
seed = os.urandom(64)
ready = ask(f'{point.x.to_bytes(48, "big").hex()} {point.y.to_bytes(48, "big").hex()} {seed.hex()}')
check(ready == ['ready'], 'the Windows side derives its key')
peer_point = ec.EllipticCurvePublicNumbers(int(their_x, 16), int(their_y, 16), ec.SECP384R1()).public_key()
shared = mine.exchange(ec.ECDH(), peer_point)
# The TLS 1.2 function over SHA-384 as openssl computes it: 48 bytes from the secret, the 26-byte label and the
# 64-byte seed.
def tls12_prf(secret, label, seed_bytes, length):
    done = subprocess.run(['openssl', 'kdf', '-keylen', str(length), '-kdfopt', 'digest:SHA384',
                           '-kdfopt', 'hexsecret:' + secret.hex(), '-kdfopt', 'hexseed:' + label.hex(),
                           '-kdfopt', 'hexseed:' + seed_bytes.hex(), 'TLS1-PRF'],
                          capture_output=True, text=True, check=True)
    return bytes.fromhex(done.stdout.strip().replace(':', ''))
key = hashlib.sha256(tls12_prf(shared, LABEL, seed, 48)).digest()
gcm = AESGCM(key)

def parse(record):
    length = int.from_bytes(record[1:3], 'little')
    text, rest = record[3:3 + length], record[3 + length:]
    assert record[0] == 1 and rest[0:2] == b'\x02\x0c' and rest[14:16] == b'\x03\x10'
    return text, rest[2:14], rest[16:32]

answer = ask('seal ' + 'record from windows'.encode().hex())
text, nonce, tag = parse(bytes.fromhex(answer[1]))
check(gcm.decrypt(nonce, text + tag, None) == b'record from windows', 'a record sealed there opens here')
nonce = bytes([5]) + os.urandom(3) + (7).to_bytes(8, 'little')
sealed = gcm.encrypt(nonce, b'record from python', None)
record = b'\x01' + (len(sealed) - 16).to_bytes(2, 'little') + sealed[:-16] + b'\x02\x0c' + nonce + b'\x03\x10' + sealed[-16:]
answer = ask('open ' + record.hex())
check(answer == ['ok', b'record from python'.hex()], 'a record sealed here opens there')
flipped = bytearray(record)
flipped[-1] ^= 0x80
answer = ask('open ' + bytes(flipped).hex())
check(answer[0] == 'fail', 'a flipped tag is refused there')
channel.stdin.write('quit\n')
channel.stdin.close()
channel.wait(timeout=120)

run('delete', prints=False)
print(f'{len(passed)} passed, {len(failures)} failed')
sys.exit(1 if failures else 0)
