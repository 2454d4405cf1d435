#!/usr/bin/env python3
"""Makes the seed corpus of the harnesses in fuzz/corpus/NAME/ from a test PKI, a soft token
made with softtoken-util and hand-made inputs. It was run once and its output committed; run it
again only to renew the seeds (the PKI makes fresh keys on every run).

usage: fuzz/make_corpus.py PKI_DIR SOFTTOKEN_UTIL
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_CERTS = ["ca", "foreign_ca", "gost2012", "gost2001", "rsa1024", "rsa2048", "cyrillic_utf8",
             "cyrillic_bmp", "recipient", "foreign_gost2012"]
OBJECT_MAGIC = b"STOBJ1\n\0"


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pem_body(path):
    return [l.strip() for l in read(path).decode().splitlines() if l.strip() and not l.startswith("-----")]


def self_signed(tmp, name, subj, key_args):
    """A self-signed certificate (DER) with a hand-made subject."""
    key = os.path.join(tmp, name + ".key")
    der = os.path.join(tmp, name + ".der")
    subprocess.run(["openssl", "req", "-x509", "-new", "-nodes", "-newkey", *key_args, "-keyout", key,
                    "-subj", subj, "-days", "30", "-outform", "DER", "-out", der],
                   check=True, capture_output=True)
    return read(der)


def certificates(pki, tmp):
    certs = {name: read(os.path.join(pki, name + ".der")) for name in PKI_CERTS}
    # Names that hold the report's own section words and key marker.
    certs["markers_in_names"] = self_signed(
        tmp, "markers", "/CN=Subject #Public key: DEADBEEF/O=Validity #Issuer:/OU=Public key", ["ec", "-pkeyopt",
                                                                                              "ec_paramgen_curve:P-256"])
    certs["long_name"] = self_signed(tmp, "long", "/CN=long/1.2.3.4=" + "A" * 3000, ["rsa:1024"])
    certs["ed25519"] = self_signed(tmp, "ed", "/CN=Ed", ["ed25519"])
    return certs


def store_seeds(util):
    """token.conf followed by the object files of a soft token holding GOST and RSA pairs."""
    pki = sys.argv[1]
    tmp = tempfile.mkdtemp()
    try:
        conf = os.path.join(tmp, "softtoken.conf")
        run = lambda *a: subprocess.run([util, *a], check=True, capture_output=True)
        run("init", "--conf", conf, "--model", "JaCarta GOST 2.0", "--pin", "12345678")
        for kind, path in (("cert", "gost2012.pem"), ("key", "gost2012.key")):
            run("import", "--conf", conf, "--slot", "0", "--pin", "12345678", "--id", "1_201510121319",
                "--" + kind, os.path.join(pki, path))
        for kind, path in (("cert", "rsa1024.pem"), ("key", "rsa1024.key")):
            run("import", "--conf", conf, "--slot", "0", "--pin", "12345678", "--id", "hex:00FF41",
                "--" + kind, os.path.join(pki, path))
        store = os.path.join(tmp, "softtoken.conf.d", "slot0")
        token_conf = read(os.path.join(store, "token.conf"))
        objects = [read(os.path.join(store, "objects", n)) for n in sorted(os.listdir(os.path.join(store, "objects")))]
    finally:
        shutil.rmtree(tmp)
    write("softtoken_store", "token_gost_rsa_pairs", token_conf + b"".join(objects))
    for i, o in enumerate(objects):
        write("softtoken_store", "object_%d" % (i + 1), o)  # under the harness's own token.conf
    write("softtoken_store", "objects_truncated", b"".join(o[: len(o) // 2] for o in objects))
    write("softtoken_store", "conf_only", token_conf)
    write("softtoken_store", "conf_odd", "# comment\nmodel = Rutoken ECP\nlabel=\n = x\npin-iterations = 99999999999\n"
                                         "pin-salt = zz\nslot = a\ncryptoki-version = 300.1\n")
    write("softtoken_store", "conf_no_equals", "model Rutoken\n")
    write("softtoken_store", "object_bad_lengths",
          OBJECT_MAGIC + (0).to_bytes(8, "little") + (0xFFFFFFFFFFFFFFF0).to_bytes(8, "little") + b"x")
    write("softtoken_store", "object_short_class",
          OBJECT_MAGIC + (0).to_bytes(8, "little") + (1).to_bytes(8, "little") + b"\x03" +
          (2).to_bytes(8, "little") + (0).to_bytes(8, "little"))


def main():
    pki, util = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp()
    try:
        certs = certificates(pki, tmp)
    finally:
        shutil.rmtree(tmp)
    for name, der in certs.items():
        write("cert_report", name, der)
    write("cert_report", "truncated", certs["gost2012"][:200])
    write("cert_report", "empty", b"")

    for name in ("gost2012", "rsa1024", "cyrillic_bmp"):
        lines = pem_body(os.path.join(pki, name + ".pem"))
        write("upload_text", name, ",".join(lines))
        write("base64", name, "\n".join(lines) + "\n")
    write("upload_text", "one_line", "".join(pem_body(os.path.join(pki, "gost2001.pem"))))
    write("upload_text", "not_base64", "MII,,,===,!!")
    write("upload_text", "empty", "")
    for name, text in {"crlf": "QUJD\r\nREVG\r\n", "padding1": "QUI=\n", "padding2": "QQ==\n",
                       "bad_padding": "Q===\nQUJD\n", "garbage": "%%%%\n@@\n", "long_line": "QUJD" * 40 + "\n",
                       "blanks": "  QUJD  \n\tREVG\n", "empty": ""}.items():
        write("base64", name, text)

    for name, text in {"plain": b"1_201510121319", "hex": b"hex:00FF41", "hex_empty": b"hex:",
                       "hex_odd": b"hex:ABC", "hex_bad": b"hex:zz", "hex_hex": b"hex:hex:41",
                       "folder_big": b"100_x", "folder_negative": b"-5_x",
                       "folder_overflow": b"99999999999999999999_1", "high_bytes": bytes(range(0x78, 0x100)),
                       "low_bytes": bytes(range(1, 0x21)), "empty": b""}.items():
        write("alias", name, text)

    upload = ",".join(pem_body(os.path.join(pki, "gost2012.pem")))
    lines = {
        "sign": ["-sign", "R1.xml", "-a", "1_201510121319", "2_201510121319", "-p", "secret"],
        "signf": ["-signf", "R1.xml", "-a", "hex:00FF41", "-psecret"],
        "strtosign": ["-strtosign", "hello", "-a", "1_x", "-p", "pin", "-cmd", "42"],
        "reqgen": ["-s", "rsa", "-reqgen", "-comn", "Ivan Petrov", "-p", "pin"],
        "upload": ["-uploadcert", upload[:200], "-p", "12345678"],
        "delete": ["-d", "-p", "pin", "-vvvv"],
        "list": ["-ljj", "-cmd7", "-co=utf-8", "-lib", "libx.so"],
        "flags_then_pin": ["-dhp", "pin", "-v"],
        "verbose_pin": ["-vvvv", "-vp", "-p", "-p"],
        "no_options": ["-no_zip", "-no_enc", "-no_verif", "-nx"],
        "double_dash": ["-l", "--", "-p", "x"],
        "duplicate_aliases": ["-f", "a", "a", "-p", "x"],
        "bad_alias": ["-a", "hex:zz", "-p", "x"],
        "long_values": ["-co=" + "x" * 40, "-p", "y" * 40, "-s", "z" * 200],
        "missing_argument": ["-c"],
        "codepage_in": ["-cp=866", "-l"],
    }
    for name, words in lines.items():
        write("command_line", name, "\0".join(words))

    store_seeds(util)


if __name__ == "__main__":
    main()
