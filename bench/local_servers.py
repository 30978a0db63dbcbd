"""The servers that some rows talk to on loopback (redis-server, spamd, rspamd), each started
here with a minimal configuration of its own in a folder of its own, in a process group of its
own, waited for within a bound, and stopped after its rows (SIGTERM, then SIGKILL for the whole
group), so that nothing is left running. A server that is not installed, cannot start or does
not come up in time is not a failure of the bench: its rows are printed as not measured, with
the reason. None of them asks the network anything: spamd runs in local mode, rspamd with its
network modules off and a name server that is not there, Redis keeps nothing on disk."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

STOP_LIMIT_S = 10


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def redis_answers(port):
    """Whether a Redis on `port` answers PING (a Redis that loads its data refuses it)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as connection:
            connection.sendall(b"PING\r\n")
            return connection.recv(64).startswith(b"+PONG")
    except OSError:
        return False


class Server:
    """One server: `name`, the program it runs, its port; `configure(folder)` writes its
    configuration and gives its command line; `ready(port)` says whether it serves."""

    def __init__(self, name, program, port, configure, ready=accepts):
        self.name, self.program, self.port = name, program, port
        self.configure, self.ready = configure, ready
        self.process = None
        self.folder = None
        self.reason = None  # why it is not running, once start or wait has failed

    def start(self):
        if not os.access(self.program, os.X_OK):
            self.reason = f"{self.program} is not installed"
            return
        if accepts(self.port):
            self.reason = f"port {self.port} is taken"
            return
        self.folder = tempfile.mkdtemp(prefix=f"formletter-bench-{self.name}-")
        # spamd's children read their configuration as nobody.
        os.chmod(self.folder, 0o755)
        try:
            command = self.configure(self.folder)
            with open(os.path.join(self.folder, "output"), "wb") as output:
                self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                                stderr=subprocess.STDOUT, start_new_session=True)
        except (OSError, subprocess.SubprocessError) as error:
            self.reason = f"cannot be started: {error}"

    def poll(self):
        """True once it serves; False while it may yet; sets the reason when it never will."""
        if self.reason:
            return False
        if self.process.poll() is not None:
            self.reason = f"ended at its start ({self.process.returncode}): {self.output()}"
            return False
        return self.ready(self.port)

    def output(self):
        """The last of what it printed and logged, on one line, for a reason."""
        text = ""
        for name in ("output", "log"):
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return " ".join(text.split())[-200:]

    def stop(self):
        if self.process is not None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=STOP_LIMIT_S)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
            # Workers that outlive their master go with the group.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if self.process.poll() is None:
                self.process.wait()
            self.process = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def stopped_by_signal(number, frame):
    raise SystemExit(128 + number)


class Running:
    """Starts the servers together and waits for them within `limit` seconds, in a with-block;
    after it each server is up or has its reason, and at its end every one is stopped. The
    servers run in groups of their own, which a signal to the bench does not reach: so while
    they run, SIGTERM (bench/run's time limit) ends the bench through this block's end."""

    def __init__(self, servers, limit):
        self.servers, self.limit = servers, limit
        self.previous = None

    def __enter__(self):
        self.previous = signal.signal(signal.SIGTERM, stopped_by_signal)
        begun = time.monotonic()
        try:
            for server in self.servers:
                server.start()
            waiting = [s for s in self.servers if not s.reason]
            while waiting:
                waiting = [s for s in waiting if not s.poll() and not s.reason]
                if waiting and time.monotonic() - begun > self.limit:
                    for server in waiting:
                        server.reason = f"did not come up within {self.limit} s: {server.output()}"
                    break
                if waiting:
                    time.sleep(0.1)
        except BaseException:
            self.__exit__()
            raise
        self.seconds = time.monotonic() - begun
        return self

    def __exit__(self, *exception):
        for server in self.servers:
            server.stop()
        signal.signal(signal.SIGTERM, self.previous)


def redis(port):
    def configure(folder):
        with open(os.path.join(folder, "redis.conf"), "w") as f:
            f.write(f"bind 127.0.0.1\nport {port}\nsave \"\"\nappendonly no\ndir {folder}\n"
                    f"logfile {folder}/log\n")
        return ["/usr/bin/redis-server", os.path.join(folder, "redis.conf")]
    return Server("redis", "/usr/bin/redis-server", port, configure, redis_answers)


def spamd(port=783):
    """Debian's plugin list, and nothing that asks the network."""
    def configure(folder):
        site = os.path.join(folder, "site")
        os.makedirs(site)
        for name in os.listdir("/etc/spamassassin"):
            if name.endswith(".pre"):
                shutil.copy(os.path.join("/etc/spamassassin", name), site)
        with open(os.path.join(site, "local.cf"), "w") as f:
            f.write("required_score 5.0\nuse_bayes 0\nskip_rbl_checks 1\n")
        command = ["/usr/sbin/spamd", "--local", f"--listen=127.0.0.1:{port}",
                   f"--siteconfigpath={site}", "--nouser-config", "--max-children=2",
                   f"--pidfile={folder}/spamd.pid", f"--syslog={folder}/log"]
        # As root it must be told whom to run as; as anyone else it stays that user.
        return command + (["--username=nobody"] if os.geteuid() == 0 else [])
    return Server("spamd", "/usr/sbin/spamd", port, configure)


def rspamd(port=11333):
    """Debian's common part, one normal worker, and the modules that would ask the network
    turned off; its name server is one of loopback where none listens."""
    def configure(folder):
        os.makedirs(os.path.join(folder, "local.d"))
        os.makedirs(os.path.join(folder, "db"))
        with open(os.path.join(folder, "rspamd.conf"), "w") as f:
            f.write('.include "$CONFDIR/common.conf"\n'
                    'options {\n  pidfile = "$RUNDIR/rspamd.pid";\n'
                    '  .include "$CONFDIR/options.inc"\n'
                    '  dns { nameserver = ["127.0.0.1:53"]; timeout = 0.2s; retransmits = 0; }\n}\n'
                    'logging { type = "file"; filename = "$LOGDIR/log"; level = "info"; }\n'
                    f'worker "normal" {{\n  bind_socket = "127.0.0.1:{port}";\n  count = 1;\n'
                    '  .include "$CONFDIR/worker-normal.inc"\n}\n')
        for module in ("rbl", "surbl", "dkim_signing", "arc", "asn", "fuzzy_check", "phishing",
                       "emails", "url_redirector", "dmarc", "spf", "dkim", "multimap", "neural"):
            with open(os.path.join(folder, "local.d", module + ".conf"), "w") as f:
                f.write("enabled = false;\n")
        command = ["/usr/bin/rspamd", "--no-fork", "--insecure"]
        if os.geteuid() == 0:
            command += ["--user=root", "--group=root"]
        return command + [f"--config={folder}/rspamd.conf", "--var=CONFDIR=/etc/rspamd",
                          f"--var=LOCAL_CONFDIR={folder}", f"--var=DBDIR={folder}/db",
                          f"--var=RUNDIR={folder}", f"--var=LOGDIR={folder}"]
    return Server("rspamd", "/usr/bin/rspamd", port, configure)
