#!/usr/bin/python3
# Writes release_cases.json: signatures made by openssl alone (not by our code), with keys that
# exist only while this runs. The release tool and the agent's verifiers on both platforms
# check every case, so the three cannot drift apart.
import base64, hashlib, json, os, subprocess, tempfile

def run(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout

def text(r):
    return ("orvane-release 1\nplatform %s\nversion %s\nurl %s\nsize %d\nsha256 %s\n" %
            (r["platform"], r["version"], r["url"], r["size"], r["sha256"])).encode()

tmp = tempfile.mkdtemp()
def key(name):
    priv = os.path.join(tmp, name + ".pem")
    run("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", priv)
    spki = run("openssl", "ec", "-in", priv, "-pubout", "-outform", "DER")
    return priv, spki

def sign(priv, data):
    return run("openssl", "dgst", "-sha256", "-sign", priv, data=data)

N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

def der_ints(sig):
    assert sig[0] == 0x30
    at, out = 2, []
    for _ in range(2):
        ln = sig[at + 1]
        out.append(int.from_bytes(sig[at + 2:at + 2 + ln], "big"))
        at += 2 + ln
    return out

def der(r, s, pad_r=False):
    def enc(x, pad):
        b = x.to_bytes((x.bit_length() + 8) // 8, "big")  # sign byte when needed
        if b[0] == 0 and not (len(b) > 1 and b[1] & 0x80):
            b = b[1:]
        if pad:
            b = b"\x00" + b
        return b"\x02" + bytes([len(b)]) + b
    body = enc(r, pad_r) + enc(s, False)
    return b"\x30" + bytes([len(body)]) + body

priv, spki = key("release")
other, _ = key("other")
b64 = lambda b: base64.b64encode(b).decode()

good = {"platform": "windows-x64", "version": "1.2.0",
        "url": "https://downloads.orvane.example/1.2.0/OrvaneAgent.exe",
        "size": 4, "sha256": hashlib.sha256(b"MZ\x90\x00").hexdigest()}
sig = sign(priv, text(good))
r, s = der_ints(sig)

cases = []
def case(note, record, signature, result):
    cases.append({"note": note, "record": dict(record, signature=b64(signature)), "result": result})

case("a record signed with the release key", good, sig, "ok")
case("the mirrored signature (r, n-s) is as valid", good, der(r, N - s), "ok")
for field, value in [("version", "1.2.1"), ("url", good["url"].replace("1.2.0/", "1.2.0//")),
                     ("size", 5), ("sha256", "0" * 64), ("platform", "windows-arm64")]:
    case("a changed " + field, dict(good, **{field: value}), sig, "the signature does not match")
case("a record signed by another key", good, sign(other, text(good)), "the signature does not match")
case("a signature over the text without its last line break", good, sign(priv, text(good)[:-1]),
     "the signature does not match")
case("a signature of the bare SHA-256 instead of the text", good,
     sign(priv, hashlib.sha256(text(good)).digest()), "the signature does not match")
case("a padded (non-minimal) integer", good, der(r, s, pad_r=True), "the signature does not match")
case("bytes after the signature", good, sig + b"\x00", "the signature does not match")
case("an empty signature", good, b"", "the signature does not match")
plain = dict(good, url="http://127.0.0.1:8080/OrvaneAgent.exe", version="2.0")
case("plain http to a loopback host, two-part version", plain, sign(priv, text(plain)), "ok")
# Well signed, yet no agent takes them: the update loop's own refusals.
far = dict(good, url="http://downloads.orvane.example/1.2.0/OrvaneAgent.exe")
case("plain http to another machine (signed)", far, sign(priv, text(far)), "ok")
old = dict(good, version="0.9")
case("an older version (signed)", old, sign(priv, text(old)), "ok")
linux = dict(good, platform="linux-x64")
case("a release for Linux (signed)", linux, sign(priv, text(linux)), "ok")
for field, value, why in [
        ("version", "1.2.0-beta", "the version is not one to four dot-separated numbers"),
        ("version", "1.2.0.0.1", "the version is not one to four dot-separated numbers"),
        ("size", 0, "the size is not between 1 byte and 64 MiB"),
        ("size", 64 * 1024 * 1024 + 1, "the size is not between 1 byte and 64 MiB"),
        ("sha256", good["sha256"].upper(), "the SHA-256 is not 64 lower-case hex digits"),
        ("url", "https://host/a\nversion 9.9", None)]:
    bad = dict(good, **{field: value})
    case("a malformed " + field, bad, sign(priv, text(bad)), why or "the address: ")

out = {"about": "Release records signed by openssl; every verifier must give each case's result "
                "(a prefix of the error for a malformed field). The private keys are gone.",
       "key_spki": b64(spki), "key_point": b64(spki[-65:]), "cases": cases}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "release_cases.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
