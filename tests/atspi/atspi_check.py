#!/usr/bin/python3
"""Checks the running window from outside, through the accessibility bus, as a screen reader
sees it: lists its objects, then presses the skin's buttons through their actions.

Run by run-atspi-check, which starts Xvfb, a session bus and the program. Exit status 0 when
every check holds."""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP_NAME = sys.argv[1] if len(sys.argv) > 1 else "hidiap"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def find_app(timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == APP_NAME:
                return app
        time.sleep(0.25)
    return None


def walk(obj, depth=0, out=None):
    if out is None:
        out = []
    out.append((depth, obj))
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def states(obj):
    s = obj.get_state_set()
    names = []
    for st in (Atspi.StateType.FOCUSABLE, Atspi.StateType.FOCUSED, Atspi.StateType.PRESSED,
               Atspi.StateType.CHECKABLE, Atspi.StateType.CHECKED, Atspi.StateType.SHOWING,
               Atspi.StateType.VISIBLE):
        if s.contains(st):
            names.append(st.value_nick)
    return names


ORIGIN = (0, 0)  # the main window's place on the screen, once known


def describe(obj):
    r = obj.get_extents(Atspi.CoordType.SCREEN)
    return "%s '%s' (%d,%d %dx%d) [%s]" % (obj.get_role_name(), obj.get_name(), r.x - ORIGIN[0],
                                           r.y - ORIGIN[1], r.width, r.height,
                                           ",".join(states(obj)))


def by_name(tree, name, role=None):
    for _, o in tree:
        if o.get_name() == name and (role is None or o.get_role() == role):
            return o
    return None


def press(obj):
    action = obj.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i).lower() == "press":
            return action.do_action(i)
    return False


def wait_for(condition, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


app = find_app()
if app is None:
    print("FAIL the program did not appear on the accessibility bus")
    sys.exit(1)
tree = walk(app)
# The main window: the top-level object that holds the skin's buttons.
frame = next((o for d, o in tree if d == 1 and any(
    o.get_child_at_index(i) is not None and o.get_child_at_index(i).get_name() == "首页"
    for i in range(o.get_child_count()))), None)

check(frame is not None and frame.get_role() == Atspi.Role.FRAME,
      "the window is on the bus as a frame (%s)" % (frame.get_role_name() if frame else None))
origin = frame.get_extents(Atspi.CoordType.SCREEN) if frame else None
check(frame is not None and frame.get_name() == "Orvan电池管家",
      "the window is named (%s)" % (frame.get_name() if frame else None))
if origin is not None:
    ORIGIN = (origin.x, origin.y)
print("objects of %s:" % APP_NAME)
for depth, o in tree:
    if o.get_role() in (Atspi.Role.FILLER, Atspi.Role.PANEL) and not o.get_name():
        continue  # unnamed containers
    print("  " * depth + describe(o))

# The skin's buttons: push buttons with their names and places (window pixels).
expected = {"首页": (7, 44, 72, 76), "升级": (84, 44, 72, 76), "窗口菜单": (758, 2, 30, 19),
            "最小化": (788, 2, 30, 19), "关闭": (818, 2, 39, 19)}
buttons = {}
for name, rect in expected.items():
    b = by_name(tree, name, Atspi.Role.PUSH_BUTTON)
    check(b is not None, "push button '%s' present" % name)
    if b is None:
        continue
    buttons[name] = b
    r = b.get_extents(Atspi.CoordType.SCREEN)
    r.x -= origin.x
    r.y -= origin.y
    check((r.x, r.y, r.width, r.height) == rect,
          "'%s' at %s (reported %d,%d %dx%d)" % (name, rect, r.x, r.y, r.width, r.height))
    check(b.get_state_set().contains(Atspi.StateType.FOCUSABLE), "'%s' focusable" % name)
    names = [b.get_action_iface().get_action_name(i).lower()
             for i in range(b.get_action_iface().get_n_actions())]
    check("press" in names, "'%s' has a press action (%s)" % (name, names))

lamp = by_name(tree, "未连接") or by_name(tree, "已连接")
check(lamp is not None, "link lamp named by its state")

if "首页" in buttons and "升级" in buttons:
    home, update = buttons["首页"], buttons["升级"]
    check(home.get_state_set().contains(Atspi.StateType.CHECKED), "'首页' checked at start")
    # The focus arrives when the window manager activates the window.
    check(wait_for(lambda: home.get_state_set().contains(Atspi.StateType.FOCUSED)),
          "'首页' has the focus at start")
    check(not update.get_state_set().contains(Atspi.StateType.CHECKED),
          "'升级' not checked at start")
    press(update)
    check(wait_for(lambda: update.get_state_set().contains(Atspi.StateType.CHECKED)),
          "pressing '升级' makes it the checked module")
    check(not home.get_state_set().contains(Atspi.StateType.CHECKED), "'首页' no longer checked")
    tree = walk(app)
    connect = by_name(tree, "检查版本(&C)") or by_name(tree, "检查版本(C)") or by_name(tree, "检查版本")
    check(connect is not None and connect.get_state_set().contains(Atspi.StateType.SHOWING),
          "the Update page's version button shows")
    press(home)
    check(wait_for(lambda: home.get_state_set().contains(Atspi.StateType.CHECKED)),
          "pressing '首页' goes back")



def window_state(pid):
    """The ICCCM state a window manager gave the program's window ("Normal", "Iconic")."""
    try:
        ids = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True,
                             text=True, timeout=5).stdout.split()
        for wid in ids:
            out = subprocess.run(["xprop", "-id", wid, "WM_STATE"], capture_output=True,
                                 text=True, timeout=5).stdout
            if "window state:" in out:
                return out.split("window state:")[1].split()[0]
    except (OSError, subprocess.SubprocessError):
        pass
    return None


if "最小化" in buttons:
    pid = app.get_process_id()
    managed = window_state(pid) is not None
    check(press(buttons["最小化"]), "'最小化' pressed through the bus")
    if managed:
        check(wait_for(lambda: window_state(pid) == "Iconic"),
              "pressing '最小化' minimises the window (WM_STATE %s)" % window_state(pid))
    else:
        print("skip minimise: no window manager runs, so no window can be minimised")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
