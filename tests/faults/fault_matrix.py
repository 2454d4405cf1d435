"""The fault matrix: every command run with each PKCS#11 call it makes failing in turn.

For each command a clean run on a throwaway soft token counts the calls it makes
(SOFTTOKEN_STATS). Each cell then fails the N-th call of one function with one return value
(SOFTTOKEN_FAULTS, "F@N=RV" for the N-th and every later call, "F#N=RV" for the N-th only), N
from 1 while the run still reaches that call, and checks what the run left:

- no crash: the program exits with a status, not a signal, and no sanitizer report;
- the JSON contract: in JSON modes exactly one line of valid JSON with "error" (and
  "errorStr" when "error" is not 0);
- files: a failed command leaves only its input, a successful one its whole product;
- the token: a failed command that never got as far as writing to the token leaves every
  object as it was (writing commands) and no command but those ever changes it.

    python3 fault_matrix.py [--sample] [--jobs N] [--command NAME ...]

--sample runs the fixed sample that CI runs: every function of every command at least once.
Without it every cell runs (`make faults`). Exit status 1 when a cell fails its checks.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, SOFTTOKEN_UTIL, TAVRIN,  # noqa: E402
                            json_answer, pki, run)

# CKR_GENERAL_ERROR, CKR_DEVICE_ERROR, and CKR_BUFFER_TOO_SMALL, which a caller may take for
# "ask again" although no length came back.
RETURN_VALUES = (0x5, 0x30, 0x150)
# The calls that change what the token holds.
WRITING_CALLS = ("C_CreateObject", "C_DestroyObject", "C_GenerateKeyPair", "C_SetAttributeValue")
SANITIZER_MARKS = (b"AddressSanitizer", b"UndefinedBehaviorSanitizer", b"runtime error:", b"LeakSanitizer")


def upload_text(pem_path):
    """The PEM body lines of a certificate joined by commas, as -uploadcert takes them."""
    with open(pem_path) as f:
        return ",".join(line.strip() for line in f if line.strip() and not line.startswith("-----"))


class Command:
    """One command line and the token and files it starts from."""

    def __init__(self, name, args, model="JaCarta GOST 2.0", pairs=(), keys=(), data=(), inputs=True,
                 json_mode=True, stable_answer=True, files=()):
        self.name, self.args, self.model = name, args, model
        # The files of a many-file -signlist ("list3.txt"), each answered and judged on its own.
        self.files = files
        self.stable_answer = stable_answer  # the JSON answer is the same in every successful run
        self.pairs, self.keys, self.data, self.inputs, self.json_mode = pairs, keys, data, inputs, json_mode

    def prepare(self, root):
        """Makes the starting point in root: root/token (the soft token) and root/work (the run's directory)."""
        os.makedirs(os.path.join(root, "token"))
        os.makedirs(os.path.join(root, "work"))
        conf = os.path.join(root, "token", "softtoken.conf")

        def util(*args):
            run([SOFTTOKEN_UTIL, args[0], "--conf", conf, *args[1:]], check=True)

        util("init", "--model", self.model, "--pin", DEFAULT_PIN)
        common = ["--slot", "0", "--pin", DEFAULT_PIN]
        for alias, name in self.pairs:
            util("import", *common, "--id", alias, "--cert", pki(name + ".pem"))
            util("import", *common, "--id", alias, "--key", pki(name + ".key"))
        for alias, name in self.keys:
            util("import", *common, "--id", alias, "--key", pki(name + ".key"))
        for alias in self.data:
            util("import", *common, "--id", alias, "--data", pki("ca.pem"))
        if self.inputs:
            shutil.copy(pki("recipient.pem"), os.path.join(root, "work", "fsrar.cer"))
            with open(os.path.join(root, "work", "R1.xml"), "wb") as f:
                f.write(b"<?xml version=\"1.0\"?>\r\n<Invoice number=\"R1\"><Total>1.00</Total></Invoice>\r\n")
            with open(os.path.join(root, "work", "list.txt"), "wb") as f:
                f.write(b"R1.xml\n")
        for name in self.files:
            with open(os.path.join(root, "work", name), "wb") as f:
                f.write(b"<?xml version=\"1.0\"?>\r\n<Invoice number=\"%s\"/>\r\n" % name.encode())
        if self.files:
            with open(os.path.join(root, "work", "list3.txt"), "wb") as f:
                f.write("".join(n + "\n" for n in self.files).encode())


SIGNER = dict(pairs=(("A1", "gost2012"), ("A2", "gost2001")))

COMMANDS = [
    Command("l", ["-l"], json_mode=False, **SIGNER),
    Command("lj", ["-lj"], **SIGNER),
    Command("ljj", ["-ljj"], **SIGNER),
    Command("sign", ["-sign", "R1.xml", "-a", "A1", "-p", DEFAULT_PIN], json_mode=False, **SIGNER),
    Command("sign2", ["-sign", "R1.xml", "-a", "A1", "A2", "-p", DEFAULT_PIN], json_mode=False, **SIGNER),
    Command("signf", ["-signf", "R1.xml", "-a", "A1", "-p", DEFAULT_PIN], json_mode=False, **SIGNER),
    Command("signlist", ["-signlist", "list.txt", "-a", "A1", "A2", "-p", DEFAULT_PIN], **SIGNER),
    # Three files under one login: a fault while one file is signed must not reach the next ones.
    Command("signlist3", ["-signlist", "list3.txt", "-a", "A1", "A2", "-p", DEFAULT_PIN],
            files=("R1.xml", "R2.xml", "R3.xml"), **SIGNER),
    Command("strtosign", ["-strtosign", "hello", "-a", "A1", "-p", DEFAULT_PIN], stable_answer=False, **SIGNER),
    Command("reqgen_jacarta_rsa", ["-reqgen", "-s", "rsa", "-comn", "Test User", "-p", DEFAULT_PIN],
            model="JaCarta Laser", inputs=False, stable_answer=False),
    Command("reqgen_rutoken", ["-reqgen", "-s", "rsa", "-p", DEFAULT_PIN], model="Rutoken ECP", inputs=False,
            stable_answer=False),
    Command("uploadcert", ["-p", DEFAULT_PIN, "-uploadcert", None], keys=(("1_201510121319", "gost2012"),),
            inputs=False),
    Command("d", ["-d", "-p", DEFAULT_PIN], data=("1_201510121319", ""),
            pairs=(("1_201510121319", "gost2012"), ("2_201601010000", "rsa1024"))),
]

# Cells that fail because of a known fault not yet mended:
# (command, function, mode or None, return value or None, check) -> why. A marked cell that
# fails is reported as expected; one that passes is reported so that the mark can go.
EXPECTED_FAILURES = {}


def argv_of(command):
    args = [upload_text(pki("gost2012.pem")) if a is None else a for a in command.args]
    return [TAVRIN, *args, "-lib", SOFTTOKEN_LIB]


def snapshot(token_dir):
    """Every file of the token's stores with its bytes."""
    out = {}
    for top, _, files in os.walk(token_dir):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, token_dir)] = f.read()
    return out


def read_stats(path):
    counts = collections.Counter()
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, n = line.split()
                counts[name] += int(n)
    return counts


class Reference:
    """A command's starting point (kept in a directory copied for every cell) and its clean run."""

    def __init__(self, command, base):
        self.command = command
        self.template = os.path.join(base, command.name, "template")
        command.prepare(self.template)
        self.inputs = sorted(os.listdir(os.path.join(self.template, "work")))
        self.token = snapshot(os.path.join(self.template, "token"))
        result = run_cell(self, None)
        if result.problems:
            raise AssertionError("%s: the run without faults fails: %s\n%s" % (
                command.name, "; ".join(result.problems), result.output))
        self.counts = result.counts
        self.products = result.products
        self.objects = result.objects
        self.doc = result.doc
        self.counts_writes = any(self.counts[w] for w in WRITING_CALLS)


class Result:
    def __init__(self):
        self.problems = []  # (check, text)
        self.counts = collections.Counter()
        self.products = []
        self.objects = 0  # objects on the token after the run
        self.doc = None  # the JSON answer
        self.failed = False
        self.output = ""


def run_cell(ref, fault):
    """Runs the command once with fault = (function, mode, n, rv) or None; returns the Result."""
    command = ref.command
    cell = tempfile.mkdtemp(prefix="cell-", dir=os.path.dirname(ref.template))
    try:
        shutil.copytree(ref.template, cell, dirs_exist_ok=True)
        stats = os.path.join(cell, "stats")
        env = dict(os.environ, SOFTTOKEN_CONF=os.path.join(cell, "token", "softtoken.conf"), SOFTTOKEN_STATS=stats)
        env.pop("SOFTTOKEN_LATENCY", None)
        env.pop("SOFTTOKEN_FAULTS", None)
        if fault:
            function, mode, n, rv = fault
            env["SOFTTOKEN_FAULTS"] = "%s%s%d=0x%X" % (function, mode, n, rv)
            if function == "freeBuffer":
                # A failed freeBuffer keeps the module's buffer (the module did not release
                # it): that memory is the module's fault, not a leak of the program.
                asan = env.get("ASAN_OPTIONS", "")
                env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        r = run(argv_of(command), env=env, cwd=os.path.join(cell, "work"))
        res = Result()
        res.output = "exit status %s\n--- stdout:\n%s\n--- stderr:\n%s" % (
            r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace"))
        res.counts = read_stats(stats)
        if r.returncode < 0:
            res.problems.append(("crash", "killed by signal %d" % -r.returncode))
        if any(m in r.stderr for m in SANITIZER_MARKS):
            res.problems.append(("crash", "sanitizer report"))
        error = None
        if command.json_mode:
            doc, problem = json_answer(r.stdout)
            if problem:
                res.problems.append(("json", problem))
            if doc is not None:
                res.doc = doc
                error = doc.get("error") if isinstance(doc, dict) else None
                if not isinstance(error, int):
                    res.problems.append(("json", "no integer \"error\""))
                elif error != 0 and not isinstance(doc.get("errorStr"), str):
                    res.problems.append(("json", "\"error\" %d without \"errorStr\"" % error))
        work = sorted(os.listdir(os.path.join(cell, "work")))
        res.products = [n for n in work if n not in ref.inputs]
        missing = [n for n in ref.inputs if n not in work]
        if missing:
            res.problems.append(("files", "input gone: %s" % missing))
        after = snapshot(os.path.join(cell, "token"))
        res.objects = sum(1 for name in after if name.endswith(".obj"))
        if fault is None:
            res.failed = bool(error)
            return res
        if command.json_mode:
            res.failed = error != 0
        else:
            # The text commands tell success by their products.
            res.failed = res.products != ref.products
        if command.files:
            many_file_checks(command, ref, res, mode)
        elif res.failed and res.products:
            res.problems.append(("files", "a failed run left %s" % res.products))
        if not res.failed and res.products != ref.products:
            res.problems.append(("files", "products %s where the clean run made %s" % (res.products, ref.products)))
        changed = after != ref.token
        writes = sum(res.counts[w] for w in WRITING_CALLS if w != function)
        if function in WRITING_CALLS:
            writes += min(res.counts[function], n - 1) if mode == "@" else max(res.counts[function] - 1, 0)
        if changed and not ref.counts_writes:
            res.problems.append(("token", "a command that never writes changed the token"))
        elif changed and res.failed and writes == 0:
            res.problems.append(("token", "the command failed before writing but the token changed"))
        if error == 0 and ref.doc is not None:
            # A success answers what the clean run answers: the same document where nothing in it
            # changes from run to run, else the same members.
            # The log ("errorStr") may tell of calls that failed on the way to a whole success.
            got, want = ({k: v for k, v in d.items() if k != "errorStr"} for d in (res.doc, ref.doc))
            same = got == want if command.stable_answer else set(got) == set(want)
            if not same:
                res.problems.append(("truth", "success answered %s where the clean run answered %s" % (
                    json.dumps(res.doc, ensure_ascii=False)[:300], json.dumps(ref.doc, ensure_ascii=False)[:300])))
        if not res.failed and res.objects != ref.objects:
            res.problems.append(("truth", "success reported with %d objects on the token where the clean run "
                                 "leaves %d" % (res.objects, ref.objects)))
        return res
    finally:
        shutil.rmtree(cell, ignore_errors=True)


def many_file_checks(command, ref, res, mode):
    """A many-file list: each file signed has its whole product and each failed one none; a fault
    that came once ("#") while the files were signed fails at most the one file it hit."""
    entries = res.doc.get("files") if isinstance(res.doc, dict) else None
    if not isinstance(entries, list):
        return
    codes = {e.get("file"): e.get("error") for e in entries if isinstance(e, dict)}
    want = [p for p in ref.products if any(p.startswith(f + ".") and codes.get(f) == 0 for f in command.files)]
    if res.products != want:
        res.problems.append(("files", "files answered %s left %s" % (codes, res.products)))
    failed = [f for f in command.files if codes.get(f) != 0]
    # A failed start-up (tokenInit's -1) fails every file alike; nothing was signed then.
    started = any(codes.get(f) != -1 for f in command.files)
    if mode == "#" and started and len(failed) > 1:
        res.problems.append(("files", "one transient fault failed %s" % failed))


def expected(command, fault, check):
    """The expected-failure mark that covers the cell's failed check, or None."""
    function, mode, _, rv = fault
    for key in EXPECTED_FAILURES:
        c, f, m, v, k = key
        if c == command and f in (function, None) and m in (mode, None) and v in (rv, None) and k == check:
            return key
    return None


def chain(ref, function, mode, rv, only_n=None):
    """The cells of one function, mode and return value: N from 1 while the run reaches the N-th call."""
    outcomes = []
    ns = [only_n] if only_n else None
    n, reach = 1, ref.counts[function]
    while (ns and n in ns) or (not ns and n <= reach):
        res = run_cell(ref, (function, mode, n, rv))
        outcomes.append(((function, mode, n, rv), res))
        reach = max(ref.counts[function], res.counts[function])
        if ns:
            break
        n += 1
    return outcomes


def cells_of(ref, sample):
    """(function, mode, rv, only N or None) of every chain to run for the command."""
    out = []
    for function in sorted(ref.counts):
        if sample:
            # First call failing for good, last call failing once: every function at least twice.
            out.append((function, "@", 0x5, 1))
            out.append((function, "#", 0x30, ref.counts[function]))
        else:
            out += [(function, mode, rv, None) for mode in "@#" for rv in RETURN_VALUES]
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sample", action="store_true", help="the fixed sample CI runs")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--command", action="append", help="only these commands (by name)")
    parser.add_argument("--verbose", action="store_true", help="print the output of failing cells")
    opts = parser.parse_args(argv)
    commands = [c for c in COMMANDS if not opts.command or c.name in opts.command]
    start = time.monotonic()
    base = tempfile.mkdtemp(prefix="tavrin-faults-")
    try:
        refs = {}
        for c in commands:
            ref = Reference(c, base)
            refs[c.name] = ref
            print("%-20s %s" % (c.name, " ".join("%s=%d" % kv for kv in sorted(ref.counts.items()))), flush=True)
        cells = failures = 0
        hit = collections.Counter()  # expected-failure marks by the cells that met them
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            jobs = [(c.name, pool.submit(chain, refs[c.name], *spec))
                    for c in commands for spec in cells_of(refs[c.name], opts.sample)]
            for name, fut in jobs:
                for fault, res in fut.result():
                    cells += 1
                    label = "%s %s%s%d=0x%X" % (name, fault[0], fault[1], fault[2], fault[3])
                    for check, text in res.problems:
                        mark = expected(name, fault, check)
                        if mark:
                            hit[mark] += 1
                            continue
                        failures += 1
                        print("FAIL %s: %s: %s" % (label, check, text), flush=True)
                        if opts.verbose:
                            print(res.output, flush=True)
        elapsed = time.monotonic() - start
        print("%d cells, %d failures, %d expected failures, %.1f s" % (cells, failures, sum(hit.values()), elapsed))
        for key in sorted(EXPECTED_FAILURES, key=str):
            if key[0] in refs and refs[key[0]].counts[key[1]]:
                state = ("met %d times" % hit[key] if hit[key] else
                         "not met by the sample" if opts.sample else "NOT MET: the mark can go")
                print("expected failure %s %s (%s): %s" % (key[0], key[1], state, EXPECTED_FAILURES[key]))
        return 1 if failures else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
