#!/bin/sh
# Benchmark of the sign command:  bench/bench.sh BUILD_DIR
#
# Signs an XML document of 10 KB, 1 MB and 100 MB twice: with `tavrin -sign` on the soft
# token, and with standard tools doing the same job (openssl smime -sign with the same key in
# a file, base64 with the armour lines, zip, openssl smime -encrypt -gost89). Prints the wall
# time and peak memory (largest resident set of any process of the job) of both, side by
# side, and the stages of each for the largest document. Not a test: nothing is asserted.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec python3 - "$root" "$build" <<'EOF'
import os, random, resource, shutil, subprocess, sys, tempfile, time

root, build = sys.argv[1], sys.argv[2]
tavrin = os.path.join(build, "tavrin")
lib = os.path.join(build, "softtoken", "libsofttoken.so")
util = os.path.join(build, "softtoken", "softtoken-util")
pki = os.path.join(build, "pki")
PIN, ALIAS = "12345678", "1_201510121319"
SIZES = [("10 KB", 10 * 1024), ("1 MB", 1 << 20), ("100 MB", 100 << 20)]
REPEATS = {10 * 1024: 5, 1 << 20: 3, 100 << 20: 1}  # median of this many runs

subprocess.run(["sh", os.path.join(root, "tests", "pki", "make-pki.sh"), pki], check=True,
               stdout=subprocess.DEVNULL)
work = tempfile.mkdtemp(prefix="tavrin-bench-")
conf = os.path.join(work, "token", "softtoken.conf")
os.mkdir(os.path.dirname(conf))
slot = subprocess.run([util, "init", "--conf", conf, "--model", "JaCarta GOST 2.0", "--pin", PIN],
                      check=True, capture_output=True, text=True).stdout.strip()
for kind, name in (("--cert", "gost2012.pem"), ("--key", "gost2012.key")):
    subprocess.run([util, "import", "--conf", conf, "--slot", slot, "--pin", PIN, "--id", ALIAS,
                    kind, os.path.join(pki, name)], check=True, stdout=subprocess.DEVNULL)
shutil.copy(os.path.join(pki, "recipient.pem"), os.path.join(work, "fsrar.cer"))
env = dict(os.environ, SOFTTOKEN_CONF=conf)


def xml_document(size):
    """An invoice with as many item lines as fill `size` bytes; values vary line by line."""
    rnd = random.Random(size)
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n<Invoice number="R1" date="2024-03-15">\n'
            '  <Supplier><Name>ООО «Северная винодельня»</Name><INN>7706415829</INN></Supplier>\n'
            '  <Items>\n').encode()
    tail = b"  </Items>\n</Invoice>\n"
    parts, n, line = [head], len(head) + len(tail), 0
    while n < size:
        line += 1
        q, p = rnd.randint(1, 500), rnd.randint(100, 99999) / 100
        item = ('    <Item line="%d"><Name>Вино столовое, партия %06d</Name><Quantity>%d</Quantity>'
                '<Price>%.2f</Price><Sum>%.2f</Sum></Item>\n' % (line, rnd.randint(0, 999999), q, p, q * p)).encode()
        parts.append(item)
        n += len(item)
    data = b"".join(parts) + tail
    return data[:size - len(tail)] + tail if len(data) > size else data


def measure(argv):
    """Wall time (s) and peak resident set (KB) of a command and all its children."""
    probe = ("import resource, subprocess, sys, time; t = time.perf_counter(); "
             "rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode; "
             "print(rc, time.perf_counter() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, *argv], env=env, cwd=work, check=True,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout.split()
    if out[0] != "0":
        sys.exit("bench: failed (status %s): %s" % (out[0], " ".join(argv)))
    return float(out[1]), int(out[2])


def clean(name):
    for f in os.listdir(work):
        if f.startswith(name + "."):
            os.remove(os.path.join(work, f))


def tavrin_stages(name, stages):
    skip = {"sign": ["-no_zip", "-no_enc"], "sign+zip": ["-no_enc"], "all": []}[stages]
    return [tavrin, "-sign", name, "-a", ALIAS, "-p", PIN, "-lib", lib, *skip]


STANDARD = [
    ("sign", 'openssl smime -sign -engine gost -binary -nodetach -outform DER -in "$1" '
             '-signer "$2/gost2012.pem" -inkey "$2/gost2012.key" -out "$1.p7s" 2>/dev/null'),
    ("base64", '{ printf -- "----- BEGIN PKCS7 SIGNED -----\\r\\n"; base64 -w 72 "$1.p7s" | sed "s/\\$/\\r/"; '
               'printf -- "----- END PKCS7 SIGNED -----\\r\\n"; } > "$1.sig" && rm "$1.p7s"'),
    ("zip", 'zip -q "$1.sig.zip" "$1.sig" && rm "$1.sig"'),
    ("encrypt", 'openssl smime -encrypt -engine gost -gost89 -binary -outform DER -in "$1.sig.zip" '
                '-out "$1.sig.zip.enc" fsrar.cer 2>/dev/null && rm "$1.sig.zip"'),
]


def standard(name, stages=None):
    script = " && ".join(cmd for stage, cmd in STANDARD if stages is None or stage in stages)
    return ["sh", "-c", script, "sh", name, pki]


def median_run(argv_fn, name, repeats):
    runs = []
    for _ in range(repeats):
        clean(name)
        runs.append(measure(argv_fn()))
    runs.sort()
    return runs[len(runs) // 2][0], max(r[1] for r in runs)


rows = []
for label, size in SIZES:
    name = "doc%d.xml" % size
    with open(os.path.join(work, name), "wb") as f:
        f.write(xml_document(size))
    reps = REPEATS[size]
    t_wall, t_rss = median_run(lambda: tavrin_stages(name, "all"), name, reps)
    assert sorted(f for f in os.listdir(work) if f.startswith(name)) == [name, name + ".sig.zip.enc"]
    s_wall, s_rss = median_run(lambda: standard(name), name, reps)
    rows.append((label, size, t_wall, s_wall, t_rss, s_rss))
    clean(name)

print("\nSigning job: sign (PKCS#7, GOST R 34.10-2012), armoured Base64, zip, GOST 28147-89 envelope")
print("%-8s %10s %10s %7s %12s %12s %10s" % ("input", "tavrin s", "tools s", "ratio", "tavrin MB", "tools MB",
                                             "peak/input"))
for label, size, tw, sw, tr, sr in rows:
    print("%-8s %10.3f %10.3f %7.2f %12.1f %12.1f %10.2f" % (label, tw, sw, tw / sw, tr / 1024, sr / 1024,
                                                             tr * 1024 / size))
print("targets: ratio <= 0.5 at 10 KB, <= 1 at 100 MB; tavrin peak <= 3 x input at 100 MB")

# Where the time goes for the largest document: each chain cut after a stage.
label, size = SIZES[-1]
name = "doc%d.xml" % size
print("\nStages at %s (cumulative wall s / peak MB):" % label)
for stages in ("sign", "sign+zip", "all"):
    clean(name)
    w, r = measure(tavrin_stages(name, stages))
    print("  tavrin %-9s %8.3f %8.1f" % (stages, w, r / 1024))
done = []
clean(name)
for stage, _ in STANDARD:
    done.append(stage)
    w, r = measure(["sh", "-c", STANDARD[len(done) - 1][1], "sh", name, pki])
    print("  tools  %-9s %8.3f %8.1f  (this stage alone)" % (stage, w, r / 1024))
shutil.rmtree(work)
EOF
