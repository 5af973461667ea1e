"""A desktop without a StatusNotifier tray host. With no tray at all the program keeps running and
stays reachable: the window shows even after a hidden start, the page reaches the engine,
closing hides the window and a second start brings it back. With only an XEmbed system tray the
icon docks there, a hidden start stays hidden, and the icon's menu opens the window."""
import ctypes
import ctypes.util
import tempfile
import unittest

from gi.repository import Gio, GLib

import shell_harness as harness
import x11

WATCHER = "org.kde.StatusNotifierWatcher"


class NoTraySession(harness.ShellSession):
    """An X server and a private home, and no tray host on the session bus."""

    def __init__(self):
        self.xvfb = harness.Xvfb()
        self.tray = None
        self.home = tempfile.mkdtemp(prefix="noltbox-test-")
        self.started = []


def bus_has_owner(name):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                          Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


_x = ctypes.CDLL(ctypes.util.find_library("X11"))
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XCreateSimpleWindow.restype = ctypes.c_ulong
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                   ctypes.c_ulong]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_x.XGetSelectionOwner.restype = ctypes.c_ulong
_x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                          ctypes.c_void_p]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XReparentWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int]
_x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# A docked icon may be gone before the tray takes it (GTK makes its icon window anew when the
# icon is named); like a real tray, ignore the errors that this gives.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
ICON_EVENTS = {17: "destroyed", 18: "unmapped", 19: "mapped", 21: "reparented"}
SYSTEM_TRAY_REQUEST_DOCK = 0
XK_DOWN, XK_RETURN = 0xFF54, 0xFF0D


class XEmbedTray:
    """A minimal XEmbed system tray: owns _NET_SYSTEM_TRAY_S0, takes dock requests, and puts a
    docked icon into its own window at the top left of the screen, as a panel would."""

    def __init__(self, display_name):
        self.handle = _x.XOpenDisplay(display_name.encode())
        if not self.handle:
            raise RuntimeError(f"cannot open display {display_name}")
        _x.XSetErrorHandler(_ignore_errors)
        root = _x.XDefaultRootWindow(self.handle)
        self.window = _x.XCreateSimpleWindow(self.handle, root, 0, 0, 64, 64, 0, 0, 0)
        self.selection = _x.XInternAtom(self.handle, b"_NET_SYSTEM_TRAY_S0", 0)
        self.opcode = _x.XInternAtom(self.handle, b"_NET_SYSTEM_TRAY_OPCODE", 0)
        _x.XSetSelectionOwner(self.handle, self.selection, self.window, 0)
        if _x.XGetSelectionOwner(self.handle, self.selection) != self.window:
            raise RuntimeError("cannot own the system tray selection")
        # Tell clients already running that a tray manager is there.
        event = x11.Event()
        event.client.type = x11.CLIENT_MESSAGE
        event.client.window = root
        event.client.message_type = _x.XInternAtom(self.handle, b"MANAGER", 0)
        event.client.format = 32
        event.client.data[0] = 0
        event.client.data[1] = self.selection
        event.client.data[2] = self.window
        _x.XSendEvent(self.handle, root, 0, STRUCTURE_NOTIFY_MASK, ctypes.byref(event))
        # What happens to the docked icons, for the report of a failed wait.
        _x.XSelectInput(self.handle, self.window, SUBSTRUCTURE_NOTIFY_MASK)
        _x.XMapRaised(self.handle, self.window)
        _x.XSync(self.handle, 0)
        self.docked = []
        self.events = []

    def poll(self):
        """Handles the dock requests that arrived, as a panel does all the time; returns the
        icon that is docked now (a window that is still there and shown), or None."""
        while _x.XPending(self.handle):
            event = x11.Event()
            _x.XNextEvent(self.handle, ctypes.byref(event))
            message = event.client
            if event.type == x11.CLIENT_MESSAGE and message.message_type == self.opcode and \
                    message.data[1] == SYSTEM_TRAY_REQUEST_DOCK:
                icon = message.data[2]
                _x.XReparentWindow(self.handle, icon, self.window, 0, 0)
                _x.XMapWindow(self.handle, icon)
                _x.XSync(self.handle, 0)
                self.docked.append(icon)
                self.events.append(f"dock {icon:#x}")
            elif event.type in ICON_EVENTS:
                # The event's `window` field sits where a client message has its type.
                self.events.append(f"{ICON_EVENTS[event.type]} {message.message_type:#x}")
        # GTK makes its icon window anew when the icon is named, and docks the new one: the
        # first may be gone already, its successor's request still on its way.
        for icon in reversed(self.docked):
            if self.geometry(icon) is not None:
                return icon
        return None

    def geometry(self, icon):
        """(x, y, width, height) of a docked icon inside the tray, or None once it is gone or
        not shown."""
        attributes = x11._Attributes()
        if not x11._x.XGetWindowAttributes(self.handle, icon, ctypes.byref(attributes)) or \
                attributes.map_state != x11.IS_VIEWABLE:
            return None
        return attributes.x, attributes.y, attributes.width, attributes.height

    def click_icon(self, icon):
        """Clicks the middle of a docked icon (the tray's window sits at the screen's top
        left); False when the icon is gone."""
        geometry = self.geometry(icon)
        if geometry is None:
            return False
        x, y, width, height = geometry
        _xtst.XTestFakeMotionEvent(self.handle, -1, x + width // 2, y + height // 2, 0)
        _xtst.XTestFakeButtonEvent(self.handle, 1, 1, 0)
        _xtst.XTestFakeButtonEvent(self.handle, 1, 0, 0)
        _x.XFlush(self.handle)
        return True

    def press_key(self, keysym):
        code = _x.XKeysymToKeycode(self.handle, keysym)
        _xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        _x.XFlush(self.handle)

    def close(self):
        _x.XCloseDisplay(self.handle)


def while_running(program, condition):
    """`condition` for wait_until, failing at once when the program has ended."""
    def check():
        if program.process.poll() is not None:
            raise AssertionError(f"the program ended with {program.process.returncode}:\n"
                                 + program.error_output()[-4000:])
        return condition()
    return check


def viewable_toplevels(display):
    root = x11._x.XDefaultRootWindow(display.handle)
    count = 0
    for window in display._children(root):
        attributes = x11._Attributes()
        if x11._x.XGetWindowAttributes(display.handle, window, ctypes.byref(attributes)) and \
                attributes.map_state == x11.IS_VIEWABLE:
            count += 1
    return count


class NoTrayHost(unittest.TestCase):
    def setUp(self):
        self.assertFalse(bus_has_owner(WATCHER))
        self.session = NoTraySession()
        self.display = self.session.window()

    def tearDown(self):
        self.display.close()
        outputs = [program.error_output() for program in self.session.started
                   if not program.stderr.closed]
        self.session.close()
        for output in outputs:
            self.assertNotIn("AddressSanitizer", output)
            self.assertNotIn("runtime error", output)

    def assert_page_reaches_engine(self, program, page):
        page.wait_line("loaded: ", lambda v: v == "yes", "the page to load")
        harness.wait_until(lambda: program.engines(), "the engine")
        answer = page.press_and_read("Send refresh")
        self.assertRegex(answer, r"^ok \d+$")
        command_id = int(answer.split()[1])
        result = page.wait_line("last result: ", lambda v: f'"id":{command_id},' in v)
        self.assertIn('"ok":true', result)

    def test_without_any_tray_the_window_stays_reachable(self):
        program = self.session.start("--hidden", program=harness.TESTPAGE_BIN)
        page = harness.Page(program.process.pid)
        # No tray could offer "open", so the hidden start shows the window after all.
        harness.wait_until(while_running(program, lambda: self.display.viewable("Kivo")),
                           "the window to show")
        self.assert_page_reaches_engine(program, page)
        self.assertIsNone(program.process.poll())

        # Closing still hides the window; the program and its engine go on, and a second
        # start brings the window back.
        engines = program.engines()
        self.assertTrue(self.display.request_close("Kivo"))
        harness.wait_until(lambda: not self.display.viewable("Kivo"), "the window to hide")
        second = self.session.start(program=harness.TESTPAGE_BIN)
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: self.display.viewable("Kivo"), "the window to show again")
        self.assertIsNone(program.process.poll())
        self.assertEqual(program.engines(), engines)
        self.assertRegex(page.press_and_read("Send refresh"), r"^ok \d+$")

    def test_an_xembed_tray_takes_the_icon_and_its_menu_opens_the_window(self):
        tray = XEmbedTray(self.session.xvfb.display)
        try:
            program = self.session.start("--hidden", program=harness.TESTPAGE_BIN)
            page = harness.Page(program.process.pid)
            harness.wait_until(while_running(program, tray.poll), "the icon to dock")
            harness.wait_until(lambda: program.engines(), "the engine")
            self.assertFalse(self.display.viewable("Kivo"))

            # A click on the icon opens its menu (a new window on the screen), whose first item
            # is "Open Kivo". The tray goes on taking dock requests meanwhile; a click on an icon
            # that GTK has replaced since is lost, and its successor gets the click instead.
            before = viewable_toplevels(self.display)
            clicked = []

            def menu_shown():
                if viewable_toplevels(self.display) > before:
                    return True
                icon = tray.poll()
                if icon is not None and icon not in clicked and tray.click_icon(icon):
                    clicked.append(icon)
                return False

            try:
                harness.wait_until(while_running(program, menu_shown), "the menu")
            except AssertionError as timeout:
                raise AssertionError(f"{timeout}; clicked {[hex(i) for i in clicked]}, tray: "
                                     f"{tray.events}; the program's output:\n"
                                     + program.error_output()[-4000:]) from None
            tray.press_key(XK_DOWN)
            tray.press_key(XK_RETURN)
            harness.wait_until(lambda: self.display.viewable("Kivo"), "the window to show")
            self.assert_page_reaches_engine(program, page)
            self.assertIsNone(program.process.poll())
        finally:
            tray.close()


if __name__ == "__main__":
    unittest.main()
