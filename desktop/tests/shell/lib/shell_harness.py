"""Runs the real noltbox (NOLTBOX_BIN) with the real nolt-engine beside it, for the process-level
tests. Each test file runs inside its own `dbus-run-session`; the harness adds an X server of its
own (Xvfb, -displayfd, -noreset), a private home, runtime and config folder, and a tray host
stand-in that receives the tray's registration, so the menu is read over D-Bus as a desktop
would read it. The page is read and driven through the accessibility tree (AT-SPI).

Nothing here needs the program's help: no test switch, no hook.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import atexit

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def _private_accessibility_bus():
    """The accessibility bus's launcher puts its socket in $XDG_RUNTIME_DIR/at-spi, else in
    ~/.cache/at-spi: without a runtime folder every test session on the machine shares one
    socket path, and a session that ends removes the bus another is still using (its program
    then never shows up in the tree). This session's launcher gets a runtime folder of its own,
    before anything starts it."""
    folder = tempfile.mkdtemp(prefix="noltbox-a11y-")
    atexit.register(shutil.rmtree, folder, True)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": folder},)), None,
                  Gio.DBusCallFlags.NONE, 10000, None)
    address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 30000,
                            None).unpack()[0]
    if folder not in address:
        raise RuntimeError(f"the accessibility bus is not this session's own: {address}")


_private_accessibility_bus()

from gi.repository import Atspi  # noqa: E402

import x11  # noqa: E402

NOLTBOX_BIN = os.environ.get("NOLTBOX_BIN", "")  # the real page
TESTPAGE_BIN = os.environ.get("NOLTBOX_TESTPAGE_BIN", "")  # the test page's buttons
WAIT = 240.0  # seconds: a bound for every wait (a loaded 2-core machine is slow), never a pause


def wait_until(condition, what, timeout=WAIT, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "1280x900x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


class TrayHost:
    """One for the test process (the D-Bus session lives as long). Owns org.kde.StatusNotifierWatcher on the session bus and records the items that register;
    reads an item's menu through com.canonical.dbusmenu and clicks its entries."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self.calls = []  # every call received, for the report of a failed wait
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(WAIT):
            raise RuntimeError("tray host did not start")

    def _run(self):
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, lambda *a: self.ready.set(),
                                       None)
        self.loop.run()

    def _call(self, connection, sender, path, interface, method, params, invocation):
        self.calls.append(f"{time.monotonic():.2f} {sender} {method}{params.unpack()}")
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may register by bus name or by object path.
            if service.startswith("/"):
                self.items.append((sender, service))
            else:
                self.items.append((service, "/StatusNotifierItem"))
        invocation.return_value(None)

    def _get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{b}{p}" for b, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def stop(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit())

    def _proxy(self, name, path, interface):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        return Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.DO_NOT_AUTO_START, None, name, path,
                                      interface, None)

    def menu(self):
        """[(id, label)] of the registered item's menu, in order."""
        try:
            name, path = wait_until(lambda: self.items and self.items[-1], "the tray item")
        except AssertionError as timeout:
            peers = bus_peers()
            raise AssertionError(
                f"{timeout}; the watcher received {self.calls}; on the bus: {peers}; items: "
                f"{ {name: exported_items(name) for name in peers} }") from None
        item = self._proxy(name, path, "org.kde.StatusNotifierItem")
        menu_path = wait_until(lambda: item.get_cached_property("Menu"), "the tray menu").unpack()
        self.menu_proxy = self._proxy(name, menu_path, "com.canonical.dbusmenu")
        self.title = item.get_cached_property("Title").unpack()
        self.item_id = item.get_cached_property("Id").unpack()
        _, layout = self.menu_proxy.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                              Gio.DBusCallFlags.NONE, 10000, None).unpack()
        entries = []
        for child in layout[2]:
            child_id, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") == "standard":
                entries.append((child_id, props.get("label", "")))
        return entries

    def click(self, label):
        entries = dict((text, ident) for ident, text in self.menu())
        self.menu_proxy.call_sync(
            "Event", GLib.Variant("(isvu)", (entries[label], "clicked", GLib.Variant("i", 0), 0)),
            Gio.DBusCallFlags.NONE, 10000, None)


def bus_peers():
    """{unique name: (process id, [its well-known names])} of the session bus's peers."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, args, reply):
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method, args, GLib.VariantType(reply),
                             Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    peers = {}
    for name in call("ListNames", None, "(as)"):
        try:
            owner = name if name.startswith(":") else call(
                "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")
            pid = call("GetConnectionUnixProcessID", GLib.Variant("(s)", (owner,)), "(u)")
        except GLib.Error:
            continue
        entry = peers.setdefault(owner, (pid, []))
        if not name.startswith(":"):
            entry[1].append(name)
    return peers


def exported_items(unique_name):
    """The status notifier items a peer exports (libayatana's object paths), or the error."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        xml = bus.call_sync(unique_name, "/org/ayatana/NotificationItem",
                            "org.freedesktop.DBus.Introspectable", "Introspect", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000,
                            None).unpack()[0]
    except GLib.Error as error:
        return error.message
    return [node.path for node in Gio.DBusNodeInfo.new_for_xml(xml).nodes]


class Page:
    """The page in the program's window, read and driven through the accessibility tree."""

    def __init__(self, app_pid):
        self.app_pid = app_pid

    def _document(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is None:
                continue
            try:
                if app.get_process_id() != self.app_pid:
                    continue
            except GLib.Error:
                continue
            found = self._find(app, lambda node: node.get_role() == Atspi.Role.DOCUMENT_WEB)
            if found:
                return found
        return None

    def _find(self, node, predicate, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if predicate(node):
                return node
            for index in range(node.get_child_count()):
                found = self._find(node.get_child_at_index(index), predicate, depth + 1)
                if found:
                    return found
        except GLib.Error:
            return None
        return None

    def _all_text(self, node, out, depth=0):
        if node is None or depth > 40:
            return
        try:
            if node.get_role() == Atspi.Role.PARAGRAPH:
                out.append(Atspi.Text.get_text(node, 0, -1))
            for index in range(node.get_child_count()):
                self._all_text(node.get_child_at_index(index), out, depth + 1)
        except GLib.Error:
            pass

    def texts(self):
        document = self._document()
        out = []
        if document is not None:
            self._all_text(document, out)
        return out

    def _visible_texts(self, node, out, depth=0):
        if node is None or depth > 40:
            return
        try:
            name = node.get_name()
            if name:
                out.append(name)
            if node.get_text_iface() is not None:
                out.append(Atspi.Text.get_text(node, 0, -1))
            for index in range(node.get_child_count()):
                self._visible_texts(node.get_child_at_index(index), out, depth + 1)
        except GLib.Error:
            pass

    def shows(self, text):
        """Whether any element of the page (text or name) contains `text`."""
        document = self._document()
        out = []
        self._visible_texts(document, out)
        return any(text in found for found in out)

    def has_button(self, name):
        document = self._document()
        return document is not None and self._find(
            document, lambda node: node.get_role() == Atspi.Role.PUSH_BUTTON
            and node.get_name() == name) is not None

    def line(self, prefix):
        for text in self.texts():
            if text.startswith(prefix):
                return text[len(prefix):]
        return None

    def wait_line(self, prefix, condition, what=None):
        return wait_until(lambda: (lambda v: v if v is not None and condition(v) else None)(
            self.line(prefix)), what or f"{prefix!r} to change")

    def press_and_read(self, button):
        """Presses a button and returns the page's report of that call ("ok …" or "error …")."""
        before = self.line("call: ")
        self.press(button)
        answer = self.wait_line("call: ", lambda v: v != before, f"the answer to {button}")
        return answer.split(" ", 1)[1]

    def press(self, name, inside=None):
        """Presses the button called `name`; with `inside` (a role such as Atspi.Role.DIALOG),
        only a button within an element of that role, for a name the page uses twice."""
        document = wait_until(self._document, "the page")

        def scope():
            if inside is None:
                return document
            return self._find(document, lambda node: node.get_role() == inside)

        button = wait_until(lambda: self._find(
            scope(), lambda node: node.get_role() == Atspi.Role.PUSH_BUTTON
            and node.get_name() == name), f"the button {name!r}")
        button.do_action(0)

    def set_check_box(self, title, on):
        """Ticks or clears the check box whose name begins with `title` (a label's first line;
        the rest of the label follows in the name) and waits until it reports that state."""
        document = wait_until(self._document, "the page")
        box = wait_until(lambda: self._find(
            document, lambda node: node.get_role() == Atspi.Role.CHECK_BOX
            and node.get_name().startswith(title)), f"the check box {title!r}")

        def checked():
            return box.get_state_set().contains(Atspi.StateType.CHECKED)

        if checked() != on:
            box.do_action(0)
        wait_until(lambda: checked() == on, f"the check box {title!r} to be {on}")

    def wait_shows(self, text, what=None):
        """Waits until the page shows `text`; a timeout says what the page showed instead, or
        that the window's web content never reached the accessibility tree."""
        try:
            wait_until(lambda: self.shows(text), what or repr(text))
        except AssertionError as timeout:
            document = self._document()
            if document is None:
                raise AssertionError(f"{timeout}: no page in the accessibility tree") from None
            out = []
            self._visible_texts(document, out)
            raise AssertionError(f"{timeout}; the page shows {out}") from None

    def wait_gone(self, text, what=None):
        """Waits until the page, found and read, holds `text` nowhere (a page not found yet
        is not a page without it)."""
        def gone():
            document = self._document()
            if document is None:
                return False
            out = []
            self._visible_texts(document, out)
            return not any(text in found for found in out)

        wait_until(gone, what or f"{text!r} to go")


class Noltbox:
    """One start of the program with a private home; `stop` ends it if a test did not."""

    def __init__(self, display, home, args=(), program=None, language="C.UTF-8"):
        self.program = program or NOLTBOX_BIN
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "HOME": home,
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "LANG": language,
            "LANGUAGE": "",
            "LC_ALL": "",
            "APPDATA": os.path.join(home, "appdata"),  # the engine's state, never the real home
            # Software rendering under Xvfb.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        env.pop("LC_MESSAGES", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env = env
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([self.program, *args], env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def engines(self):
        """Process ids of live nolt-engine children of this program."""
        return engine_children(self.process.pid)

    def wait_exit(self, timeout=WAIT):
        return self.process.wait(timeout=timeout)

    def error_output(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self.stderr.close()


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def is_alive(pid):
    return process_state(pid) not in (None, "Z", "X")


def live_processes():
    """(pid, parent pid, name) of every process that has not ended."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if fields[0] not in ("Z", "X"):
            found.append((int(entry), int(fields[1]), name))
    return found


def engine_children(parent):
    return [pid for pid, ppid, name in live_processes()
            if ppid == parent and name == "nolt-engine"]


def web_processes(root):
    """Process ids of live WebKit web processes anywhere under `root` (a sandbox may sit
    between the program and its web process)."""
    processes = live_processes()
    parents = {pid: ppid for pid, ppid, _ in processes}

    def under_root(pid):
        while pid in parents and pid != root:
            pid = parents[pid]
        return pid == root

    # The kernel cuts a process name to 15 characters: "WebKitWebProces".
    return [pid for pid, _, name in processes
            if name.startswith("WebKitWebProces") and pid != root and under_root(pid)]


_tray_host = None


def tray_host():
    global _tray_host
    if _tray_host is None:
        _tray_host = TrayHost()
    _tray_host.items.clear()
    return _tray_host


class ShellSession:
    """X server, tray host and private home of one test."""

    def __init__(self):
        self.xvfb = Xvfb()
        self.tray = tray_host()
        self.home = tempfile.mkdtemp(prefix="noltbox-test-")
        self.started = []

    def start(self, *args, **kwargs):
        program = Noltbox(self.xvfb.display, self.home, args, **kwargs)
        self.started.append(program)
        return program

    def window(self):
        return x11.Display(self.xvfb.display)

    def close(self):
        for program in self.started:
            program.stop()
        self.xvfb.stop()
        shutil.rmtree(self.home, ignore_errors=True)
