/*
 * Publishes the program's components to screen readers through ATK and its AT-SPI bridge. The
 * toolkit hooks route the bridge's requests for the root and for event listeners to this code.
 * Impl keeps one node per component and, on a 100 ms timer or a focus change, compares each node's
 * name, value, text, watched states and children with what it last recorded, then emits the
 * matching ATK signals. The bridge's D-Bus traffic runs through GLib's default main context, which
 * pump iterates and which JUCE's Linux event loop wakes through fd callbacks. Watch uses a private
 * session-bus connection to ask whether accessibility is on, or to wait until it is turned on;
 * startForDesktop chooses between the two, and serve creates Impl at most once.
 */
#include "AccessibilityBridge.h"

#include "AccessibleNode.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

namespace kt
{
namespace
{
// ---- is the desktop's accessibility on?

std::string sessionBusAddress()
{
    // An empty variable counts as unset, so it falls through to the runtime-directory socket.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return address;
    // the desktop's usual place for the session bus when the variable is not passed on
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        if (const auto socket = juce::File(juce::String::fromUTF8(runtime)).getChildFile("bus");
            socket.exists())
            return "unix:path=" + socket.getFullPathName().toStdString();
    // An empty result tells startForDesktop that there is no session bus, and it then returns
    // nullptr.
    return {};
}

/** One boolean of org.a11y.Status on the accessibility bus launcher; false when it does not answer. */
bool statusFlag(DBusConnection* bus, const char* name)
{
    // Reads one property through the standard Properties.Get call; the reply carries a variant
    // that must hold a boolean.
    auto* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                              "org.freedesktop.DBus.Properties", "Get");
    if (call == nullptr)
        return false;
    const char* iface = "org.a11y.Status";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    // the launcher may first have to be started by the bus
    auto* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
    // The call is released as soon as it is sent; only the reply is needed after this.
    dbus_message_unref(call);
    bool value = false;
    if (reply != nullptr)
    {
        DBusMessageIter it, variant;
        // Any reply shape other than a variant holding a boolean leaves value false.
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN)
            {
                dbus_bool_t b = FALSE;
                dbus_message_iter_get_basic(&variant, &b);
                value = b != FALSE;
            }
        }
        dbus_message_unref(reply);
    }
    // The error is freed on every path, whether or not it was set.
    dbus_error_free(&error);
    return value;
}

// ---- ATK's toolkit hooks, which the bridge calls to find the tree and to hear of changes

AtkObject* theRoot = nullptr;

// Pairs a signal id with the emission hook on it; both are needed to remove the hook later.
struct EventHook
{
    guint signal;
    gulong hook;
};
// Keyed by the ids handed back to the bridge. They start at 1 because 0 tells ATK that the
// listener was not added.
std::map<guint, EventHook> eventHooks;
guint nextEventHook = 1;

// ATK's get_root hook returns the Impl root that the constructor stored, and nullptr before that
// or after destruction.
AtkObject* getRoot()
{
    return theRoot;
}

const gchar* toolkitName()
{
    return "JUCE";
}

const gchar* toolkitVersion()
{
    // Built by string-literal concatenation at compile time, so the returned pointer stays valid
    // for the life of the program.
    return JUCE_STRINGIFY(JUCE_MAJOR_VERSION) "." JUCE_STRINGIFY(JUCE_MINOR_VERSION) "." JUCE_STRINGIFY(
        JUCE_BUILDNUMBER);
}

/** "Toolkit:AtkType:signal" (an ATK signal on any node) or "window:signal" (AtkWindow's). */
guint addGlobalEventListener(GSignalEmissionHook listener, const gchar* eventType)
{
    // For example, "JUCE:AtkObject:state-change" splits into three parts, giving type AtkObject
    // and signal state-change, while "window:activate" splits into two and maps to AtkWindow. Any
    // other count of parts is refused with 0.
    const auto parts = juce::StringArray::fromTokens(juce::String::fromUTF8(eventType), ":", {});
    juce::String typeName, signalName;
    if (parts.size() == 3)
    {
        typeName = parts[1];
        signalName = parts[2];
    }
    else if (parts.size() == 2 && parts[0] == "window")
    {
        typeName = "AtkWindow";
        signalName = parts[1];
    }
    else
        return 0;
    // g_type_from_name only finds types that are already registered, which is why
    // installToolkitHooks touches their get_type functions first.
    const GType type = g_type_from_name(typeName.toRawUTF8());
    if (type == 0)
        return 0;
    // the signals of a type or interface exist once its class or default vtable does
    if (G_TYPE_IS_INTERFACE(type))
        g_type_default_interface_ref(type);
    else
        g_type_class_ref(type);
    const guint signal = g_signal_lookup(signalName.toRawUTF8(), type);
    if (signal == 0)
        return 0;
    // The event-type string is duplicated as the hook's data and freed with g_free when the hook
    // is removed.
    const gulong hook = g_signal_add_emission_hook(signal, 0, listener, g_strdup(eventType), g_free);
    eventHooks[nextEventHook] = { signal, hook };
    // Returns the id, then advances the counter, so each successful listener gets a new id.
    return nextEventHook++;
}

void removeGlobalEventListener(guint id)
{
    // An unknown id, including 0 from a refused add, is ignored.
    if (const auto it = eventHooks.find(id); it != eventHooks.end())
    {
        g_signal_remove_emission_hook(it->second.signal, it->second.hook);
        eventHooks.erase(it);
    }
}

guint addKeyEventListener(AtkKeySnoopFunc, gpointer)
{
    return 0; // keys are not offered to screen readers before the program sees them
}

void removeKeyEventListener(guint)
{
}

// Must run before the bridge is initialised. It registers the ATK types and swaps AtkUtil's class
// vtable so that the bridge's queries reach the functions above.
void installToolkitHooks()
{
    // the node types' interfaces and the ATK types the bridge names in its listeners
    for (const GType t :
         { atk_object_get_type(), atk_component_get_type(), atk_action_get_type(), atk_value_get_type(),
           atk_text_get_type(), atk_editable_text_get_type(), atk_window_get_type(), atk_selection_get_type(),
           atk_table_get_type(), atk_document_get_type(), atk_hypertext_get_type() })
        juce::ignoreUnused(t);
    // The class reference is never released, so the class and its replaced hooks stay in place.
    auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = getRoot;
    util->get_toolkit_name = toolkitName;
    util->get_toolkit_version = toolkitVersion;
    util->add_global_event_listener = addGlobalEventListener;
    util->remove_global_event_listener = removeGlobalEventListener;
    util->add_key_event_listener = addKeyEventListener;
    util->remove_key_event_listener = removeKeyEventListener;
}

/** The bit of each state a change of which is announced. */
constexpr AtkStateType watchedStates[] = { ATK_STATE_CHECKED,  ATK_STATE_PRESSED,   ATK_STATE_SELECTED,
                                           ATK_STATE_ENABLED,  ATK_STATE_SENSITIVE, ATK_STATE_SHOWING,
                                           ATK_STATE_VISIBLE,  ATK_STATE_EXPANDED,  ATK_STATE_ACTIVE,
                                           ATK_STATE_EDITABLE, ATK_STATE_FOCUSABLE };

// Packs watchedStates into a bit mask. Bit i stands for watchedStates[i], so CHECKED is bit 0 and
// SHOWING is bit 5. A later XOR of two masks shows exactly which states flipped.
uint32_t stateBits(AtkObject* node)
{
    auto* set = access::AccessibleNode::statesOf(node);
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(watchedStates); ++i)
        if (atk_state_set_contains_state(set, watchedStates[i]))
            bits |= 1u << i;
    // statesOf returns a new set owned by the caller, so it is released here.
    g_object_unref(set);
    return bits;
}
} // namespace

// ---- the bridge

struct AccessibilityBridge::Impl : public access::NodeSource,
                                   private juce::Timer,
                                   private juce::FocusChangeListener
{
    /** A node and what it last said, to tell what changed. */
    struct Entry
    {
        // The node holds the one reference Impl owns; forget and the destructor release it.
        AtkObject* node = nullptr;
        // Detects that the component was deleted even though its raw address still keys the map.
        juce::Component::SafePointer<juce::Component> component;
        // False until the first visit, so a node's first snapshot is only recorded, not announced
        // as a change.
        bool seen = false;
        juce::String name, text, value;
        uint32_t states = 0;
        // The handler's children in their order, compared as a whole to find additions and
        // removals.
        std::vector<juce::Component*> children;
    };

    // Order matters here: the hooks and theRoot must be in place before atk_bridge_adaptor_init,
    // because the bridge asks for the root while it starts.
    Impl()
    {
        installToolkitHooks();
        root = access::AccessibleNode::createRoot(*this);
        theRoot = root;
        // atk_bridge_adaptor_init returns 0 on success; cleanup in the destructor happens only
        // then.
        bridgeUp = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
        juce::Desktop::getInstance().addFocusChangeListener(this);
        // The first window list is taken without being announced, as if it had always been there.
        lastWindows = windows();
        // Runs the bridge's first round of traffic at once and sets up the fd watches that wake
        // later rounds.
        pump();
        startTimer(100);
    }

    ~Impl() override
    {
        // The timer and the focus listener are stopped first, so no change check runs while nodes
        // are torn down.
        stopTimer();
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        if (bridgeUp)
            atk_bridge_adaptor_cleanup();
        for (auto fd : watchedFds)
            juce::LinuxEventLoop::unregisterFdCallback(fd);
        watchedFds.clear();
        // Each node is detached before its reference is dropped, so a node that something else
        // still holds no longer reaches this Impl.
        for (auto& [component, entry] : entries)
        {
            access::AccessibleNode::detach(entry.node);
            g_object_unref(entry.node);
        }
        entries.clear();
        access::AccessibleNode::detach(root);
        // theRoot is cleared before the root's last reference goes, so getRoot never returns a
        // freed object.
        theRoot = nullptr;
        g_object_unref(root);
        // what the bridge left for the main context to finish
        for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i)
        {
        }
    }

    // ---- NodeSource

    AtkObject* rootNode() override { return root; }

    // Walks the desktop's components from the last index down and keeps only the visible ones that
    // have an accessibility handler. The order matters: checkWindows compares whole lists, and
    // positions become the children-changed indexes.
    std::vector<juce::Component*> windows() override
    {
        std::vector<juce::Component*> out;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent(i);
                c != nullptr && c->isVisible() && c->getAccessibilityHandler() != nullptr)
                out.push_back(c);
        return out;
    }

    // Returns the cached node for a component or creates one. It returns nullptr for null or for a
    // component without a handler, so callers can pass focusedComponent's result straight in.
    AtkObject* nodeFor(juce::Component* component) override
    {
        if (component == nullptr || component->getAccessibilityHandler() == nullptr)
            return nullptr;
        auto it = entries.find(component);
        if (it != entries.end())
        {
            // the same address may now hold another component, or the handler may have changed
            if (it->second.component.getComponent() == component
                && access::AccessibleNode::fits(it->second.node, *component))
                return it->second.node;
            // A node's interfaces are fixed by its GType at creation, so a node that no longer
            // fits is dropped and rebuilt.
            forget(it);
        }
        Entry e;
        e.node = access::AccessibleNode::create(*this, *component);
        e.component = component;
        // The new entry starts with seen false, so its first visit records its state without
        // announcing it.
        return entries.emplace(component, std::move(e)).first->second.node;
    }

    // ---- the D-Bus traffic, through GLib's main context, on the message thread

    void pump()
    {
        // pumping guards against re-entry, since handling a request can start a nested loop that
        // would pump again.
        if (pumping)
            return; // a press answered inside a pump may run a loop of its own that pumps again
        pumping = true;
        // Handles at most 200 ready sources without blocking, so a busy bus cannot hold the
        // message thread indefinitely.
        for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i)
        {
        }
        pumping = false;
        // The set of sockets can change after each round, so the fd watches are refreshed every
        // time.
        watchContextFds();
    }

    /** Wakes the message thread for the sockets the main context waits on. */
    void watchContextFds()
    {
        // Only the thread that acquires the context may prepare and query it. If another holder
        // has it, this round of watching is skipped.
        auto* context = g_main_context_default();
        if (!g_main_context_acquire(context))
            return;
        gint priority = 0, timeout = -1;
        g_main_context_prepare(context, &priority);
        GPollFD fds[32];
        // Only the fds are used, not the timeout. At most 32 are read, so n is clamped before
        // indexing.
        const gint n = g_main_context_query(context, G_MAXINT, &timeout, fds, 32);
        g_main_context_release(context);
        std::set<int> wanted;
        for (gint i = 0; i < juce::jmin(n, (gint) 32); ++i)
            wanted.insert(fds[i].fd);
        for (auto fd : wanted)
            if (watchedFds.count(fd) == 0)
                juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { pump(); });
        for (auto fd : watchedFds)
            if (wanted.count(fd) == 0)
                juce::LinuxEventLoop::unregisterFdCallback(fd);
        // The fds registered from now on are exactly those the context last asked for.
        watchedFds = std::move(wanted);
    }

    // ---- finding changes

    void timerCallback() override { checkForChanges(); }

    // A focus change is checked at once rather than at the next timer tick.
    void globalFocusChanged(juce::Component*) override { checkForChanges(); }

    /** Sends what changed since the last look. */
    void checkForChanges()
    {
        // first what came in: a screen reader that just began listening hears what follows
        pump();
        // Dead components are dropped first, so the visits below never create or read nodes for
        // freed components.
        pruneGone();
        checkWindows();
        for (auto* w : lastWindows)
            visit(w);
        checkFocus();
        // Sends the signals this check emitted without waiting for the next wake-up.
        pump();
    }

    void forget(std::map<juce::Component*, Entry>::iterator it)
    {
        auto* node = it->second.node;
        // DEFUNCT is announced while the node is still attached, so listeners can learn that it is
        // gone.
        atk_object_notify_state_change(node, ATK_STATE_DEFUNCT, TRUE);
        access::AccessibleNode::detach(node);
        // Prevents checkFocus from later announcing focus loss on a node that has been released.
        if (focusedNode == node)
            focusedNode = nullptr;
        entries.erase(it);
        // The reference is dropped last, after the map no longer holds the pointer.
        g_object_unref(node);
    }

    void pruneGone()
    {
        for (auto it = entries.begin(); it != entries.end();)
        {
            // next is taken before forget, because erasing the element invalidates it.
            auto next = std::next(it);
            if (it->second.component == nullptr)
                forget(it);
            it = next;
        }
    }

    void checkWindows()
    {
        const auto now = windows();
        if (now == lastWindows)
            return;
        // The root is the parent of the windows, so it carries their children-changed signals, and
        // each window also gets create or destroy.
        announceChildren(root, lastWindows, now);
        lastWindows = now;
    }

    void visit(juce::Component* component)
    {
        auto* node = nodeFor(component);
        if (node == nullptr)
            return;
        // nodeFor has just made sure this entry exists.
        auto& e = entries[component];
        auto* h = component->getAccessibilityHandler();

        std::vector<juce::Component*> children;
        for (auto* child : h->getChildren())
            children.push_back(&child->getComponent());

        const juce::String name = atk_object_get_name(node);
        // Text is read only for nodes of a type that has the text interface.
        const auto text = ATK_IS_TEXT(node) ? access::AccessibleNode::textOf(*component) : juce::String();
        juce::String value;
        if (ATK_IS_VALUE(node))
            if (auto* v = h->getValueInterface())
                value = juce::String(v->getCurrentValue(), 6) + " " + v->getCurrentValueAsString();
        const auto states = stateBits(node);

        if (e.seen)
        {
            if (name != e.name)
                g_object_notify(G_OBJECT(node), "accessible-name");
            if (value != e.value)
                g_object_notify(G_OBJECT(node), "accessible-value");
            if (text != e.text)
                announceTextChange(node, e.text, text);
            for (size_t i = 0; i < std::size(watchedStates); ++i)
                if (((states ^ e.states) >> i) & 1u)
                    atk_object_notify_state_change(node, watchedStates[i], ((states >> i) & 1u) != 0);
            if (children != e.children)
                announceChildren(node, e.children, children);
        }
        // The snapshot is updated whether or not it was announced, so each change is sent only
        // once.
        e.seen = true;
        e.name = name;
        e.text = text;
        e.value = value;
        e.states = states;
        e.children = children;

        // Recurses into every child, so each visit walks the whole handler tree under a window.
        for (auto* child : children)
            visit(child);
    }

    /** The text that went and the text that came, between what both texts share at their ends. */
    static void announceTextChange(AtkObject* node, const juce::String& before, const juce::String& after)
    {
        // The common prefix and suffix are trimmed, and what lies between them is what changed.
        int head = 0;
        const int shorter = juce::jmin(before.length(), after.length());
        while (head < shorter && before[head] == after[head])
            ++head;
        int tail = 0;
        // The bound keeps the suffix from overlapping the prefix. For "abcabc" to "abc", head is 3
        // and tail stays 0, so "abc" is removed at offset 3.
        while (tail < shorter - head
               && before[before.length() - 1 - tail] == after[after.length() - 1 - tail])
            ++tail;
        // For "hello" to "help!", head is 3 and tail is 0, so "lo" is removed and "p!" inserted,
        // both at offset 3.
        const auto removed = before.substring(head, before.length() - tail);
        const auto inserted = after.substring(head, after.length() - tail);
        if (removed.isNotEmpty())
            g_signal_emit_by_name(node, "text-remove", head, removed.length(), removed.toRawUTF8());
        if (inserted.isNotEmpty())
            g_signal_emit_by_name(node, "text-insert", head, inserted.length(), inserted.toRawUTF8());
    }

    /** The children that went and the ones that came; a window (a child of the root) also says
        that it was destroyed or created. */
    void announceChildren(AtkObject* node, const std::vector<juce::Component*>& before,
                          const std::vector<juce::Component*>& after)
    {
        // Removals are only announced for components that still have a node. pruneGone has already
        // forgotten the deleted ones and announced them as defunct.
        for (size_t i = 0; i < before.size(); ++i)
            if (std::find(after.begin(), after.end(), before[i]) == after.end())
                if (auto it = entries.find(before[i]); it != entries.end())
                {
                    // The index is the child's old position in the before list.
                    g_signal_emit_by_name(node, "children-changed::remove", (guint) i, it->second.node);
                    if (ATK_IS_WINDOW(it->second.node))
                        g_signal_emit_by_name(it->second.node, "destroy");
                }
        for (size_t i = 0; i < after.size(); ++i)
            if (std::find(before.begin(), before.end(), after[i]) == before.end())
                if (auto* child = nodeFor(after[i]))
                {
                    g_signal_emit_by_name(node, "children-changed::add", (guint) i, child);
                    if (ATK_IS_WINDOW(child))
                        g_signal_emit_by_name(child, "create");
                }
    }

    /** The component whose handler has the focus, if any: the control with the keyboard, or the
        item a menu highlights while the menu keeps the keyboard. */
    juce::Component* focusedComponent()
    {
        // Takes the first window in list order whose handler reports a focused descendant.
        for (auto* w : lastWindows)
            if (auto* h = w->getAccessibilityHandler())
                if (auto* focused = h->getChildFocus())
                    return &focused->getComponent();
        return nullptr;
    }

    void checkFocus()
    {
        // nodeFor(nullptr) is nullptr, so with no focus anywhere, focusedNode is cleared and the
        // old node hears that it lost focus.
        auto* node = nodeFor(focusedComponent());
        if (node == focusedNode)
            return;
        // Loss is announced before gain, so a listener never sees two nodes focused at once.
        if (focusedNode != nullptr)
            atk_object_notify_state_change(focusedNode, ATK_STATE_FOCUSED, FALSE);
        focusedNode = node;
        if (focusedNode != nullptr)
        {
            atk_object_notify_state_change(focusedNode, ATK_STATE_FOCUSED, TRUE);
        }
    }

    AtkObject* root = nullptr;
    // bridgeUp records whether the ATK bridge started, so cleanup happens only then. pumping is
    // pump's re-entry guard.
    bool bridgeUp = false, pumping = false;
    // Keyed by raw component pointer; each Entry's SafePointer tells whether the key still names a
    // live component.
    std::map<juce::Component*, Entry> entries;
    std::vector<juce::Component*> lastWindows;
    AtkObject* focusedNode = nullptr;
    // The fds registered with JUCE's event loop, kept so stale ones can be unregistered and all
    // removed at destruction.
    std::set<int> watchedFds;
};

/** The session bus, watched for the desktop's accessibility switch (org.a11y.Status on the
    accessibility bus launcher). Its socket wakes the message thread only when a message comes. */
class AccessibilityBridge::Watch
{
public:
    // Closing unregisters the fd before the connection goes, so no callback can run on a closed
    // connection.
    ~Watch() { close(); }

    /** Connects to the session bus; false when there is none. */
    bool open(const std::string& address)
    {
        DBusError error;
        dbus_error_init(&error);
        // A private connection, so closing and unreffing it here does not affect a shared session
        // connection used elsewhere in the process.
        bus = dbus_connection_open_private(address.c_str(), &error);
        bool ok = bus != nullptr;
        if (ok)
        {
            // Losing the bus must not end the program; readable closes the watch instead.
            dbus_connection_set_exit_on_disconnect(bus, FALSE);
            // The Hello exchange with the bus has to happen before method calls or match rules
            // work.
            ok = dbus_bus_register(bus, &error);
        }
        dbus_error_free(&error);
        if (!ok)
            close();
        return ok;
    }

    // Either flag counts as on. A launcher that does not answer reads as off.
    bool isOn() { return statusFlag(bus, "IsEnabled") || statusFlag(bus, "ScreenReaderEnabled"); }

    /** Calls `switchedOn` (on the message thread) when the desktop turns accessibility on. */
    void follow(std::function<void()> switchedOn)
    {
        onSwitchedOn = std::move(switchedOn);
        DBusError error;
        dbus_error_init(&error);
        // Subscribes only to PropertiesChanged on the launcher's path whose first argument names
        // org.a11y.Status.
        dbus_bus_add_match(
            bus,
            "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path='/org/a11y/bus',arg0='org.a11y.Status'",
            &error);
        const bool matched = !dbus_error_is_set(&error);
        dbus_error_free(&error);
        // If either the match or the fd fails, fd stays -1 and the watch waits silently, never
        // calling switchedOn.
        if (matched && dbus_connection_get_unix_fd(bus, &fd))
            juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { readable(); });
        else
            fd = -1;
    }

    void close()
    {
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback(fd);
        // fd and bus are reset, so close can run more than once, as it does from readable and then
        // from the destructor.
        fd = -1;
        if (bus != nullptr)
        {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
        bus = nullptr;
    }

private:
    void readable()
    {
        bool on = false;
        // Reads what the socket has without blocking, then drains every queued message.
        dbus_connection_read_write(bus, 0);
        while (auto* message = dbus_connection_pop_message(bus))
        {
            if (dbus_message_is_signal(message, "org.freedesktop.DBus.Properties", "PropertiesChanged"))
                on = on || switchesOn(message);
            dbus_message_unref(message);
        }
        // A closed bus leaves nothing to wait for, so the watch stops.
        if (!dbus_connection_get_is_connected(bus))
        {
            close();
            return;
        }
        if (on && onSwitchedOn)
        {
            // the watch ends here: whoever is told may close it
            auto told = std::move(onSwitchedOn);
            // Runs later on the message thread. The callback may reset the Watch, which must not
            // happen inside this method.
            juce::MessageManager::callAsync(told);
        }
    }

    /** Whether a change of org.a11y.Status sets IsEnabled or ScreenReaderEnabled to true. */
    static bool switchesOn(DBusMessage* message)
    {
        DBusMessageIter it, dict;
        // PropertiesChanged carries the interface name and then a dictionary of changed values;
        // the first argument is skipped to reach the dictionary.
        if (!dbus_message_iter_init(message, &it) || !dbus_message_iter_next(&it)
            || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
            return false;
        dbus_message_iter_recurse(&it, &dict);
        // Entries that do not map a string to a variant holding a boolean are skipped, not treated
        // as errors.
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict))
        {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&dict, &entry);
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
                continue;
            const char* name = nullptr;
            dbus_message_iter_get_basic(&entry, &name);
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
                continue;
            dbus_message_iter_recurse(&entry, &variant);
            if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN)
                continue;
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            if (value && (std::string(name) == "IsEnabled" || std::string(name) == "ScreenReaderEnabled"))
                return true;
        }
        return false;
    }

    DBusConnection* bus = nullptr;
    int fd = -1;
    std::function<void()> onSwitchedOn;
};

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::startForDesktop()
{
    // NO_AT_BRIDGE set to exactly "1" disables everything; any other value is ignored.
    JUCE_ASSERT_MESSAGE_THREAD
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && std::string(off) == "1")
        return nullptr;
    std::unique_ptr<AccessibilityBridge> bridge(new AccessibilityBridge());
    // With an explicit accessibility bus address, the bridge can connect to it directly, so there
    // is no switch to wait for.
    if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct != nullptr && *direct != 0)
    {
        bridge->serve();
        return bridge;
    }
    const auto address = sessionBusAddress();
    if (address.empty())
        return nullptr;
    // A Watch that cannot connect or register ends the whole attempt with nullptr.
    bridge->watch = std::make_unique<Watch>();
    if (!bridge->watch->open(address))
        return nullptr;
    if (bridge->watch->isOn())
    {
        // The Watch is needed only to decide. Once serving, its connection is closed.
        bridge->watch.reset();
        bridge->serve();
    }
    else
    {
        auto* b = bridge.get();
        bridge->watch->follow(
            [b, alive = bridge->alive]
            {
                if (*alive)
                {
                    b->watch.reset();
                    b->serve();
                }
            });
    }
    return bridge;
}

AccessibilityBridge::AccessibilityBridge() = default;

AccessibilityBridge::~AccessibilityBridge()
{
    *alive = false;
    // The Watch goes before Impl, so no switch-on can arrive while serving is torn down.
    watch.reset();
    impl.reset();
}

void AccessibilityBridge::serve()
{
    // Repeated calls do nothing once Impl exists.
    if (impl == nullptr)
        impl = std::make_unique<Impl>();
}

bool AccessibilityBridge::isServing() const noexcept
{
    return impl != nullptr;
}

void AccessibilityBridge::checkForChanges()
{
    // Does nothing before serving has started.
    if (impl != nullptr)
        impl->checkForChanges();
}

} // namespace kt
