"""qlnterm - plays the terminal for the end-to-end scripts: the door's console,
a remote caller on the door's COM port, qlncfg, MultiMail.

Every script that drives a program on a pseudo-terminal uses this module and
ends with its exit convention: 0 every step passed, 1 a step failed (the
message, the screen and the transcript tail are printed), 77 a prerequisite
program is missing (checked before anything starts).

    import qlnterm

    def run():
        qlnterm.require("rz", "zip")                # exit 77 when one is missing
        t = qlnterm.door(quilon, home, drives, remote=True)
        t.wait_screen("Press (Enter)")             # text (or re.compile(...)) on the pyte screen
        t.send("\\r")                               # keys, str (latin-1) or bytes
        t.expect("Command? ")                      # text in the transcript after the last expect
        t.send("D\\r")
        ...
        t.transfer(["rz", "-b", "-y"], dir)        # the caller's lrzsz on the line; its exit status
        t.hangup()                                 # the caller drops the line
        status = t.wait_exit()                     # the program's exit status
        t.run_steps(["KEYS=TEXT", "G\\r=!EXIT"])     # the step language below

    qlnterm.main(run)                              # the exit convention around run()

Starting a program:
    Term.console(argv, cwd, env)   the pty is the program's controlling terminal
    Term.line(argv, cwd, env, log) the pty's slave end is named in env as
                                   QUILON_COM1 and the program has no terminal
                                   (a caller's line); output goes to log
    Term.socket(argv, cwd, env, err)
                                   a socket is the program's stdin, stdout and
                                   stderr (or stderr goes to the file err)
    door(quilon, home, drives, remote=False, log=None, args=None)
                                   the door on the console (/L) or on a line
    multimail(packet, home, editor=None, rows=25)
                                   MultiMail on a packet; then t.mm_areas()
                                   passes its first-run screens to the area list
    session(remote)                the whole of a KEYS=TEXT session script:
                                   QUILON HOMEDIR DRIVES STEPS... from argv
    render(data, rows, cols)       the screen after captured bytes, no program

Reading: pump(seconds) takes what arrives; screen() is the rendered screen;
seen() the transcript without colour codes; raw is every byte received.
wait_screen, expect, first_of(texts) and wait_for(cond, what) raise Failure
after their time-out; fail(why) raises it.

Steps (run_steps): "KEYS=TEXT" types KEYS (backslash escapes such as \\r,
\\x1b) and waits until TEXT is on the screen; "KEYS=!EXIT" types KEYS and waits
for the program to end; "KEYS=!HANGUP" types KEYS, drops the line and waits
for the end; "KEYS=!FLOOD" sends KEYS again and again for two seconds, as
fast as the line takes them. run_steps returns the exit status (None when no step ended it).
"""
import atexit
import ctypes
import fcntl
import os
import re
import select
import signal
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback
import zipfile

PASS, FAIL, MISSING = 0, 1, 77
try:
    import pyte
except ImportError:
    print("skip: not installed: python3-pyte")
    sys.exit(MISSING)
_terms = []  # every Term started, for main
_programs = []  # every caller-side program started, for main
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _ends_with_us():
    """In a forked child before exec: killed when this script dies."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _own_session():
    """In a forked child before exec: a session of its own (so that kill()
    reaches the programs it starts too), killed when this script dies,
    however it dies (a test's time-out, kill -9)."""
    os.setsid()
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
# What the door shows once its side of a transfer is over, by the caller's program.
_TRANSFER_OVER = dict([(p, "Re-send file") for p in ("rz", "rb", "rx")] +
                      [(p, "Now verifying and processing") for p in ("sz", "sb", "sx")])
_trace_start = time.time()


def _trace(what):
    """With QLNTERM_TRACE=FILE, appends a step and its second since the start to FILE."""
    if os.environ.get("QLNTERM_TRACE"):
        with open(os.environ["QLNTERM_TRACE"], "a") as f:
            f.write("%d %7.2f %s\n" % (os.getpid(), time.time() - _trace_start, what))
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


class Failure(Exception):
    """A step did not see what it expected."""


class Missing(Exception):
    """A prerequisite program is not installed."""


def fail(why):
    raise Failure(why)


def require(*programs):
    """Raises Missing unless every program is on PATH (pyte: at the import)."""
    gone = [p for p in programs if shutil.which(p) is None]
    if gone:
        raise Missing("not installed: " + " ".join(gone))


class Screen(pyte.Screen):
    """pyte's screen plus REP (CSI n b), which ncurses uses for runs of one
    character, and the blink attribute, which pyte does not keep."""

    last = " "
    blink = False

    def __init__(self, *args):
        super().__init__(*args)
        self.blinking = {}

    def select_graphic_rendition(self, *attrs, **kwargs):
        # Bright foregrounds (90-97) become "bright<colour>" without pyte's bold,
        # so that bold shows only what SGR 1 said.
        plain, bright = [], None
        for a in attrs or (0,):
            if a in (0, 25):
                self.blink = False
            elif a == 5:
                self.blink = True
            if 90 <= a <= 97:
                bright = "bright" + pyte.graphics.FG_ANSI[a - 60]
                a -= 60
            plain.append(a)
        super().select_graphic_rendition(*plain)
        if bright:
            self.cursor.attrs = self.cursor.attrs._replace(fg=bright)

    def draw(self, data):
        for ch in data:
            self.blinking[(self.cursor.y, min(self.cursor.x, self.columns - 1))] = self.blink
            super().draw(ch)
            self.last = ch

    def repeat_last(self, count=1, *args, **kwargs):
        super().draw(self.last * max(count, 1))

    def text(self):
        return "\n".join(line.rstrip() for line in self.display)


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last")
    events = pyte.ByteStream.events | {"repeat_last"}


def render(data, rows=25, cols=80):
    """The screen after a captured byte stream."""
    screen = Screen(cols, rows)
    Stream(screen).feed(data)
    return screen


def _keys(keys):
    return keys if isinstance(keys, bytes) else keys.encode("latin-1")


class Term:
    """A program on a pseudo-terminal and the terminal that plays its other end."""

    def __init__(self, master, pid, slave=None, rows=25, cols=80):
        self.master, self.pid, self.slave = master, pid, slave
        self.status = None   # the program's exit status once it ended
        self.closed = False  # the line gave end-of-file (or was dropped)
        self.raw = b""       # every byte the program sent
        self.mark = 0        # expect looks in seen() from here
        self.raw_mark = 0    # raw bytes before this were taken by a match
        self.rows, self.cols = rows, cols
        self.bulletins = False  # MultiMail: the packet has a new-files list or bulletins
        self.vt = Screen(cols, rows)
        self.stream = Stream(self.vt)
        _terms.append(self)  # main prints it on a failure and ends it

    @classmethod
    def console(cls, argv, cwd, env, rows=25, cols=80):
        """Starts argv with a new pseudo-terminal as its controlling terminal."""
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        pid = os.fork()
        if pid == 0:
            try:
                os.close(master)
                _own_session()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        return cls(master, pid, None, rows, cols)

    @classmethod
    def line(cls, argv, cwd, env, log=None):
        """Starts argv without a terminal, env's QUILON_COM1 naming the pty's slave end."""
        master, slave = os.openpty()
        env = dict(env, QUILON_COM1=os.ttyname(slave))
        pid = os.fork()
        if pid == 0:
            try:
                _own_session()  # no controlling terminal: the line is only the COM port
                null = os.open("/dev/null", os.O_RDWR)
                out = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log else null
                os.dup2(null, 0)
                os.dup2(out, 1)
                os.dup2(out, 2)
                os.close(master)
                os.close(slave)
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        # The slave stays open here too: a pty whose slave side was closed by all
        # reads as hung up, which would race with the program opening it.
        return cls(master, pid, slave)

    @classmethod
    def socket(cls, argv, cwd, env, err=None):
        """Starts argv with one end of a socket pair as its standard input, output
        and error (a connection a BBS hands over, as systemd's socket units do);
        with err, stderr goes to that file instead."""
        ours, theirs = socket.socketpair()
        pid = os.fork()
        if pid == 0:
            try:
                _own_session()
                for fd in (0, 1, 2):
                    os.dup2(theirs.fileno(), fd)
                if err:
                    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644), 2)
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        theirs.close()
        return cls(ours.detach(), pid)

    # -- reading --------------------------------------------------------------------------------------

    def _feed(self, data):
        self.raw += data
        self.stream.feed(data)

    def pump(self, seconds):
        """Reads what the program sends for this long; False once the line is closed."""
        end = time.time() + seconds
        while not self.closed:
            left = end - time.time()
            if left <= 0:
                return True
            r, _, _ = select.select([self.master], [], [], left)
            if not r:
                return True
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            if not data:
                self.closed = True
                break
            self._feed(data)
        return False

    def screen(self):
        return self.vt.text()

    def seen(self):
        """The transcript without colour codes (stripped whole: a code may span two reads)."""
        return ANSI.sub(b"", self.raw)

    def wait_screen(self, what, seconds=15, settle=0.2):
        """Reads until what (text, or a compiled pattern) is on the screen; the match."""
        end = time.time() + seconds
        while True:
            text = self.screen()
            found = what.search(text) if hasattr(what, "search") else (what if what in text else None)
            if found:
                self.raw_mark = len(self.raw)
                self.pump(settle)  # let the rest of the screen arrive
                return found
            if self.closed or time.time() >= end:
                fail("%r not on the screen" % (what.pattern if hasattr(what, "pattern") else what))
            self.pump(min(0.1, end - time.time()))

    def wait_for(self, cond, what, seconds=15):
        """Reads until cond() holds (a screen, a file); fails with what after the time-out."""
        end = time.time() + seconds
        while not cond():
            if self.closed or time.time() >= end:
                fail("%s did not happen" % what)
            self.pump(min(0.1, end - time.time()))

    def expect(self, text, seconds=30):
        """Reads until text is in the transcript after the last match; moves the mark past it."""
        want = _keys(text)
        end = time.time() + seconds
        while True:
            seen = self.seen()
            at = seen.find(want, self.mark)
            if at >= 0:
                _trace("expect %r" % text)
                self.mark = at + len(want)
                # Where the match ends in the raw bytes: what follows is still unread by the caller.
                raw_at = self.raw.find(want, self.raw_mark)
                self.raw_mark = raw_at + len(want) if raw_at >= 0 else len(self.raw)
                return True
            if self.closed or time.time() >= end:
                fail("%r not in the transcript" % text)
            self.pump(min(0.1, end - time.time()))

    def expect_maybe(self, text, seconds):
        """expect that may time out; whether the text came."""
        try:
            return self.expect(text, seconds)
        except Failure:
            return False

    def first_of(self, texts, seconds=30):
        """Reads until one of texts is in the transcript after the last match; the
        one that comes first there (the mark stays: expect takes it)."""
        wants = [(_keys(x), x) for x in texts]
        end = time.time() + seconds
        while True:
            seen = self.seen()
            found = [(seen.find(w, self.mark), x) for w, x in wants]
            found = [f for f in found if f[0] >= 0]
            if found:
                return min(found)[1]
            if self.closed or time.time() >= end:
                fail("none of %r in the transcript" % (texts,))
            self.pump(min(0.1, end - time.time()))

    # -- writing --------------------------------------------------------------------------------------

    def send(self, keys, pause=0.1):
        """Types keys after a short pause (a person does not type ahead of the prompt)."""
        self.pump(pause)
        if self.master is None:
            fail("the line is closed")
        os.write(self.master, _keys(keys))

    def flood(self, chunk, seconds):
        """Sends chunk again and again for this long, as fast as the line takes
        it, reading what the program sends meanwhile."""
        end = time.time() + seconds
        os.set_blocking(self.master, False)  # a program that reads nothing must not hold us
        try:
            while not self.closed and time.time() < end:
                _, w, _ = select.select([], [self.master], [], 0.05)
                if w:
                    try:
                        os.write(self.master, chunk)
                    except BlockingIOError:
                        pass
                self.pump(0)
        finally:
            if self.master is not None:
                os.set_blocking(self.master, True)

    def transfer(self, argv, cwd, seconds=60, until=None, end_with=signal.SIGKILL, lose_end=False,
                 lose_close=False, lose_batch_end=False):
        """Runs a caller-side transfer program on the line until it ends; its exit status.

        A socket stands between the program and the pty, as a terminal program's
        connection would, so the program's terminal settings never reach the
        line. What the door sends meanwhile also goes into the transcript, so a
        prompt that follows the transfer's last bytes is seen even if the program
        read it. With lose_end the sender's closing "OO" never reaches the line,
        as some terminal programs lose it when the sender ends; with lose_close
        the door's first "OO" never reaches the program (a receiver that
        missed it); with lose_batch_end a YMODEM receiver's acknowledgement of
        the door's empty block that ends the batch, its last byte, never
        reaches the line (zssh loses it so).

        until: the text the door shows once its side of the transfer is over.
        The file is then complete at its receiver, and what the caller's program
        still waits for (lrzsz's closing exchange, which a pseudo-terminal loses
        at times, costs it 10 to 20 seconds) decides nothing: the program is
        ended there with end_with and the call returns 0. SIGKILL ends it
        silently (what it still had to send is dropped); SIGTERM makes lrzsz
        send its cancel to the door first. By default a receiver (rz, rb, rx)
        is ended at the re-send question and a sender (sz, sb, sx) at the
        upload's "Now verifying"; "" waits for the program's own end, and so
        does a transfer with lose_end or lose_close."""
        self.mark = len(self.seen())
        ours, theirs = socket.socketpair()
        prog = subprocess.Popen(argv, cwd=cwd, stdin=theirs.fileno(), stdout=theirs.fileno(),
                                stderr=subprocess.DEVNULL, preexec_fn=_ends_with_us)
        _programs.append(prog)
        theirs.close()
        ours.sendall(self.raw[self.raw_mark:])  # protocol bytes that came with the last prompt
        end = time.time() + seconds
        start = len(self.raw)
        # Once a receiver has answered the sender's ZFIN the packet is written
        # and closed; the door's text after the transfer is not passed on to
        # it, or rz would take its colour codes for a spoilt "OO" and repeat
        # its ZFIN, which the door's next prompt drops with the key typed
        # right after it.
        # A closing lost on purpose is the door's to answer: the program then
        # runs to its own end, and sees all the door sends.
        lost = lose_end or lose_close or lose_batch_end
        receiver = not lost and _TRANSFER_OVER.get(os.path.basename(argv[0])) == "Re-send file"
        finished = False
        if until is None and not lost:
            until = _TRANSFER_OVER.get(os.path.basename(argv[0]))
        want = _keys(until) if until else None
        ended = False
        while prog.poll() is None and time.time() < end:
            r, _, _ = select.select([self.master, ours], [], [], 0.1)
            if self.master in r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    self._feed(data)
                    if want and want in ANSI.sub(b"", self.raw[max(start, len(self.raw) - len(data) - 4096):]):
                        prog.send_signal(end_with)
                        try:
                            prog.wait(10)
                        except subprocess.TimeoutExpired:
                            pass  # killed below, and the call fails
                        ended = True
                        break
                    if lose_close and data == b"OO":
                        lose_close = False
                        continue
                    try:
                        if not finished:
                            ours.sendall(data)
                    except OSError:
                        pass  # the program has just ended
            if ours in r:
                try:
                    data = ours.recv(65536)
                except OSError:
                    data = b""
                # The door's last 133 bytes are YMODEM's block 0 without a file
                # name (SOH, 0, 255, NUL): its acknowledgement is lost.
                if lose_batch_end and data.endswith(b"\x06") and self.raw[-133:-129] == b"\x01\x00\xff\x00":
                    data = data[:-1]
                    lose_batch_end = False
                if data and not (lose_end and data == b"OO"):
                    os.write(self.master, data)
                    finished = finished or (receiver and b"**\x18B08" in data)
        # The program's last bytes (ZMODEM's "OO") may still be in the socket;
        # a program ended silently at until was still sending after the door
        # was done (sz streams on when the door stops its rz at the upload's
        # bound), and a caller who ended it passes none of that on.
        ours.setblocking(False)
        while not (ended and end_with == signal.SIGKILL):
            try:
                data = ours.recv(65536)
            except OSError:
                break
            if not data:
                break
            if not (lose_end and data == b"OO"):
                os.write(self.master, data)
        ours.close()
        self.raw_mark = len(self.raw)
        if prog.poll() is None:
            prog.kill()
            prog.wait()
            fail("transfer did not end: %r" % argv)
        _trace("transfer %r ended %s" % (argv, "at %r" % until if ended else "by itself"))
        return 0 if ended else prog.returncode

    # -- the end --------------------------------------------------------------------------------------

    def poll(self):
        """The exit status if the program has ended, else None."""
        if self.status is None:
            done, st = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(st)
        return self.status

    def wait_exit(self, seconds=20):
        """Waits for the program to end, reading its output meanwhile; its exit status."""
        end = time.time() + seconds
        while self.poll() is None:
            if time.time() >= end:
                fail("the program did not end")
            if self.closed or self.master is None or not self.pump(0.05):
                time.sleep(0.05)  # nothing left to read: only the exit to wait for
        if not self.closed and self.master is not None:
            self.pump(0.1)
        return self.status

    def hangup(self, seconds=20):
        """Drops the line (closes the terminal's end) and waits for the program to end."""
        if self.master is not None:
            os.close(self.master)
            self.master = None
            self.closed = True
        return self.wait_exit(seconds)

    def kill(self):
        """Ends the program if it still runs, and every program it started
        that is still in its process group (a door's sz, unzip or shell)."""
        running = self.poll() is None
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except OSError:
            pass  # the group is gone
        if running:
            try:
                _, st = os.waitpid(self.pid, 0)
                self.status = os.waitstatus_to_exitcode(st)
            except OSError:
                pass

    def close(self):
        self.kill()
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None

    def report(self):
        """What a failure prints: the screen and the transcript's tail."""
        return "--- screen ---\n%s\n--- transcript tail ---\n%s\n" % (
            self.screen().rstrip("\n"), self.seen()[-1500:].decode("latin-1"))

    # -- steps ----------------------------------------------------------------------------------------

    def run_steps(self, steps):
        """Runs "KEYS=TEXT" steps (see the module's comment); the exit status when one ended it."""
        for step in steps:
            keys, _, want = step.partition("=")
            keys = keys.encode("latin-1").decode("unicode_escape")
            if keys and want != "!FLOOD":
                self.send(keys)
            if want == "!EXIT":
                return self.wait_exit()
            if want == "!HANGUP":
                return self.hangup()
            if want == "!FLOOD":
                self.flood(keys.encode("latin-1"), 2)
                continue
            try:
                self.wait_screen(want)
            except Failure as e:
                fail("step %r: %s" % (step, e))
        return None

    # -- MultiMail ------------------------------------------------------------------------------------

    def mm_areas(self):
        """Passes MultiMail's first-run screens (settings, ANSI viewer, bulletins) to the area list
        (its active areas, or for a QWKE packet the subscribed ones)."""
        self.wait_screen(re.compile(r"Edit \.mmailrc now\?|ANSI View|View bulletins|(Active|Subscribed) Areas"))
        if "Edit .mmailrc" in self.screen():
            self.send("n\r")  # first run: keep the default settings
            self.wait_screen(re.compile(r"ANSI View|View bulletins|(Active|Subscribed) Areas"))
        if "ANSI View" in self.screen():
            self.send("\x1b")
            self.wait_screen(re.compile(r"View bulletins|(Active|Subscribed) Areas"))
        # MultiMail draws the area list first and then, for a packet with a
        # new-files list or bulletins, asks over it: wait for the question
        # then, however late a busy machine lets it come.
        if self.bulletins and "View bulletins" not in self.screen():
            self.wait_screen("View bulletins")
        if "View bulletins" in self.screen():
            self.send("n")
        end = time.time() + 15
        while "View bulletins" in self.screen() or not re.search(r"(Active|Subscribed) Areas", self.screen()):
            if self.closed or time.time() >= end:
                fail("the area list is not on the screen")
            self.pump(0.1)
        self.pump(0.4)


_watch_dir = None


def watch_dir():
    """A watch directory of this run's own: the test program's (QUILON_WATCH_DIR,
    private to it), or one made here and removed at exit. Doors of tests run
    in parallel must not meet on one node socket in the system's run-time
    directory."""
    global _watch_dir
    if _watch_dir is None:
        _watch_dir = os.environ.get("QUILON_WATCH_DIR")
        if not _watch_dir:
            _watch_dir = tempfile.mkdtemp(prefix="qlnwatch-")
            atexit.register(shutil.rmtree, _watch_dir, True)
    return _watch_dir


# Every program a script starts, the door behind a daemon too, inherits it.
os.environ["QUILON_WATCH_DIR"] = watch_dir()


def door(quilon, home, drives, remote=False, log=None, args=None, env=None):
    """The door in home: on the console as the sysop starts it (QUILON.CFG /L), or
    for a remote caller on COM1 with a headless console (QUILON.CFG)."""
    e = dict(os.environ, QUILON_DRIVES=drives, QUILON_WATCH_DIR=watch_dir())
    e.update(env or {})
    if remote:
        e.update(QUILON_CONSOLE="none", TERM="dumb")
        return Term.line([quilon] + (args or ["QUILON.CFG"]), home, e, log)
    e.update(TERM="xterm", LINES="25", COLUMNS="80")
    e.pop("QUILON_CONSOLE", None)
    return Term.console([quilon] + (args or ["QUILON.CFG", "/L"]), home, e)


def session(remote):
    """The body of local_session.py and remote_session.py: QUILON HOMEDIR DRIVES
    STEPS... from the command line; prints the final screen and "status N"."""
    quilon, home, drives = sys.argv[1:4]
    t = door(quilon, home, drives, remote=remote, log=os.path.join(home, "door.err") if remote else None)
    status = t.run_steps(sys.argv[4:])
    print(t.screen())
    if status is not None:
        print("status %d" % status)
        if status != 0:
            fail("the door ended with status %d" % status)


def multimail(packet, home, editor=None, rows=25):
    """MultiMail (mm) on a packet, its settings in home, a vt100 of 80 columns and
    25 rows (more for a long area list)."""
    require("mm")
    # ncurses waits ESCDELAY ms after an Esc for the rest of a key's sequence
    # (a second by default): the scripts type Esc alone, so a short wait.
    e = dict(os.environ, HOME=home, TERM="vt100", LINES=str(rows), COLUMNS="80", ESCDELAY="25")
    if editor:
        e["EDITOR"] = editor
    t = Term.console(["mm", packet], home, e, rows=rows)
    try:
        names = zipfile.ZipFile(packet).namelist()
    except (OSError, zipfile.BadZipFile):
        names = []
    t.bulletins = any(n.upper() == "NEWFILES.DAT" or n.upper().startswith("BLT-") for n in names)
    return t


def main(run):
    """Runs run() under the exit convention: 0 pass, 1 fail, 77 prerequisite missing."""
    code = PASS

    def ended(signum, _frame):
        raise Failure("the script was ended by signal %d" % signum)
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, ended)  # the programs below are ended all the same
    try:
        run()
    except Missing as e:
        print("skip: %s" % e)
        code = MISSING
    except Failure as e:
        print("FAILED: %s" % e)
        code = FAIL
    except Exception:  # a script fault fails the test too, with where it stopped
        print("FAILED:\n" + traceback.format_exc())
        code = FAIL
    if code == FAIL:
        for t in _terms:
            print(t.report())
    for t in _terms:
        t.close()
    for p in _programs:
        if p.poll() is None:
            p.kill()
            p.wait()
    sys.stdout.flush()
    sys.exit(code)
