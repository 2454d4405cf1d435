#!/bin/sh
# Benchmark of the sign command:  bench/bench.sh BUILD_DIR
#
# 1. The PKCS#11 calls each command makes (-l with 1 and 32 certificates, -sign, -strtosign),
#    counted by the soft token (SOFTTOKEN_STATS).
# 2. 100 documents of 10 KB signed one process each against one -signlist run, on the soft
#    token as it is and with a real token's latency (SOFTTOKEN_LATENCY).
# 3. An XML document of 10 KB, 1 MB and 100 MB signed twice: with `tavrin -sign` on the soft
#    token, and with standard tools doing the same job (openssl smime -sign with the same key in
#    a file, base64 with the armour lines, zip, openssl smime -encrypt -gost89). Prints the wall
#    time and peak memory (largest resident set of any process of the job) of both, side by
#    side, and the stages of each for the smallest and largest document. tavrin's times include
#    its check of the token's signature (the data's digest made in a second thread beside the
#    module's signing and the packaging, the rest after the packaging).
# Not a test: nothing is asserted. Figures are medians; on a shared machine read the ratios.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec python3 - "$root" "$build" <<'EOF'
import os, random, shutil, subprocess, sys, tempfile, time

root, build = sys.argv[1], sys.argv[2]
tavrin = os.path.join(build, "tavrin")
lib = os.path.join(build, "softtoken", "libsofttoken.so")
util = os.path.join(build, "softtoken", "softtoken-util")
pki = os.path.join(build, "pki")
PIN, ALIAS = "12345678", "1_201510121319"
SIZES = [("10 KB", 10 * 1024), ("1 MB", 1 << 20), ("100 MB", 100 << 20)]
REPEATS = {10 * 1024: 5, 1 << 20: 3, 100 << 20: 3}  # median of this many runs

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
    """Wall time (s) and peak resident set (KB) of a command: the largest of its processes.

    GNU time reports the peak from the kernel's accounting of the command and every process
    it waited for; the wall time is taken here (time's own start-up is the same for both jobs).
    """
    with tempfile.NamedTemporaryFile("r") as rss:
        t = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *argv], env=env, cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - t
        if rc != 0:
            sys.exit("bench: failed (status %s): %s" % (rc, " ".join(argv)))
        return wall, int(rss.read().split()[-1])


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


def standard(name):
    return ["sh", "-c", " && ".join(cmd for _, cmd in STANDARD), "sh", name, pki]


def median_run(argv_fn, name, repeats):
    runs = []
    for _ in range(repeats):
        clean(name)
        runs.append(measure(argv_fn()))
    runs.sort()
    return runs[len(runs) // 2][0], max(r[1] for r in runs)


LATENCY = "call=2ms,login=300ms,sign=150ms,byte=2us"
BATCH = 100


def run_quiet(argv, extra_env=None, stdin=None):
    e = dict(env, **(extra_env or {}))
    r = subprocess.run(argv, env=e, cwd=work, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("bench: failed (status %s): %s" % (r.returncode, " ".join(argv)))
    return r.stdout


def call_counts(argv, token_conf=conf):
    """PKCS#11 calls of one run, by function, as the soft token counts them at C_Finalize."""
    with tempfile.NamedTemporaryFile("r", suffix=".stats") as stats:
        run_quiet(argv, {"SOFTTOKEN_STATS": stats.name, "SOFTTOKEN_CONF": token_conf})
        counts = {}
        for line in stats.read().splitlines():
            words = line.replace("=", " ").replace(":", " ").split()
            numbers = [w for w in words if w.isdigit()]
            names = [w for w in words if not w.isdigit()]
            if names and numbers:
                counts[names[0]] = counts.get(names[0], 0) + int(numbers[-1])
        return counts


def token_with_certs(n):
    """A second token configuration whose token holds n certificates (the signer's, copied)."""
    c = os.path.join(work, "token%d" % n, "softtoken.conf")
    os.makedirs(os.path.dirname(c), exist_ok=True)
    s = subprocess.run([util, "init", "--conf", c, "--model", "JaCarta GOST 2.0", "--pin", PIN],
                       check=True, capture_output=True, text=True).stdout.strip()
    for i in range(n):
        subprocess.run([util, "import", "--conf", c, "--slot", s, "--pin", PIN, "--id", "%d_%s" % (i + 1, ALIAS[2:]),
                        "--cert", os.path.join(pki, "gost2012.pem")], check=True, stdout=subprocess.DEVNULL)
    return c


with open(os.path.join(work, "call.xml"), "wb") as f:
    f.write(xml_document(10 * 1024))
COMMANDS = [
    ("-l, 1 certificate", [tavrin, "-l", "-lib", lib], conf),
    ("-l, 32 certificates", [tavrin, "-l", "-lib", lib], token_with_certs(32)),
    ("-sign 10 KB", tavrin_stages("call.xml", "all"), conf),
    ("-strtosign", [tavrin, "-strtosign", "hello", "-a", ALIAS, "-p", PIN, "-lib", lib], conf),
]
print("\nPKCS#11 calls per command (soft token statistics)")
if "SOFTTOKEN_STATS" not in open(lib, "rb").read().decode("latin-1"):
    print("  (this soft token build does not count calls)")
else:
    for label, argv, c in COMMANDS:
        clean("call.xml")
        counts = call_counts(argv, c)
        detail = ", ".join("%s %d" % (k, v) for k, v in sorted(counts.items()))
        print("  %-20s %4d  %s" % (label, sum(counts.values()), detail))
clean("call.xml")

# Many documents: one process each, or one -signlist run under one login.
batch_dir = os.path.join(work, "batch")
os.mkdir(batch_dir)
doc = xml_document(10 * 1024)
names = []
for i in range(BATCH):
    names.append(os.path.join("batch", "inv%03d.xml" % i))
    with open(os.path.join(work, names[-1]), "wb") as f:
        f.write(doc)


def batch_clean():
    for f in os.listdir(batch_dir):
        if not f.endswith(".xml"):
            os.remove(os.path.join(batch_dir, f))


def timed(fn):
    batch_clean()
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


print("\n%d documents of 10 KB (wall s)" % BATCH)
print("%-50s %10s %10s %7s %7s" % ("token", "separate", "-signlist", "ratio", "target"))
for label, extra, target in (("soft token", {}, 0.3), ("latency " + LATENCY, {"SOFTTOKEN_LATENCY": LATENCY}, 0.2)):
    separate = timed(lambda: [run_quiet(tavrin_stages(n, "all"), extra) for n in names])
    together = timed(lambda: run_quiet([tavrin, "-signlist", "-", "-a", ALIAS, "-p", PIN, "-lib", lib], extra,
                                       "\n".join(names).encode()))
    assert sum(1 for f in os.listdir(batch_dir) if f.endswith(".sig.zip.enc")) == BATCH
    print("%-50s %10.2f %10.2f %7.2f %7.2f" % (label, separate, together, together / separate, target))
batch_clean()
print("with latency each document still costs its own signature (sign=150ms) and bytes; a separate "
      "run adds the login (300ms), start-up and its calls")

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

print("\nSigning job: sign (PKCS#7, GOST R 34.10-2012), armoured Base64, zip, GOST 28147-89 envelope"
      " (tavrin also verifies the token's signature)")
print("%-8s %10s %10s %7s %12s %12s %10s" % ("input", "tavrin s", "tools s", "ratio", "tavrin MB", "tools MB",
                                             "peak/input"))
for label, size, tw, sw, tr, sr in rows:
    print("%-8s %10.3f %10.3f %7.2f %12.1f %12.1f %10.2f" % (label, tw, sw, tw / sw, tr / 1024, sr / 1024,
                                                             tr * 1024 / size))
print("targets: ratio <= 0.35 at 10 KB, <= 0.75 at 100 MB; tavrin peak <= 3 x input at 100 MB")

# Where the time goes: each tavrin chain cut after a stage (cumulative), each tool alone.
for label, size in (SIZES[0], SIZES[-1]):
    name = "doc%d.xml" % size
    reps = REPEATS[size]
    print("\nStages at %s (wall s, peak MB; median of %d):" % (label, reps))
    w, r = median_run(lambda: [tavrin, "-l", "-lib", lib], name, reps)
    print("  tavrin %-18s %8.3f %8.1f" % ("start-up (-l)", w, r / 1024))
    for stages in ("sign", "sign+zip", "all"):
        w, r = median_run(lambda: tavrin_stages(name, stages), name, reps)
        print("  tavrin %-18s %8.3f %8.1f" % ("up to " + stages, w, r / 1024))
    clean(name)
    for stage, cmd in STANDARD:  # each stage works on what the one before left
        w, r = measure(["sh", "-c", cmd, "sh", name, pki])
        print("  tools  %-18s %8.3f %8.1f" % (stage + " alone", w, r / 1024))
    clean(name)
shutil.rmtree(work)
EOF
