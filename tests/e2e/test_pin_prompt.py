"""The masked PIN prompt, typed at a pseudo-terminal: what reaches C_Login, what the
screen shows, and that the terminal gets its settings back."""
import fcntl
import json
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TAVRIN, TIMEOUT, TokenTestCase

PROMPT = b"\r\nEnter the Password:"


def take_terminal():
    """In the child: the pseudo-terminal on standard input becomes its controlling
    terminal, as at a real console, so that the interrupt key sends SIGINT."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def split_output(out, err):
    """(JSON object, what the prompt printed after its text): the answer is the one line of
    standard output; the prompt, in JSON mode, is on standard error."""
    assert out.endswith(b"\n") and out.count(b"\n") == 1, out
    assert PROMPT not in out, out
    assert PROMPT in err, err
    return json.loads(out), err[err.index(PROMPT) + len(PROMPT):]


class PinPrompt(TokenTestCase):
    def type_at_prompt(self, keys, *args):
        """Runs the delete command (login, then JSON) without -p and types `keys` at the
        prompt once the terminal is raw. Returns (JSON object, what the prompt printed)."""
        return split_output(*self.run_at_terminal(keys, *args)[1:])

    def run_at_terminal(self, keys, *args):
        """(exit status, standard output, standard error) of the delete command typed at as above."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        env = dict(os.environ, SOFTTOKEN_CONF=self.conf)
        proc = subprocess.Popen([TAVRIN, "-d", *args, "-lib", SOFTTOKEN_LIB], stdin=slave,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.tmp, env=env,
                                start_new_session=True, preexec_fn=take_terminal)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.wait_for(lambda: not termios.tcgetattr(slave)[3] & termios.ICANON or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "the program ended before it asked for the PIN")
        self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "the prompt echoes")
        os.write(master, keys)
        out, err = proc.communicate(timeout=TIMEOUT)
        lflag = termios.tcgetattr(slave)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "terminal settings not restored")
        return proc.returncode, out, err

    def wait_for(self, condition):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            self.assertLess(time.monotonic(), deadline, "timed out")
            select.select([], [], [], 0.02)

    def test_typed_pins(self):
        long_pin = "".join(chr(ord("a") + i % 26) for i in range(30))
        cases = [
            # (PIN on the token, keys typed, stars shown, login succeeds)
            (DEFAULT_PIN, DEFAULT_PIN.encode() + b"\r", 8, True),
            (DEFAULT_PIN, DEFAULT_PIN.encode() + b"\n", 8, True),
            (DEFAULT_PIN, b"\x7f\x08" + DEFAULT_PIN.encode() + b"\r", 8, True),  # Backspace on empty text
            (DEFAULT_PIN, b"1234567X\x7f8\r", 9, True),           # DEL from the terminal is Backspace
            (DEFAULT_PIN, b"1234567X\x088\r", 9, True),
            (long_pin, long_pin.encode() + b"Z\r", 30, True),    # the 31st character is dropped
            (DEFAULT_PIN, b"1234567\r", 7, False),
        ]
        for pin, keys, stars, ok in cases:
            with self.subTest(keys=keys):
                store = tempfile.mkdtemp(dir=self.tmp)
                self.conf = os.path.join(store, "softtoken.conf")
                self.add_token(pin=pin)
                doc, screen = self.type_at_prompt(keys)
                self.assertEqual(screen.count(b"*"), stars, screen)
                if ok:
                    self.assertEqual(doc["error"], 0, doc)
                else:
                    self.assertEqual(doc["error"], -1)
                    self.assertIn("C_Login, code= 0xa0 (CKR_PIN_INCORRECT)", doc["errorStr"])

    def test_enter_at_once_logs_in_with_empty_pin(self):
        self.add_token()
        doc, screen = self.type_at_prompt(b"\r", "-v")
        self.assertEqual(screen.count(b"*"), 0)
        self.assertEqual(doc["error"], -1)
        self.assertIn("C_Login", doc["errorStr"])

    def test_esc_cancels_without_login(self):
        self.add_token()
        doc, screen = self.type_at_prompt(b"12\x1b", "-v")
        self.assertEqual(screen.count(b"*"), 2)
        self.assertEqual(doc["error"], -1)
        self.assertIn("Terminate by user.", doc["errorStr"])
        self.assertNotIn("C_Login", doc["errorStr"])

    def test_the_last_try_is_typed_after_a_warning_beside_the_prompt(self):
        slot = int(self.util("init", "--model", "JaCarta GOST 2.0", "--pin", DEFAULT_PIN, "--pin-tries", "2").stdout)
        self.assertEqual(-1, json.loads(self.tavrin("-d", "-p", "00000000").stdout)["error"])
        # One try left: a PIN of -p is not tried, one typed at the prompt is, after a warning.
        self.assertEqual(-1602, json.loads(self.tavrin("-d", "-p", DEFAULT_PIN).stdout)["error"])
        out, err = self.run_at_terminal(DEFAULT_PIN.encode() + b"\r")[1:]
        warning = b"Warning: the token allows one more user PIN try only"
        self.assertLess(err.index(warning), err.index(PROMPT), err)
        self.assertEqual(0, json.loads(out)["error"])
        self.assertIn("PIN tries 2/2", self.util("list", "--slot", str(slot)).stdout.decode())

    def test_interrupt_gives_the_terminal_back(self):
        self.add_token()
        status, out, _ = self.run_at_terminal(b"12\x03")  # Ctrl-C: the terminal's interrupt key
        self.assertEqual(status, -signal.SIGINT)
        self.assertNotIn(b'{"', out)

    def test_closed_input_cancels_like_esc(self):
        self.add_token()
        r = self.tavrin("-d", "-v")  # standard input is empty and not a terminal
        doc, _ = split_output(r.stdout, r.stderr)
        self.assertEqual(doc["error"], -1)
        self.assertIn("Terminate by user.", doc["errorStr"])

    def test_given_pin_shows_no_prompt(self):
        self.add_token()
        r = self.tavrin("-d", "-p", DEFAULT_PIN)
        self.assertNotIn(b"Enter the Password", r.stdout + r.stderr)
        self.assertEqual(json.loads(r.stdout)["error"], 0)


if __name__ == "__main__":
    unittest.main()
