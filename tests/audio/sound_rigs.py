"""Private sound servers for the live tests and the capture benchmark, each
with its runtime, configuration and state files under a directory of its
own, so that nothing reaches the user's server or another test's, and every
process it starts is stopped by pid.

Both rigs offer the same devices: two sinks, "speakers" (the default) and
"headset", and a microphone "mic" fed from the monitor of a third sink,
"micfeed", all mono 48 kHz. A rig made with mic=False starts without the
microphone, leaving only monitors as sources, until `add_mic` brings it
up. Clients find the server the way a desktop's do: PulseAudio's through
PULSE_SERVER, PipeWire's at $XDG_RUNTIME_DIR/pulse/native with no
PULSE_SERVER at all."""
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

RATE = 48000
SINKS = ("speakers", "headset", "micfeed")

# Variables of the calling environment that would point a client or a
# server elsewhere than the rig.
FOREIGN_ENV = ("PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_COOKIE",
               "PULSE_SINK", "PULSE_SOURCE", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR",
               "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME", "WIREPLUMBER_CONFIG_DIR",
               "WIREPLUMBER_DATA_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME",
               "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")


class RigError(RuntimeError):
    """The rig could not be brought up on this machine."""


def _wait(what, ready, procs, logs, timeout=10.0, every=0.02):
    """Polls `ready` every `every` seconds until it holds; fails when a
    process of the rig ended or `timeout` passed, quoting the rig's logs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for p in procs:
            if p is not None and p.poll() is not None:
                raise RigError("%s ended with status %s: %s" % (p.args[0], p.returncode,
                                                                _tail(logs)))
        if ready():
            return
        time.sleep(every)
    raise RigError("%s not ready within %.0f s: %s" % (what, timeout, _tail(logs)))


def _tail(logs):
    out = []
    for path in logs:
        try:
            with open(path, errors="replace") as f:
                text = f.read().strip()
        except OSError:
            continue
        if text:
            out.append("%s: %s" % (os.path.basename(path), text[-600:]))
    return "; ".join(out) or "no log output"


class _Unannounced(RigError):
    """The server does not announce metadata changes."""


class _MetadataWatch:
    """One pw-metadata that stays connected and follows the "default"
    metadata's subject 0 (it waits for the metadata to appear)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["pw-metadata", "-m", "-n", "default"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self._values = {}
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"update: id:0 key:'([^']*)' value:'([^']*)'", line.strip())
            if m:
                with self._lock:
                    self._values[m.group(1)] = m.group(2)

    def value(self, key):
        with self._lock:
            return self._values.get(key)

    def names(self):
        """The "name" of each default device chosen so far."""
        out = {}
        for key in ("default.audio.sink", "default.audio.source"):
            try:
                out[key] = json.loads(self.value(key) or "").get("name")
            except (ValueError, AttributeError):
                pass
        return out

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()


class _Rig:
    """What both rigs share: the directory, the environment, the players."""

    def __init__(self, root):
        self.root = root
        self.procs = {}    # name -> Popen of a server process
        self.players = []  # pacat processes playing into sinks
        self.env = {k: v for k, v in os.environ.items() if k not in FOREIGN_ENV}
        for d in ("home", "run", "config", "state", "data", "cache"):
            os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
        self.env.update(HOME=os.path.join(root, "home"),
                        XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_STATE_HOME=os.path.join(root, "state"),
                        XDG_DATA_HOME=os.path.join(root, "data"),
                        XDG_CACHE_HOME=os.path.join(root, "cache"))

    def client_env(self):
        """What a client of the rig needs on top of an environment rid of
        FOREIGN_ENV."""
        keys = ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "PULSE_SERVER")
        return {k: self.env[k] for k in keys if k in self.env}

    def client_environ(self):
        """A whole environment for a client of the rig."""
        env = {k: v for k, v in os.environ.items() if k not in FOREIGN_ENV}
        env.update(self.client_env())
        return env

    def _spawn(self, name, argv, env=None):
        log = open(os.path.join(self.root, name + ".log"), "ab")  # never a pipe nobody reads
        try:
            self.procs[name] = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=log)
        finally:
            log.close()
        return self.procs[name]

    def _stop(self, name):
        p = self.procs.pop(name, None)
        if p is not None and p.poll() is None:
            p.kill()
        if p is not None:
            p.wait()

    def logs(self):
        return [os.path.join(self.root, n + ".log") for n in self.procs]

    def answers(self):
        return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.env, check=True,
                              capture_output=True, text=True, timeout=10).stdout

    def play(self, sink, path, latency_ms=500):
        """Plays a mono 16-bit 48 kHz WAV file into `sink`; large buffers, so
        a loaded machine does not make the player underrun."""
        self.players.append(subprocess.Popen(
            ["pacat", "--playback", "--device=" + sink, "--latency-msec=%d" % latency_ms,
             "--file-format=wav", path],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))

    def stop_players(self):
        for p in self.players:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.players = []

    def start_pulse_stopped(self):
        """Starts the pulse server and stops it (SIGSTOP) as soon as it
        listens: a client that connects then waits for its answer until the
        server is continued (SIGCONT to `pulse_pid`)."""
        socket = self.pulse_socket()
        if os.path.lexists(socket):
            os.unlink(socket)  # left by the server that was killed
        p = self._spawn_pulse()
        _wait("the pulse socket", lambda: os.path.exists(socket), [p], self.logs(), every=0.001)
        os.kill(p.pid, signal.SIGSTOP)

    def kill(self):
        """Stops every process of the rig by pid."""
        self.stop_players()
        for name in list(self.procs)[::-1]:
            self._stop(name)


class PulseAudioRig(_Rig):
    """A PulseAudio daemon; the microphone is remapped from micfeed's
    monitor, so when it is unloaded only monitors are left."""

    CONFIG = """\
load-module module-native-protocol-unix socket={socket} auth-anonymous=1
load-module module-null-sink sink_name=speakers format=s16le rate=48000 channels=1
load-module module-null-sink sink_name=headset format=s16le rate=48000 channels=1
load-module module-null-sink sink_name=micfeed format=s16le rate=48000 channels=1
set-default-sink speakers
"""
    MIC = ("load-module", "module-remap-source", "source_name=mic", "master=micfeed.monitor")
    TOOLS = ("pulseaudio", "pactl", "pacat")

    def __init__(self, root, mic=True):
        super().__init__(root)
        self.mic = mic
        self.socket = os.path.join(root, "native")
        self.env["PULSE_SERVER"] = "unix:" + self.socket

    def start(self):
        p = self._spawn_pulse()
        _wait("pulseaudio", self.answers, [p], self.logs())

    def _spawn_pulse(self):
        config = os.path.join(self.root, "server.pa")
        with open(config, "w") as f:
            f.write(self.CONFIG.format(socket=self.socket))
            if self.mic:
                f.write(" ".join(self.MIC) + "\nset-default-source mic\n")
        return self._spawn("pulseaudio", [
            "pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
            "--system=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
            "--log-target=stderr", "--log-level=error"])

    def pulse_socket(self):
        return self.socket

    def add_mic(self):
        """Brings up the microphone of a rig made without it, as the
        default source."""
        self.pactl(*self.MIC)
        self.pactl("set-default-source", "mic")
        self.mic = True

    def stop_pulse(self):
        self._stop("pulseaudio")

    def pulse_pid(self):
        """The process that speaks the PulseAudio protocol; None when down."""
        p = self.procs.get("pulseaudio")
        return p.pid if p is not None and p.poll() is None else None

    def start_pulse(self):
        self.start()


class PipeWireRig(_Rig):
    """PipeWire with pipewire-pulse and WirePlumber, without a PulseAudio
    daemon and without D-Bus. The sinks and the microphone (a loopback from
    micfeed's monitor) belong to the PipeWire daemon, so they outlive a
    restart of pipewire-pulse.

    WirePlumber holds the "default" metadata with the default devices, as
    on a desktop. PipeWire 0.3.65 stops announcing the changes of a
    metadata object that a client holds, to anyone and for good, once some
    client bound it and left before the holder answered: one pactl run
    while WirePlumber is busy starting does it, and pipewire-pulse then
    never tells its clients of a new default sink. So nothing comes and
    goes while WirePlumber starts: the pulse server and the devices are
    checked before it runs (no metadata exists yet), WirePlumber's choice
    of defaults is watched by one pw-metadata that stays, and the rig
    starts over unless a change it makes is announced. (Held by the daemon
    instead, the metadata keeps stream targets of streams gone, which send
    new players to the default sink.)

    The graph runs at one fixed quantum in real-time scheduling: without
    that, a loaded machine makes the graph skip cycles now and then, and
    every client, a plain recorder too, records holes. Root may use
    SCHED_FIFO through the rt module's rlimits."""

    TOOLS = ("pipewire", "pipewire-pulse", "wireplumber", "pw-metadata", "pactl", "pacat")

    RT = ("{ name = libpipewire-module-rt flags = [ nofail ] args = { rt.prio = 83 "
          "nice.level = -11 rlimits.enabled = true rtkit.enabled = false "
          "rtportal.enabled = false } }")

    DAEMON = """\
context.properties = {{
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    log.level = 2
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = {quantum}
    default.clock.min-quantum = {quantum}
    default.clock.max-quantum = {quantum}
    default.clock.quantum-limit = {limit}
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {rt}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-spa-node-factory }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-client-device }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-session-manager }}
{mic}
]
context.objects = [
    {{ factory = spa-node-factory
       args = {{ factory.name = support.node.driver node.name = Dummy-Driver
                node.group = pipewire.dummy priority.driver = 20000 }} }}
{sinks}
]
"""
    MIC = """\
    { name = libpipewire-module-loopback
       args = {
           node.description = mic
           audio.position = [ MONO ]
           capture.props = { node.name = mic.capture target.object = micfeed
                             stream.capture.sink = true node.passive = true }
           playback.props = { node.name = mic media.class = Audio/Source
                              node.description = mic priority.session = 3000 }
       } }"""
    # A microphone brought up late comes from the pulse server instead: the
    # daemon's modules cannot be loaded from outside.
    LATE_MIC = ("load-module", "module-remap-source", "source_name=mic",
                "master=micfeed.monitor", "channels=1")
    SINK = """\
    {{ factory = adapter
       args = {{ factory.name = support.null-audio-sink node.name = {name}
                node.description = {name} media.class = Audio/Sink
                audio.position = [ MONO ] audio.rate = 48000
                priority.session = {priority} object.linger = true }} }}"""

    PULSE = """\
context.properties = {{
    support.dbus = false
    log.level = 2
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {rt}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-protocol-pulse }}
]
pulse.properties = {{
    server.address = [ "unix:native" ]
}}
"""
    CLIENT = """\
context.properties = {
    support.dbus = false
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
]
"""
    WIREPLUMBER = """\
context.properties = {
    log.level = 2
    support.dbus = false
    wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
"""
    # No device monitors (there is no hardware), no portal, no D-Bus: the
    # metadata, access, the default-node tracking and the linking policy,
    # which moves playback streams to a new default sink.
    WIREPLUMBER_MAIN = """\
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
"""
    WIREPLUMBER_SHARE = "/usr/share/wireplumber"

    def __init__(self, root, quantum=2048, mic=True):
        super().__init__(root)
        self.quantum = quantum
        self.mic = mic
        conf = os.path.join(root, "pipewire")
        wp = os.path.join(conf, "wireplumber")
        self.env.update(PIPEWIRE_CONFIG_DIR=conf, WIREPLUMBER_CONFIG_DIR=wp,
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"),
                        DISABLE_RTKIT="1")
        for d in (conf, os.path.join(wp, "main.lua.d"), os.path.join(wp, "policy.lua.d")):
            os.makedirs(d, exist_ok=True)
        sinks = "\n".join(self.SINK.format(name=n, priority=2000 - 100 * i)
                          for i, n in enumerate(SINKS))
        files = {
            "pipewire.conf": self.DAEMON.format(quantum=quantum, limit=max(8192, quantum),
                                                rt=self.RT, sinks=sinks,
                                                mic=self.MIC if mic else ""),
            "pipewire-pulse.conf": self.PULSE.format(rt=self.RT),
            "client.conf": self.CLIENT,
            "wireplumber/wireplumber.conf": self.WIREPLUMBER,
            "wireplumber/main.lua.d/90-enable-all.lua": self.WIREPLUMBER_MAIN,
        }
        for name, text in files.items():
            with open(os.path.join(conf, name), "w") as f:
                f.write(text)
        # The stock definitions the enabling lines above call.
        self._copy_share("main.lua.d", ("00-functions.lua", "20-default-access.lua",
                                        "40-device-defaults.lua", "40-stream-defaults.lua"))
        self._copy_share("policy.lua.d", ("00-functions.lua", "10-default-policy.lua",
                                          "90-enable-all.lua"))

    def _copy_share(self, sub, names):
        for n in names:
            src = os.path.join(self.WIREPLUMBER_SHARE, sub, n)
            if not os.path.exists(src):
                raise RigError("WirePlumber's %s is missing" % src)
            with open(src) as f, open(os.path.join(self.env["WIREPLUMBER_CONFIG_DIR"], sub, n),
                                      "w") as g:
                g.write(f.read())

    def start(self, attempts=3):
        for attempt in range(attempts):
            try:
                return self._bring_up()
            except _Unannounced:
                if attempt == attempts - 1:
                    raise
                self.kill()
                for d in ("run", "state"):  # sockets, locks, WirePlumber's state
                    shutil.rmtree(os.path.join(self.root, d), ignore_errors=True)
                    os.makedirs(os.path.join(self.root, d), mode=0o700)

    def _bring_up(self):
        daemon = self._spawn("pipewire", ["pipewire"])
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")
        _wait("pipewire", lambda: os.path.exists(socket), [daemon], self.logs())
        # Before WirePlumber: without the metadata, pactl can do no harm.
        self.start_pulse()
        _wait("the sinks and the microphone", self._devices_up, list(self.procs.values()),
              self.logs())
        watch = _MetadataWatch(self.env)
        try:
            self._spawn("wireplumber", ["wireplumber"])
            procs = list(self.procs.values()) + [watch.proc]
            # Its choice, by the priorities above.
            _wait("the default devices", lambda: watch.names() == self._defaults(),
                  procs, self.logs())
            _wait("the pulse server's defaults", self._pulse_defaults, procs, self.logs())
            token = "%d-%d" % (os.getpid(), time.monotonic_ns())
            subprocess.run(["pw-metadata", "-n", "default", "0", "vorn.rig.check", token],
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=10)
            try:
                _wait("a metadata change announced", lambda: watch.value("vorn.rig.check") == token,
                      procs, self.logs(), timeout=5)
            except RigError as e:
                raise _Unannounced(str(e))
        finally:
            watch.close()

    def _defaults(self):
        """The default devices WirePlumber is to choose: without a
        microphone, the default sink's monitor is its source."""
        return {"default.audio.sink": "speakers",
                "default.audio.source": "mic" if self.mic else "speakers"}

    def _devices_up(self):
        names = set()
        for kind in ("sinks", "sources"):
            for line in self._query("list", "short", kind).splitlines():
                if len(line.split("\t")) > 1:
                    names.add(line.split("\t")[1])
        return names >= set(SINKS) | ({"mic"} if self.mic else set())

    def _pulse_defaults(self):
        info = self._query("info")
        return "Default Sink: speakers\n" in info and (
            not self.mic or "Default Source: mic\n" in info)

    def add_mic(self):
        """Brings up the microphone of a rig made without it; returns once the
        pulse server offers it as the default source."""
        self.pactl(*self.LATE_MIC)
        self.pactl("set-default-source", "mic")  # WirePlumber keeps the monitor otherwise
        self.mic = True
        _wait("the late microphone as the default source", self._pulse_defaults,
              list(self.procs.values()), self.logs())

    def _query(self, *args):
        """pactl's output, or "" when it fails (the rig is still coming up)."""
        r = subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, text=True,
                           timeout=10)
        return r.stdout if r.returncode == 0 else ""

    def start_pulse(self):
        p = self._spawn_pulse()
        _wait("pipewire-pulse", self.answers, [p, self.procs.get("pipewire")], self.logs())

    def _spawn_pulse(self):
        # pipewire-pulse makes its socket directory with a stat, then a mkdir
        # that fails when a client (our pactl polling) made it in between.
        os.makedirs(os.path.dirname(self.pulse_socket()), mode=0o700, exist_ok=True)
        return self._spawn("pipewire-pulse", ["pipewire-pulse"])

    def pulse_socket(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "native")

    def stop_pulse(self):
        self._stop("pipewire-pulse")

    def pulse_pid(self):
        """The process that speaks the PulseAudio protocol; None when down."""
        p = self.procs.get("pipewire-pulse")
        return p.pid if p is not None and p.poll() is None else None
