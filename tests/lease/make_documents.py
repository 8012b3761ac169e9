#!/usr/bin/env python3
"""Writes TestDocuments.h: signed key documents, a lease and a session result made with Python's cryptography
package from the keys of TestKeys.h, so that the Windows tests check signatures and leases made by another side.
Run it from this folder after changing TestKeys.h: python3 make_documents.py"""
import base64, json, os, re
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, padding as sympad, serialization
from cryptography.hazmat.primitives.asymmetric import rsa, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

here = os.path.dirname(os.path.abspath(__file__))
header = open(os.path.join(here, 'TestKeys.h')).read()
keys = {}
for name, body in re.findall(r'inline constexpr char (\w+)\[\] =\n((?:    R"\(.*\)"\n?)+);', header + '\n'):
    keys[name] = json.loads(''.join(re.findall(r'R"\((.*?)\)"', body)))

def unb64(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))

def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b'=').decode()

def private(jwk):
    n, e, d, p, q = (int.from_bytes(unb64(jwk[k]), 'big') for k in ('n', 'e', 'd', 'p', 'q'))
    return rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                 rsa.RSAPublicNumbers(e, n)).private_key()

def compact(value):
    return json.dumps(value, separators=(',', ':'), ensure_ascii=False).encode()

def sign(key, data):
    return b64(key.sign(data, padding.PKCS1v15(), hashes.SHA256()))

root, other = private(keys['kRootKey']), private(keys['kOtherKey'])
public_of = lambda jwk, owner, kid: {"kty": "RSA", "n": jwk['n'], "e": jwk['e'], "owningEntity": owner, "kid": kid}

docs = {}
member = public_of(keys['kOtherKey'], "Gateway", "gw-key-1")
docs['kKeySignedByRoot'] = {"key": member,
                            "signature": {"alg": "RS256", "kid": "https://keys.example/trust/root", "value": sign(root, compact(member))},
                            "previousSignature": {"alg": "RS256", "kid": "root", "value": sign(other, compact(member))}}
docs['kKeySignedByPreviousRoot'] = {"key": member,
                                    "signature": {"kid": "absent", "value": sign(other, compact(member))},
                                    "previousSignature": {"kid": "root", "value": sign(root, compact(member))}}
changed = dict(member, owningEntity="Connector")
docs['kKeyChangedAfterSigning'] = dict(docs['kKeySignedByRoot'], key=changed)
docs['kKeySignedByOther'] = {"key": member, "signature": {"kid": "root", "value": sign(other, compact(member))}}
lease_doc = {"manifest": {"leaseId": "L-1", "validTo": "2030-01-01T00:00:00Z"}, "payload": "x"}
docs['kLeaseSigned'] = {"document": lease_doc, "signatures": [{"signature": sign(root, compact(lease_doc))}]}
vsr = {"status": "valid", "reason": "ok", "text": "caf\u00e9"}
docs['kSessionResult'] = {"validateSessionResult": vsr, "signingEntityPublicKey": docs['kKeySignedByRoot'],
                          "signature": {"value": sign(other, compact(vsr))}}

# Certificates of the session host's CA: one for the key the root signed, one for another key.
def certificate(key, name):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    start = datetime.datetime(2024, 1, 1)
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(7).not_valid_before(start).not_valid_after(start + datetime.timedelta(days=3650))
            .sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM).decode())
docs['kAuthInfoMatching'] = {"QvdCaCert": certificate(other, "ca")}
docs['kAuthInfoOtherKey'] = {"QvdCaCert": certificate(root, "ca")}

# A lease for the root key: payload AES-256-CBC with PKCS#7, its key text wrapped with RSA-OAEP (SHA-1, no label).
aes_key = bytes(range(1, 33))
iv = bytes(range(100, 116))
payload_text = '{"resource":"Desk \u00e9","ports":[443,1494],"nested":{"z":1,"a":2}}'
padder = sympad.PKCS7(128).padder()
plain = padder.update(payload_text.encode()) + padder.finalize()
enc = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).encryptor()
payload = b64(iv + enc.update(plain) + enc.finalize())
key_text = '{"kty":"oct","alg":"A256CBC","k":"%s","kid":"lease-key"}' % b64(aes_key)
wrapped = b64(root.public_key().encrypt(key_text.encode(), padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None)))
docs['kLease'] = {"document": {"manifest": {"leaseId": "L-7", "b": 1, "a": 2}, "compReferences": ["c1"],
                               "payload": payload},
                  "signatures": [],
                  "connectionLeaseKeys": [{"encryptedForEntity": "EndpointDevice", "alg": "RSA-OAEP",
                                           "kid": "root", "key": wrapped}]}

out = ['// Documents made by make_documents.py with Python\'s cryptography package from the keys of TestKeys.h:',
       '// signatures are RS256 over the compact serialisation of the signed member; the lease is AES-256-CBC',
       '// under a key text wrapped with RSA-OAEP (SHA-1) for kRootKey.', '#pragma once', '',
       'namespace lease_test {', '']
def emit(name, text):
    out.append(f'inline constexpr char {name}[] =')
    for i in range(0, len(text), 100):
        out.append('    R"(' + text[i:i + 100] + ')"')
    out[-1] += ';'
    out.append('')
for name, value in docs.items():
    emit(name, json.dumps(value, separators=(',', ':'), ensure_ascii=False))
emit('kLeaseKeyText', key_text)
emit('kLeasePayloadText', payload_text)
out.append('}  // namespace lease_test')
open(os.path.join(here, 'TestDocuments.h'), 'w').write('\n'.join(out) + '\n')
