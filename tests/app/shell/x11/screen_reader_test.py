#!/usr/bin/python3
"""The application as a screen reader meets it, through the accessibility bus (AT-SPI).

Starts its own X server, session bus and accessibility bus, runs `nuvra` in a home of its own on a small
tree, and walks the application's tree with pyatspi while it drives the keyboard with xdotool:
  - the welcome's buttons take the focus with Tab, its key caps and "Granted" are named;
  - the settings' switches carry their rows' names, the recorder its row's; Escape closes the window;
  - the panel is named; after typing, the list's rows are named like the results and described;
  - Down moves the focus to the second row (a focus event names it);
  - a toast appears as a notification that carries its text;
  - the Menu key opens the selected row's menu, starting on its first item.

    screen_reader_test.py PATH/TO/nuvra

Exits 77 (skipped) only when the accessibility bus cannot be started here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Processes:
    """What the test starts, stopped by process id in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def wait_until(condition, seconds=10.0, pump=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if pump:
            pump(0.05)
        value = condition()
        if value:
            return value
        if not pump:
            time.sleep(0.05)
    return condition()


def start_x(processes, folder):
    read, write = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                    pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        print("FAIL Xvfb did not start", flush=True)
        sys.exit(1)
    return ":" + number.decode()


def start_buses(processes, environment):
    """A session bus and, on it, the accessibility bus launcher; the address of the session bus, or None."""
    daemon = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    address = daemon.stdout.readline().decode().strip()
    if not address:
        return None, "the session bus did not start"
    environment["DBUS_SESSION_BUS_ADDRESS"] = address
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.path.exists(launcher):
        return None, "at-spi-bus-launcher is not installed (at-spi2-core)"
    processes.start([launcher, "--launch-immediately"], env=environment, stderr=subprocess.DEVNULL)

    def answers():
        reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"], env=environment, capture_output=True, text=True)
        return reply.returncode == 0 and "string" in reply.stdout

    if not wait_until(answers, 10):
        return None, "the accessibility bus did not answer"
    # What a screen reader does when it starts: it tells the toolkits that assistive technology listens.
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:" + name,
                        "variant:boolean:true"], env=environment, capture_output=True)
    return address, None


def main():
    program = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            print("FAIL %s is missing (scripts/install-deps.sh installs it)" % tool, flush=True)
            return 1
    folder = tempfile.mkdtemp(prefix="nuvra-screen-reader-")
    processes = Processes()
    try:
        return run(program, folder, processes)
    finally:
        processes.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


def run(program, folder, processes):
    for sub in ("home", "config", "data", "cache", "runtime", "tree/notes", "tree/music"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    os.chmod(os.path.join(folder, "runtime"), 0o700)
    for i in range(12):
        open(os.path.join(folder, "tree/notes", "plan-%02d.md" % i), "w").write("x")
    open(os.path.join(folder, "tree/music", "planet.ogg"), "w").write("x")

    environment = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM",
                 "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        environment.pop(name, None)
    environment.update({
        "HOME": os.path.join(folder, "home"), "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_DATA_HOME": os.path.join(folder, "data"), "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"), "NUVRA_REDUCED_MOTION": "1",
        "LANG": "C.UTF-8", "LANGUAGE": "en", "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "0",
    })
    environment["DISPLAY"] = start_x(processes, folder)
    address, why = start_buses(processes, environment)
    if not address:
        print("SKIP the accessibility bus cannot run here: " + why, flush=True)
        return SKIP
    # The test is the screen reader: it talks to the same buses.
    os.environ.update({k: environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME",
                                                   "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND")})
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    import pyatspi
    from gi.repository import GLib

    context = GLib.MainContext.default()

    def pump(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.01)

    events = []

    def heard(event):
        try:
            events.append((event.type, event.source.name, event.source.getRoleName(), event.detail1))
        except Exception:
            pass

    for kind in ("object:state-changed:focused", "object:state-changed:selected", "object:state-changed:showing",
                 "focus:", "object:property-change:accessible-name"):
        pyatspi.Registry.registerEventListener(heard, kind)

    log = open(os.path.join(folder, "nuvra.log"), "w")
    processes.start([program, "--root", os.path.join(folder, "tree"), "--db", os.path.join(folder, "index.nuvra")],
                    env=environment, stdout=subprocess.DEVNULL, stderr=log)

    def key(*names):
        subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), env=environment)
        pump(0.3)

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == "nuvra":
                return child
        return None

    def descendants(root, predicate, limit=4000):
        found, stack = [], [root]
        while stack and limit > 0:
            node = stack.pop()
            limit -= 1
            try:
                if predicate(node):
                    found.append(node)
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except Exception:
                continue
        return [n for n in found if n is not None]

    def window(name):
        app = application()
        if not app:
            return None
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.name == name and child.getState().contains(pyatspi.STATE_SHOWING):
                return child
        return None

    def role(node):
        return node.getRoleName()

    def focused_name():
        app = application()
        hits = descendants(app, lambda n: n.getState().contains(pyatspi.STATE_FOCUSED)) if app else []
        return [n.name for n in hits]

    app = wait_until(application, 20, pump)
    if not check(app is not None, "the application is on the accessibility bus"):
        desktop = pyatspi.Registry.getDesktop(0)
        print("applications:", [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)])
        print(open(os.path.join(folder, "nuvra.log")).read())
        return 1

    # The welcome window.
    welcome = wait_until(lambda: window("Nuvra"), 10, pump)
    if check(welcome is not None, "the welcome window is in the tree"):
        caps = descendants(welcome, lambda n: n.name == "Super+Shift+F")
        check(len(caps) == 1 and caps[0].childCount == 3, "the key caps read as the shortcut's text: %s"
              % [(c.name, role(c), c.childCount) for c in caps])
        texts = [n.name for n in descendants(welcome, lambda n: role(n) in ("static", "label"))]
        check("Super" in texts and "Shift" in texts and "F" in texts, "each key cap is named: %s" % texts)
        check("Granted" in texts, "'Granted' is named")
        buttons = {n.name: n for n in descendants(welcome, lambda n: role(n) == "push button")}
        check({"Change Shortcut…", "Get Started"} <= set(buttons), "the welcome's buttons: %s" % sorted(buttons))
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Nuvra$", "windowfocus", "--sync"], env=environment,
                       capture_output=True)
        pump(0.5)
        key("Tab")
        check(wait_until(lambda: "Change Shortcut…" in focused_name(), 3, pump),
              "Tab moves the focus to Change Shortcut… (%s)" % focused_name())
        heard_focus = [e for e in events if e[0].startswith("object:state-changed:focused") and e[3] == 1]
        check(any(e[1] == "Change Shortcut…" for e in heard_focus), "and a focus event names it")
        key("Tab")
        check(wait_until(lambda: "Get Started" in focused_name(), 3, pump),
              "Tab goes on to Get Started (%s)" % focused_name())
        key("shift+Tab")
        # Space presses the focused button: Change Shortcut… opens the settings.
        key("space")

    settings = wait_until(lambda: window("Nuvra Settings"), 10, pump)
    if check(settings is not None, "Space on Change Shortcut… opens the settings"):
        switches = [n.name for n in descendants(settings, lambda n: role(n) in ("check box", "toggle button"))]
        expected = ["Launch at Login", "Pinyin Search", "Dependency Folders", "Inside Apps and Packages", "Library",
                    "System Folders"]
        check(all(name in switches for name in expected), "each switch has its row's name: %s" % switches)
        recorder = [n for n in descendants(settings, lambda n: n.name == "Global Shortcut" and role(n) == "push button")]
        check(len(recorder) == 1 and recorder[0].description == "Super+Shift+F",
              "the recorder is labelled by its row and describes the shortcut")
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Nuvra Settings$", "windowfocus", "--sync"],
                       env=environment, capture_output=True)
        pump(0.3)
        key("Escape")
        check(wait_until(lambda: window("Nuvra Settings") is None, 3, pump), "Escape closes the settings")

    # Back in the welcome, the focus is where it was (Change Shortcut…): Return would press that one, so
    # Tab to Get Started, whose Return opens the panel.
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Nuvra$", "windowfocus", "--sync"], env=environment,
                   capture_output=True)
    pump(0.3)
    key("Tab")
    key("Return")
    panel = wait_until(lambda: window("Nuvra Search"), 10, pump)
    if not check(panel is not None, "the panel window is named"):
        app = application()
        print("windows:", [(app.getChildAtIndex(i).name, app.getChildAtIndex(i).getState().getStates())
                           for i in range(app.childCount)])
        return finish(folder)
    field = descendants(panel, lambda n: role(n) == "text")
    check(any(n.name == "Search files, folders and apps" for n in field), "the search field is named")
    subprocess.run(["xdotool", "type", "--delay", "80", "plan-"], env=environment)

    def result_list():
        lists = descendants(panel, lambda n: role(n) == "list" and n.name == "Results")
        return lists[0] if lists else None

    def rows():
        found = result_list()
        return [found.getChildAtIndex(i) for i in range(found.childCount)] if found else []

    # Twelve results, of which the rows on screen are the list's children.
    shown = wait_until(lambda: result_list() is not None and result_list().description == "12 items" and rows(),
                       10, pump)
    names = [r.name for r in shown or []]
    check(5 <= len(names) < 12 and all(n.startswith("plan-") and n.endswith(".md") for n in names),
          "after typing, the list's rows are named like the results: %s" % names)
    check(shown and all(role(r) == "list item" for r in shown), "each row is a list item")
    check(shown and shown[0].description.startswith("In ") and "notes" in shown[0].description,
          "a row is described by its folder, date and size: %r" % (shown[0].description if shown else None))
    status = descendants(panel, lambda n: role(n) == "status bar")
    check(status and status[0].name.startswith("12 items"), "the footer is a status bar named by its line: %s"
          % [s.name for s in status])

    second = names[1] if len(names) > 1 else None
    events.clear()
    key("Down")
    wait_until(lambda: any(e[1] == second for e in events), 3, pump)
    check(any(e[1] == second and e[2] == "list item" and e[3] == 1 and
              e[0] in ("object:state-changed:focused", "object:state-changed:selected") for e in events),
          "after Down a focus event names the second row (%s): %s" % (second, events[:6]))

    # Every other move of the selection moves the focus too, to the row that got it.
    every = {"plan-%02d.md" % i for i in range(12)}
    for move in ("Page_Down", "ctrl+Up", "ctrl+Down", "Up"):
        events.clear()
        key(move)
        wait_until(lambda: any(e[0] == "object:state-changed:focused" and e[3] == 1 for e in events), 3, pump)
        focused = [e[1] for e in events if e[0] == "object:state-changed:focused" and e[3] == 1 and e[2] == "list item"]
        check(len(focused) == 1 and focused[0] in every, "%s moves the focus to a row: %s" % (move, focused))
    key("ctrl+Up")
    key("Down")

    events.clear()
    key("ctrl+c")
    wait_until(lambda: any(e[0].startswith("object:state-changed:showing") and e[2] == "notification" for e in events),
               3, pump)
    toasts = [e for e in events if e[0].startswith("object:state-changed:showing") and e[3] == 1]
    check(any(e[2] == "notification" and e[1].startswith("Copied: ") and e[1].endswith(second or "?") for e in toasts),
          "the toast appears as a notification carrying its text: %s" % toasts)

    events.clear()
    key(os.environ.get("MENUKEY", "Menu"))
    check(wait_until(lambda: any(e[1] == "Open" and e[2] == "menu item" for e in events), 3, pump),
          "the Menu key opens the row's menu on its first item: %s" % events[:6])
    key("Escape")
    return finish(folder)


def finish(folder):
    if failures:
        print("\n%d failed; the application's log:\n%s" % (len(failures), open(os.path.join(folder, "nuvra.log")).read()))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
