#!/usr/bin/python3
"""A screen reader's view of Ensemblo, through the AT-SPI library that Orca uses (pyatspi).

Each command drives the running program as a blind player's screen reader would and checks what it
sees; it prints what it found and exits 0 when everything held, 1 when something did not. The test
that runs it starts the session bus, the accessibility bus, the X server and the program.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import pyatspi  # noqa: E402

APP = "Ensemblo"
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_SPIN_BUTTON,
}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


def finish():
    print("%d passed, %d failed" % (checks_passed(), len(failures)), flush=True)
    sys.exit(1 if failures else 0)


_checks = [0]


def checks_passed():
    return _checks[0]


def wait_for(what, timeout, step=0.05):
    """The first true result of what() within timeout seconds, or None."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = what()
        except GLib.GError:
            result = None  # an object that went away while it was read
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    return None


def windows(app, name=None, roles=None):
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is None:
            continue
        if (name is None or w.name == name) and (roles is None or w.getRole() in roles):
            out.append(w)
    return out


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(node, accessible_id=None, name=None, role=None):
    for d in descendants(node):
        if accessible_id is not None and d.accessibleId != accessible_id:
            continue
        if name is not None and d.name != name:
            continue
        if role is not None and d.getRole() != role:
            continue
        return d
    return None


def main_window(app):
    frames = windows(app, APP, {pyatspi.ROLE_FRAME})
    return frames[0] if frames else None


def has_state(node, state):
    return node.getState().contains(state)


def text_of(node):
    t = node.queryText()
    return t.getText(0, -1)


def press(node, action="click"):
    a = node.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if not check(action in names, "%s has no %s action (has %s)" % (node.name, action, names)):
        return False
    return a.doAction(names.index(action))


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def run_events(types, until, timeout):
    """Listens for the events until until(event) says so or the time-out; the matching event."""
    found = []

    def on_event(event):
        if not found and until(event):
            found.append(event)
            pyatspi.Registry.stop()

    for t in types:
        pyatspi.Registry.registerEventListener(on_event, t)
    GLib.timeout_add(int(timeout * 1000), lambda: pyatspi.Registry.stop())
    # a call the program answers: it has heard of the new listeners once it has answered
    app = application()
    if app is not None and main_window(app) is not None:
        main_window(app).getState()
    print("listening", flush=True)
    pyatspi.Registry.start()
    for t in types:
        pyatspi.Registry.deregisterEventListener(on_event, t)
    return found[0] if found else None


def passed(message):
    _checks[0] += 1
    print("ok: " + message, flush=True)


def expect(condition, message):
    if check(condition, message):
        passed(message)
    return condition


# ---- commands

def cmd_enable():
    """Turns the desktop's accessibility on, as the desktop's settings or a starting screen reader do."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    passed("accessibility on")


def cmd_wait_app():
    app = wait_for(lambda: application() is not None and main_window(application()) is not None, 30)
    expect(app is not None, "the program is listed on the accessibility bus with its main window")


def cmd_absent():
    app = application()
    expect(app is None, "the program is not on the accessibility bus%s"
           % ("" if app is None else " (process %d is)" % app.get_process_id()))


def cmd_tree(strip_names):
    app = application()
    if not expect(app is not None and app.getRole() == pyatspi.ROLE_APPLICATION,
                  "the application is listed by name"):
        return
    expect(app.toolkitName == "JUCE", "the toolkit is named")
    frame = main_window(app)
    if not expect(frame is not None, "the main window is a frame named Ensemblo"):
        return
    expect(has_state(frame, pyatspi.STATE_SHOWING) and has_state(frame, pyatspi.STATE_VISIBLE),
           "the main window is showing")
    controls, unnamed, roles = 0, [], {}
    for d in descendants(frame):
        roles[d.getRoleName()] = roles.get(d.getRoleName(), 0) + 1
        if d.getRole() in INTERACTIVE and has_state(d, pyatspi.STATE_SHOWING):
            controls += 1
            if not d.name.strip():
                unnamed.append("%s id=%s" % (d.getRoleName(), d.accessibleId))
    print("roles: " + ", ".join("%s %d" % kv for kv in sorted(roles.items())), flush=True)
    expect(controls >= 40, "the main window shows its controls (%d interactive)" % controls)
    expect(not unnamed, "every interactive control has a name (unnamed: %s)" % unnamed)
    for role in ("push button", "toggle button", "slider", "entry", "menu item", "label"):
        expect(roles.get(role, 0) > 0, "there are controls of the role " + role)
    faders = [d for d in descendants(frame) if d.accessibleId == "fader"]
    names = sorted(f.name for f in faders)
    print("faders: %s" % names, flush=True)
    for strip in strip_names:
        expect("Fader - " + strip in names, "the fader of %s says whose it is" % strip)
    for f in faders:
        v = f.queryValue()
        expect(f.getRole() == pyatspi.ROLE_SLIDER and v.minimumValue == -96.0 and v.maximumValue == 6.0,
               "%s is a slider from -96 to +6 dB" % f.name)
    mute = find(frame, name="Mute - " + strip_names[0])
    expect(mute is not None and mute.getRole() == pyatspi.ROLE_TOGGLE_BUTTON
           and has_state(mute, pyatspi.STATE_CHECKABLE) and has_state(mute, pyatspi.STATE_FOCUSABLE)
           and has_state(mute, pyatspi.STATE_ENABLED), "the mute button is a focusable, enabled toggle")
    status = find(frame, accessible_id="status")
    expect(status is not None and text_of(status) != "", "the status line's text is readable")


def open_dialog(frame_control_id, title):
    app = application()
    frame = main_window(app)
    button = find(frame, accessible_id=frame_control_id)
    if not check(button is not None, "no control " + frame_control_id):
        return None
    press(button)
    dialog = wait_for(lambda: (windows(application(), title) or [None])[0], 15)
    expect(dialog is not None and dialog.getRole() == pyatspi.ROLE_DIALOG,
           "pressing %s opens the dialog %s" % (button.name, title))
    return dialog


def dialog_closes(title):
    gone = wait_for(lambda: not windows(application(), title), 15)
    expect(gone, "the dialog %s closes" % title)


def cmd_join_dialog():
    dialog = open_dialog("join", "Join")
    if dialog is None:
        return
    fields = [d for d in descendants(dialog) if d.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)]
    print("fields: %s" % [(f.name, f.accessibleId) for f in fields], flush=True)
    expect(len(fields) >= 2 and all(f.name for f in fields), "the join dialog's fields are named")
    field = fields[0]
    set_text(field, "EN-TEST-CODE")
    expect(wait_for(lambda: text_of(field) == "EN-TEST-CODE", 5), "a field's text is set through EditableText")
    cancel = find(dialog, name="Cancel")
    if expect(cancel is not None, "the dialog has a Cancel button"):
        press(cancel)
        dialog_closes("Join")


def cmd_host(port, password_text):
    dialog = open_dialog("host", "Host")
    if dialog is None:
        return
    name = find(dialog, accessible_id="serverName")
    port_field = find(dialog, accessible_id="port")
    if not expect(name is not None and port_field is not None, "the host dialog has its fields"):
        return
    expect(name.name == "Server name" and name.getRole() == pyatspi.ROLE_ENTRY,
           "the server name field is an entry named by its label (%r)" % name.name)
    password = find(dialog, accessible_id="password")
    expect(password is not None and password.getRole() == pyatspi.ROLE_PASSWORD_TEXT,
           "the password field is a password text")
    set_text(name, "Screen Reader Jam")
    set_text(port_field, port)
    set_text(password, password_text)
    expect(wait_for(lambda: text_of(name) == "Screen Reader Jam" and text_of(port_field) == port
                    and text_of(password) == "\u2022" * len(password_text), 5),
           "the fields take the texts set through EditableText (the password's shown as dots)")
    start = find(dialog, accessible_id="startHosting")
    if expect(start is not None and start.name, "the dialog's main button is there, named"):
        press(start)
        dialog_closes("Host")
    # the invite sheet follows; the player reads it and closes it
    sheet = wait_for(lambda: next((w for w in windows(application(), roles={pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT})
                                   if w.name != "Host"), None), 20)
    if expect(sheet is not None, "a sheet appears after hosting starts"):
        texts = [text_of(d) for d in descendants(sheet) if "Text" in pyatspi.utils.listInterfaces(d)]
        print("sheet %r: %s" % (sheet.name, texts), flush=True)
        buttons = [d for d in descendants(sheet) if d.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        done = buttons[-1] if buttons else None
        if expect(done is not None, "the sheet can be closed"):
            title = sheet.name
            press(done)
            dialog_closes(title)


def cmd_fader_and_mute(strip):
    frame = main_window(application())
    fader = find(frame, name="Fader - " + strip)
    level = find(frame, name="Level - " + strip)
    mute = find(frame, name="Mute - " + strip)
    if not expect(fader is not None and level is not None and mute is not None, "the strip's controls are there"):
        return
    v = fader.queryValue()
    expect(abs(v.currentValue - 0.0) < 0.01, "the fader reads 0 dB (%s)" % v.currentValue)
    expect(v.minimumIncrement == 0.5, "the fader moves in 0.5 dB steps")

    v.currentValue = -12.0
    expect(abs(v.currentValue + 12.0) < 0.01, "the fader reads -12 dB after it was set (%s)" % v.currentValue)
    expect(wait_for(lambda: text_of(level) == "-12.0", 5), "the strip's level read-out follows (%s)" % text_of(level))
    # one step up, as the arrow key of a screen reader's slider command does
    v.currentValue = v.currentValue + v.minimumIncrement
    expect(abs(v.currentValue + 11.5) < 0.01, "one step up reads -11.5 dB")
    expect(wait_for(lambda: text_of(level) == "-11.5", 5), "the read-out says -11.5")
    v.currentValue = -12.0

    expect(not has_state(mute, pyatspi.STATE_CHECKED), "the strip is not muted")
    def muted(e):
        return e.source == mute and e.detail1 == 1

    # pressed once the listener is in place
    GLib.idle_add(lambda: press(mute, "toggle") and False)
    event = run_events(["object:state-changed:checked"], muted, 10)
    expect(event is not None, "toggling mute through Action sends a state change (checked)")
    expect(has_state(mute, pyatspi.STATE_CHECKED), "mute is checked")


def cmd_wait_focus():
    def focused(e):
        return e.detail1 == 1 and e.source is not None and e.source.name != ""
    event = run_events(["object:state-changed:focused"], focused, 20)
    if expect(event is not None, "a focus event arrives"):
        print("FOCUS %s %r" % (event.source.getRoleName(), event.source.name), flush=True)
        expect(has_state(event.source, pyatspi.STATE_FOCUSED), "the control says it is focused")


def cmd_wait_text(words):
    def inserted(e):
        return words in str(e.any_data)
    event = run_events(["object:text-changed:insert"], inserted, 20)
    if expect(event is not None, "a text event with %r arrives" % words):
        print("TEXT %s id=%s %r" % (event.source.getRoleName(), event.source.accessibleId, event.any_data),
              flush=True)
        expect(words in text_of(event.source), "the text is in the control's text")


def cmd_window(opener_id, title_start, needs):
    """Opens a window from the main window's control and checks what a listener finds in it."""
    frame = main_window(application())
    opener = find(frame, accessible_id=opener_id)
    if not check(opener is not None, "no control " + opener_id):
        return
    press(opener)
    window = wait_for(lambda: next((w for w in windows(application()) if w.name.startswith(title_start)), None), 15)
    if not expect(window is not None, "pressing %s opens %r" % (opener.name, title_start)):
        return
    expect(has_state(window, pyatspi.STATE_SHOWING), "%s is showing" % window.name)
    roles, unnamed = {}, []
    for d in descendants(window):
        roles[d.getRoleName()] = roles.get(d.getRoleName(), 0) + 1
        if d.getRole() in INTERACTIVE and not d.name.strip():
            unnamed.append("%s id=%s" % (d.getRoleName(), d.accessibleId))
    print("%s: %s" % (window.name, ", ".join("%s %d" % kv for kv in sorted(roles.items()))), flush=True)
    expect(not unnamed, "every control of %s has a name (unnamed: %s)" % (window.name, unnamed))
    for role in needs:
        expect(roles.get(role, 0) > 0, "%s has a %s" % (window.name, role))
    for d in descendants(window):
        if d.getRole() == pyatspi.ROLE_STATIC and "Text" in pyatspi.utils.listInterfaces(d):
            print("%s reads %r: %r" % (window.name, d.name, text_of(d)), flush=True)


def cmd_menu(title, action):
    """Opens a menu from the control of that name with that action, as a listener hears it: the
    menu appears and takes the focus."""
    frame = main_window(application())
    item = find(frame, name=title)
    if not check(item is not None, "no control " + title):
        return

    # a menu stays open only while the program has the desktop's keyboard (the X server gives it to
    # the window a little after the window shows)
    expect(wait_for(lambda: has_state(frame, pyatspi.STATE_ACTIVE), 15), "the main window is active")

    def on_menu(e):
        return e.detail1 == 1 and e.source.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM)

    def open_menu():
        # pressed once the listener is in place
        GLib.idle_add(lambda: press(item, action) and False)
        event = run_events(["object:state-changed:focused"], on_menu, 20)
        menu = wait_for(lambda: next((w for w in windows(application()) if w.getRole() == pyatspi.ROLE_MENU),
                                     None), 5)
        return event, menu

    # The toolkit closes a menu when, for more than 10 ms, none of the program's windows has the
    # keyboard: on a loaded machine that can fall between the main window giving the keyboard up
    # and the menu taking it, and the menu closes at once. The main window keeps the keyboard then,
    # and the listener opens the menu again, as a player would.
    event, menu = open_menu()
    if menu is None and has_state(frame, pyatspi.STATE_ACTIVE):
        print("the menu closed as it opened; opening it again", flush=True)
        event, menu = open_menu()
    if expect(event is not None, "opening the %s menu sends a focus event on the menu" % title):
        print("FOCUS %s %r" % (event.source.getRoleName(), event.source.name), flush=True)
    if not expect(menu is not None, "the %s menu is a window of the program" % title):
        return
    items = [d.name for d in descendants(menu) if d.getRole() == pyatspi.ROLE_MENU_ITEM]
    print("items: %s" % items, flush=True)
    expect(len(items) >= 2 and all(items), "the menu's items are named")
    expect(all("Action" in pyatspi.utils.listInterfaces(d) for d in descendants(menu)
               if d.getRole() == pyatspi.ROLE_MENU_ITEM), "the menu's items can be pressed")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    commands = {
        "enable": lambda: cmd_enable(),
        "wait-app": lambda: cmd_wait_app(),
        "absent": lambda: cmd_absent(),
        "tree": lambda: cmd_tree(args),
        "join-dialog": lambda: cmd_join_dialog(),
        "host": lambda: cmd_host(args[0], args[1]),
        "fader-and-mute": lambda: cmd_fader_and_mute(args[0]),
        "wait-focus": lambda: cmd_wait_focus(),
        "wait-text": lambda: cmd_wait_text(args[0]),
        "window": lambda: cmd_window(args[0], args[1], args[2:]),
        "menu": lambda: cmd_menu(args[0], args[1]),
    }
    commands[command]()
    finish()


if __name__ == "__main__":
    main()
