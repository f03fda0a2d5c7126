"""A whole LAVA lab on this one machine, on loopback only, started and stopped by process id.

lab-up makes a lab directory holding everything of the lab: a private
PostgreSQL cluster (as the postgres user, on 127.0.0.1), lava-server's
settings (given to its processes in their environment: nothing is written
under /etc), the device type and dictionaries, the logs, the worker's
files.  It starts PostgreSQL, lava-server under gunicorn, lava-publisher,
lava-scheduler and a lava-worker with --devices qemu devices of the
project's device type bench-qemu, makes a test user with a token and waits
until the devices are idle.  DIR/lab.json says where the lab's API is and
which processes are its; the token is in DIR/token (mode 0600), never
printed; DIR/lab.env sets LAB_URI, LAVA_USER and LAB_DEVICE_TYPE for a
shell.  lab-down stops those processes by their ids (each runs in a
process group of its own, so its children go with it) and removes what
lab-up made in DIR, and with it the database, the user and the token.
lab.json records each process's start time and command line: a process
that has not both (its id reused, the machine rebooted) is not the lab's,
and is left alone.

Runs with the system's Python, whose modules lava-server's are.
"""

import base64
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT_DEVICE_TYPES = os.path.join(HERE, "device-types")
STOCK_DEVICE_TYPES = ["/etc/lava-server/dispatcher-config/device-types", "/usr/share/lava-server/device-types"]
PG_BIN = "/usr/lib/postgresql/%s/bin"
DEVICE_TYPE = "bench-qemu"
WORKER = "bench-lab-worker"
USER = "bench-lab"
SERVER_USER = "lavaserver"
# The users the lab's services run as: each must be able to enter every
# directory above the lab's.
SERVICE_USERS = ("postgres", SERVER_USER)
DB_USER, DB_NAME = "lava", "lavaserver"
# The stock 20 s between scheduler runs and between worker pings make a job
# wait half a minute for a device; a small lab can poll more often.
INTERVAL_S = 2
FIRST_JOB_IDS = 10 ** 9
UP_TIMEOUT_S = 120
STOP_TIMEOUT_S = 10
# lava-publisher takes 5 s over SIGTERM, and keeps nothing worth the wait.
STOP_TIMEOUTS_S = {"publisher": 1}
# How long a process that has ended may wait for its parent to reap it.
REAP_TIMEOUT_S = 10
# lab-up and lab-down --version.
VERSION = "1.0"
# What lab-up makes in its directory, which it finds empty; lab-down removes
# these and nothing else.
MADE_BY = "lab-up"
MADE = ("lab.json", "lab.json.tmp", "logs", "media", "devices", "health-checks", "ipc", "device-types", "pg",
        "token", "lab.env", "worker")


class LabError(Exception):
    pass


def say(message):
    print("lab: " + message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# lab-up

def shared_cores_warning(devices, cores):
    """The warning for more devices than the host's cores (None when each has one): boards emulated on shared
    cores slow each other down at random, and their figures are then worth nothing."""
    if devices <= cores:
        return None
    return ("warning: %d devices on %d core%s of this host: the emulated boards will share cores and their "
            "figures will not be worth comparing (--devices %d or fewer)" % (
                devices, cores, "" if cores == 1 else "s", cores))


def up(lab_dir, devices):
    """Brings a lab up in lab_dir (None: a new directory under $TMPDIR)."""
    started = time.monotonic()
    postgres_bin = find_postgres()
    for program in ("gunicorn3", "lava-server", "lava-worker"):
        if not shutil.which(program):
            raise LabError("no %s (Debian packages lava-server, lava-dispatcher)" % program)
    server_user = pwd.getpwnam(SERVER_USER)
    # Refused before anything is made: initdb would fail half-way otherwise.
    check_enterable(os.path.dirname(os.path.abspath(lab_dir)) if lab_dir else tempfile.gettempdir())
    lab_dir = lab_dir or temp_dir()
    os.makedirs(lab_dir, exist_ok=True)
    if os.listdir(lab_dir):
        raise LabError("%s is not empty" % lab_dir)
    os.chmod(lab_dir, 0o755)
    lab = new_lab(lab_dir)
    save(lab)
    try:
        ports = free_ports(4)
        lab.update(db_port=ports[0], http_port=ports[1], event_port=ports[2], ws_port=ports[3])
        lab["uri"] = "http://127.0.0.1:%d/RPC2" % lab["http_port"]
        for sub in ("logs", "media", "devices", "health-checks", "ipc"):
            os.makedirs(os.path.join(lab_dir, sub))
            os.chown(os.path.join(lab_dir, sub), server_user.pw_uid, server_user.pw_gid)
        copy_device_types(lab_dir)
        start_postgres(lab, postgres_bin)
        env = server_env(lab)
        worker_token, user_token = setup_server(lab, env, devices)
        token_file = os.path.join(lab_dir, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(user_token + "\n")
        lab.update(user=USER, token_file=token_file)
        save(lab)
        # For a shell: the API's URI and the user (the token stays in its own file).
        with open(os.path.join(lab_dir, "lab.env"), "w") as f:
            f.write("export LAB_URI=%s LAVA_USER=%s LAB_DEVICE_TYPE=%s\n" % (lab["uri"], USER, DEVICE_TYPE))
        start_server(lab, env)
        start_worker(lab, worker_token)
        wait_until_idle(lab, user_token)
        # The command lines as the lab's processes show them once up (a
        # server may retitle itself as it starts): what lab-down checks.
        for name, pid in lab["pids"].items():
            facts = process_facts(pid)
            if facts and facts["start"] == lab["processes"][name]["start"]:
                lab["processes"][name]["cmdline"] = facts["cmdline"]
        save(lab)
    except BaseException:
        down(lab_dir, started_here=True)
        raise
    say("up in %.1f s: %s, %d devices of type %s" % (time.monotonic() - started, lab["uri"], devices, DEVICE_TYPE))
    return lab


def new_lab(lab_dir):
    """What lab.json holds of a lab before anything of it is started."""
    return {"dir": os.path.abspath(lab_dir), "made_by": MADE_BY, "made": list(MADE), "pids": {}, "processes": {},
            "devices": [], "device_type": DEVICE_TYPE}


def check_enterable(parent):
    """Refuses a lab below a directory that a service's user cannot enter.

    parent is the directory the lab's is made in; of it and of those above
    it, the first that one of SERVICE_USERS cannot enter is named.  Missing
    ones are left to lab-up to make."""
    dirs = existing_path(parent)
    closed = {user: first_closed(dirs, user) for user in SERVICE_USERS}
    found = [i for i in closed.values() if i is not None]
    if not found:
        return
    first = min(found)
    users = " and ".join(u for u in SERVICE_USERS if closed[u] == first)
    raise LabError("%s cannot enter %s: the lab's directory must be where they can reach it "
                   "(e.g. under /tmp); nothing was set up" % (users, dirs[first]))


def existing_path(directory):
    """/, then each directory down to directory, as far as they exist."""
    dirs = ["/"]
    for name in os.path.abspath(directory).split("/")[1:]:
        path = os.path.join(dirs[-1], name)
        if not os.path.isdir(path):
            break
        dirs.append(path)
    return dirs


# Prints the index of the first of its arguments it cannot cd into.
ENTER = 'i=0; for d do cd "$d" 2>/dev/null || { echo $i; exit 1; }; i=$((i + 1)); done'


def first_closed(dirs, user):
    """The index of the first of dirs that user cannot enter, as its services run; None if none."""
    entry = pwd.getpwnam(user)
    done = subprocess.run(["sh", "-c", ENTER, "sh"] + dirs, stdout=subprocess.PIPE, text=True, cwd="/",
                          user=entry.pw_uid, group=entry.pw_gid, extra_groups=[])
    if done.returncode == 0:
        return None
    return int(done.stdout)


def copy_device_types(lab_dir):
    """The project's device types, copied into the lab, readable by lava-server's user wherever the checkout is."""
    target = os.path.join(lab_dir, "device-types")
    os.makedirs(target)
    os.chmod(target, 0o755)
    for name in sorted(os.listdir(PROJECT_DEVICE_TYPES)):
        if name.endswith(".jinja2"):
            shutil.copyfile(os.path.join(PROJECT_DEVICE_TYPES, name), os.path.join(target, name))
            os.chmod(os.path.join(target, name), 0o644)


def find_postgres():
    for version in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if os.path.isdir("/usr/lib/postgresql") \
            else []:
        if os.path.exists(os.path.join(PG_BIN % version, "postgres")):
            return PG_BIN % version
    raise LabError("no PostgreSQL server (Debian package postgresql)")


def free_ports(n):
    """n ports free on 127.0.0.1 now (held together while chosen, so they differ)."""
    sockets = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def save(lab):
    path = os.path.join(lab["dir"], "lab.json")
    with open(path + ".tmp", "w") as f:
        json.dump(lab, f, indent=1)
    os.rename(path + ".tmp", path)


def spawn(lab, name, argv, env=None, user=None):
    """Starts a process of the lab in a process group of its own, its output in logs/NAME.out."""
    out = open(os.path.join(lab["dir"], "logs", name + ".out"), "ab")
    try:
        kwargs = {}
        if user:
            entry = pwd.getpwnam(user)
            kwargs = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   env=env, start_new_session=True, cwd=lab["dir"], **kwargs)
    finally:
        out.close()
    lab["pids"][name] = process.pid
    lab["processes"][name] = process_facts(process.pid)
    save(lab)
    return process


def run(argv, env=None, user=None, what=None):
    kwargs = {}
    if user:
        entry = pwd.getpwnam(user)
        kwargs = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        raise LabError("%s failed:\n%s" % (what or argv[0], done.stdout[-3000:]))
    return done.stdout


def start_postgres(lab, bin_dir):
    data = os.path.join(lab["dir"], "pg")
    os.makedirs(data)
    entry = pwd.getpwnam("postgres")
    os.chown(data, entry.pw_uid, entry.pw_gid)
    os.chmod(data, 0o700)
    run([os.path.join(bin_dir, "initdb"), "-D", data, "-U", DB_USER, "-A", "trust", "--no-sync", "-E", "UTF8"],
        user="postgres", what="initdb")
    spawn(lab, "postgres", [os.path.join(bin_dir, "postgres"), "-D", data, "-h", "127.0.0.1",
                            "-p", str(lab["db_port"]), "-k", data, "-c", "fsync=off",
                            "-c", "synchronous_commit=off", "-c", "full_page_writes=off"], user="postgres")
    deadline = time.monotonic() + 30
    while run_status([os.path.join(bin_dir, "pg_isready"), "-q", "-h", "127.0.0.1", "-p", str(lab["db_port"])]):
        if time.monotonic() > deadline:
            raise LabError("PostgreSQL did not come up (see %s/logs/postgres.out)" % lab["dir"])
        time.sleep(0.2)
    run([os.path.join(bin_dir, "createdb"), "-h", "127.0.0.1", "-p", str(lab["db_port"]), "-U", DB_USER, DB_NAME],
        what="createdb")


def run_status(argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def server_env(lab):
    """lava-server's settings, given in the environment of its processes."""
    settings = {
        "SECRET_KEY": secrets.token_urlsafe(40),
        "DEVICES_PATH": os.path.join(lab["dir"], "devices"),
        "DEVICE_TYPES_PATHS": [os.path.join(lab["dir"], "device-types")] + STOCK_DEVICE_TYPES,
        "HEALTH_CHECKS_PATH": os.path.join(lab["dir"], "health-checks"),
        "MEDIA_ROOT": os.path.join(lab["dir"], "media"),
        "EVENT_NOTIFICATION": True,
        "EVENT_SOCKET": "tcp://127.0.0.1:%d" % lab["event_port"],
        "INTERNAL_EVENT_SOCKET": "ipc://%s/lava.events" % os.path.join(lab["dir"], "ipc"),
        "ALLOWED_HOSTS": ["127.0.0.1", "localhost"],
    }
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LAVA_", "DJANGO_", "DATABASE_"))}
    env.update(DJANGO_SETTINGS_MODULE="lava_server.settings.prod",
               DATABASE_URL="postgres://%s@127.0.0.1:%d/%s" % (DB_USER, lab["db_port"], DB_NAME),
               LAVA_JSON_SETTINGS=base64.b64encode(json.dumps(settings).encode()).decode())
    return env


SETUP = r"""
import io, json, sys
import django
django.setup()
from django.core.management import call_command

def manage(*args):
    out = io.StringIO()
    call_command(*args, stdout=out)
    return out.getvalue()

setup = json.loads(sys.argv[1])
call_command("migrate", interactive=False, verbosity=0)
from django.db import connection
with connection.cursor() as cursor:
    cursor.execute("SELECT setval(pg_get_serial_sequence('lava_scheduler_app_testjob', 'id'), %s)",
                   [setup["first_job"]])
manage("users", "add", setup["user"], "--passwd=" + setup["password"])
user_token = manage("tokens", "add", "--user", setup["user"]).strip().split()[-1]
worker_token = manage("workers", "add", setup["worker"]).strip().split()[-1]
manage("device-types", "add", setup["device_type"])
for name in setup["devices"]:
    # A tag of the device's own: a job that requires it runs there, as lava-compare holds a pair to one device.
    manage("devices", "add", "--device-type", setup["device_type"], "--worker", setup["worker"], name,
           "--tags", name)
print(json.dumps({"user_token": user_token, "worker_token": worker_token}))
"""


def setup_server(lab, env, devices):
    """The database's tables, the test user and its token, the worker, the device type and devices."""
    names = ["bench-qemu-%02d" % (i + 1) for i in range(devices)]
    for name in names:
        with open(os.path.join(lab["dir"], "devices", name + ".jinja2"), "w") as f:
            f.write("{%% extends '%s.jinja2' %%}\n" % DEVICE_TYPE)
    lab["devices"] = names
    # A job runs in /var/lib/lava/dispatcher/tmp/ID, whoever started it: the
    # lab's ids start at a random place, far from another lab's and from the
    # ids of lava-run's own runs.
    setup = {"user": USER, "password": secrets.token_urlsafe(16), "worker": WORKER, "device_type": DEVICE_TYPE,
            "devices": names, "first_job": FIRST_JOB_IDS + secrets.randbelow(FIRST_JOB_IDS)}
    out = run([sys.executable, "-c", SETUP, json.dumps(setup)], env=env, what="lava-server's setup")
    tokens = json.loads(out.strip().splitlines()[-1])
    return tokens["worker_token"], tokens["user_token"]


SCHEDULER = r"""
import importlib, sys
import django
django.setup()
# The scheduler's interval is a constant of its module.
importlib.import_module("lava_server.management.commands.lava-scheduler").INTERVAL = int(sys.argv[1])
from django.core.management import call_command
call_command("lava-scheduler", *sys.argv[2:])
"""


def start_server(lab, env):
    logs = os.path.join(lab["dir"], "logs")
    spawn(lab, "gunicorn", ["gunicorn3", "lava_server.wsgi", "--bind", "127.0.0.1:%d" % lab["http_port"],
                            "--workers", "2", "--timeout", "60", "--log-file", os.path.join(logs, "gunicorn.log")],
          env=env, user=SERVER_USER)
    spawn(lab, "publisher", ["lava-server", "manage", "lava-publisher", "--host", "127.0.0.1",
                             "--port", str(lab["ws_port"]), "--log-file", os.path.join(logs, "publisher.log")],
          env=env)
    spawn(lab, "scheduler", [sys.executable, "-c", SCHEDULER, str(INTERVAL_S),
                             "--event-url", "tcp://127.0.0.1:%d" % lab["event_port"],
                             "--log-file", os.path.join(logs, "scheduler.log")], env=env)


def start_worker(lab, token):
    url = "http://127.0.0.1:%d/" % lab["http_port"]
    deadline = time.monotonic() + 60
    while not http_up(url):
        if time.monotonic() > deadline:
            raise LabError("lava-server did not answer on %s (see %s/logs)" % (url, lab["dir"]))
        time.sleep(0.2)
    worker_dir = os.path.join(lab["dir"], "worker")
    os.makedirs(worker_dir)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LAVA_")}
    spawn(lab, "worker", ["lava-worker", "--name", WORKER, "--url", url, "--worker-dir", worker_dir,
                          "--ping-interval", str(INTERVAL_S), "--job-log-interval", "1", "--token", token,
                          "--log-file", os.path.join(lab["dir"], "logs", "worker.log")], env=env)


def http_up(url):
    try:
        with socket.create_connection(("127.0.0.1", int(url.rsplit(":", 1)[1].strip("/"))), timeout=1):
            return True
    except OSError:
        return False


def server(lab, token):
    return xmlrpc.client.ServerProxy("http://%s:%s@127.0.0.1:%d/RPC2" % (lab["user"], token, lab["http_port"]),
                                     allow_none=True)


def wait_until_idle(lab, token):
    deadline = time.monotonic() + UP_TIMEOUT_S
    proxy = server(lab, token)
    while True:
        for name, pid in lab["pids"].items():
            if not alive(pid):
                raise LabError("%s ended (see %s/logs/%s.out)" % (name, lab["dir"], name))
        try:
            devices = proxy.scheduler.devices.list()
            idle = [d for d in devices if d["state"] == "Idle" and d["health"] in ("Good", "Unknown")]
            if len(idle) == len(lab["devices"]):
                return
        except (OSError, xmlrpc.client.Error):
            pass
        if time.monotonic() > deadline:
            raise LabError("the devices were not idle after %d s (see %s/logs)" % (UP_TIMEOUT_S, lab["dir"]))
        time.sleep(0.5)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


def stat_fields(pid):
    """The fields of /proc/PID/stat after the process's name: state, ppid, pgrp, ... and the start time (since
    boot) 20th; None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def process_facts(pid):
    """What tells a process from another that is given its id later: {pid, boot, start, pgrp, cmdline},
    or None when there is no such process (a zombie is none)."""
    fields = stat_fields(pid)
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    if not fields or fields[0] == "Z":
        return None
    return {"pid": pid, "boot": boot_id(), "start": int(fields[19]), "pgrp": int(fields[2]), "cmdline": cmdline}


# ---------------------------------------------------------------------------
# lab-down

def down(lab_dir, started_here=False):
    """Stops the lab's processes, worker first, and removes what lab-up made in the lab's directory.

    started_here: lab-up ending a lab it could not bring up, whose processes
    are its own children and may not have taken their final titles yet.
    """
    path = os.path.join(lab_dir, "lab.json")
    try:
        with open(path) as f:
            lab = json.load(f)
    except (OSError, ValueError) as e:
        raise LabError("%s is not a lab: %s" % (lab_dir, e))
    if not isinstance(lab, dict) or lab.get("made_by") != MADE_BY or not isinstance(lab.get("processes"), dict):
        raise LabError("%s is not a lab that lab-up made: nothing stopped or removed" % lab_dir)
    order = ["worker", "scheduler", "publisher", "gunicorn", "postgres"]
    processes = lab["processes"]
    signalled = {}
    for name in order + sorted(n for n in processes if n not in order):
        if isinstance(processes.get(name), dict):
            signalled.update(stop(processes[name], lab_dir, STOP_TIMEOUTS_S.get(name, STOP_TIMEOUT_S),
                                  not started_here))
    # Waited for once, all together: reaping takes a second or two here, which one service after
    # another would add up.
    wait_reaped(signalled)
    remove_made(lab_dir, lab.get("made", []))


def remove_made(lab_dir, made):
    """Removes the entries lab-up made (of those it can make), then the directory if that leaves it empty."""
    for name in made:
        if name not in MADE or name == "lab.json":
            continue
        entry = os.path.join(lab_dir, name)
        if os.path.isdir(entry) and not os.path.islink(entry):
            shutil.rmtree(entry, ignore_errors=True)
        elif os.path.lexists(entry):
            os.unlink(entry)
    os.unlink(os.path.join(lab_dir, "lab.json"))
    try:
        os.rmdir(lab_dir)
    except OSError:
        say("%s is left: it holds files that lab-up did not make" % lab_dir)


def stop(recorded, lab_dir, timeout_s=STOP_TIMEOUT_S, check_cmdline=True):
    """SIGTERM to the lab's process and its group, SIGKILL after timeout_s, until none of them runs.
    Returns {pid: start time} of the processes signalled, for wait_reaped."""
    signalled = {}   # pid: start time, of every process signalled
    for sig in (signal.SIGTERM, signal.SIGKILL):
        group = lab_processes(recorded, lab_dir, check_cmdline)
        if not group:
            break
        for facts in group:
            signalled[facts["pid"]] = facts["start"]
            try:
                os.kill(facts["pid"], sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline and lab_processes(recorded, lab_dir, check_cmdline):
            time.sleep(0.1)
    return signalled


def wait_reaped(signalled):
    """Waits until every process of signalled ({pid: start time}) has left the process table.

    A process that has ended stays there, and answers a signal, until its
    parent reaps it: the process lab-up left its services to (often the
    system's first) may take a second or two, and a user who looks right
    after lab-down would find the lab still running.  lab-up ending a lab
    it could not bring up is their parent itself, and reaps them here.
    """
    deadline = time.monotonic() + REAP_TIMEOUT_S
    left = dict(signalled)
    while left:
        for pid in list(left):
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            if start_time(pid) != left[pid]:
                del left[pid]
        if not left:
            return
        if time.monotonic() > deadline:
            say("ended but not reaped after %g s: process%s %s" % (
                REAP_TIMEOUT_S, "es" if len(left) > 1 else "", ", ".join(map(str, sorted(left)))))
            return
        time.sleep(0.05)


def start_time(pid):
    """The start time of the process pid, ended and unreaped or not; None when there is no such process."""
    fields = stat_fields(pid)
    return int(fields[19]) if fields else None


def lab_processes(recorded, lab_dir, check_cmdline):
    """The live processes of the group of a process of the lab's, when they are still the lab's: their
    process_facts.

    The group's leader is the lab's when its start time (and command line)
    are those recorded.  Without its leader, a group is the lab's when its
    processes started after the leader did and work inside the lab's
    directory: a group's id is not given to another while it has members.
    """
    try:
        pid, start = int(recorded["pid"]), int(recorded["start"])
    except (KeyError, TypeError, ValueError):
        return []
    if recorded.get("boot") != boot_id():
        return []
    group = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            facts = process_facts(int(entry))
            if facts and facts["pgrp"] == pid:
                group.append(facts)
    leader = [facts for facts in group if facts["pid"] == pid]
    if leader:
        ours = leader[0]["start"] == start and (not check_cmdline or leader[0]["cmdline"] == recorded.get("cmdline"))
        return group if ours else []
    return [facts for facts in group if facts["start"] >= start and works_in(facts["pid"], lab_dir)]


def works_in(pid, directory):
    try:
        cwd = os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        return False
    top = os.path.realpath(directory)
    return cwd == top or cwd.startswith(top + os.sep)


def temp_dir():
    return tempfile.mkdtemp(prefix="bench-lab-")
