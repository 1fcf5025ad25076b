#include "AccessibleNode.h"

#include <cstring>
#include <map>

namespace kt::access
{
namespace
{
// What a node's GObject type carries besides AtkObject and AtkComponent.
enum Interfaces : unsigned
{
    actionInterface = 1,
    valueInterface = 2,
    textInterface = 4,
    editableTextInterface = 8,
    windowInterface = 16,
    allInterfaces = 32
};

struct Instance
{
    AtkObject parent;
    NodeSource* source;
    juce::Component::SafePointer<juce::Component>* component; ///< nullptr for the application's node
    unsigned interfaces;
};

struct Class
{
    AtkObjectClass parent;
};

Instance* instance(gpointer object)
{
    return reinterpret_cast<Instance*>(object);
}

juce::Component* componentOfInstance(gpointer object)
{
    auto* self = instance(object);
    return self->source != nullptr && self->component != nullptr ? self->component->getComponent() : nullptr;
}

juce::AccessibilityHandler* handlerOf(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        return c->getAccessibilityHandler();
    return nullptr;
}

bool isRoot(gpointer object)
{
    return instance(object)->component == nullptr;
}

/** Component::isShowing without a round trip to the X server for every control: whether the
    window is minimised is asked once per 100 ms for each window. */
bool isShowing(juce::Component& c)
{
    juce::Component* top = &c;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (!p->isVisible())
            return false;
        top = p;
    }
    auto* peer = top->getPeer();
    if (peer == nullptr)
        return false;
    static std::map<juce::ComponentPeer*, std::pair<double, bool>> minimised;
    if (minimised.size() > 64)
        minimised.clear(); // windows come and go; their peers' addresses are all this holds
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto& known = minimised[peer];
    if (known.first == 0.0 || now - known.first > 100.0)
        known = { now, peer->isMinimised() };
    return !known.second;
}

gchar* copy(const juce::String& s)
{
    return g_strdup(s.toRawUTF8());
}

// ---- the components a node contains

std::vector<juce::Component*> childrenOf(gpointer object)
{
    auto* self = instance(object);
    if (self->source == nullptr)
        return {};
    if (isRoot(object))
        return self->source->windows();
    std::vector<juce::Component*> out;
    if (auto* h = handlerOf(object))
        for (auto* child : h->getChildren())
            out.push_back(&child->getComponent());
    return out;
}

AtkObject* nodeOf(gpointer object, juce::Component* c)
{
    auto* self = instance(object);
    return self->source != nullptr && c != nullptr ? self->source->nodeFor(c) : nullptr;
}

// ---- AtkObject

AtkRole roleOf(juce::Component& c, const juce::AccessibilityHandler& h)
{
    using R = juce::AccessibilityRole;
    switch (h.getRole())
    {
    case R::button:
        // a button that stays on or off (mute, solo, the click) is a toggle to the listener
        return h.getCurrentState().isCheckable() ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_PUSH_BUTTON;
    case R::toggleButton:
        return ATK_ROLE_TOGGLE_BUTTON;
    case R::radioButton:
        return ATK_ROLE_RADIO_BUTTON;
    case R::comboBox:
        return ATK_ROLE_COMBO_BOX;
    case R::image:
        return ATK_ROLE_IMAGE;
    case R::slider:
        return ATK_ROLE_SLIDER;
    case R::label:
        return ATK_ROLE_LABEL;
    case R::staticText:
        return ATK_ROLE_STATIC;
    case R::editableText:
        if (auto* text = h.getTextInterface(); text != nullptr && text->isDisplayingProtectedText())
            return ATK_ROLE_PASSWORD_TEXT;
        if (auto* editor = dynamic_cast<juce::TextEditor*>(&c); editor != nullptr && editor->isMultiLine())
            return ATK_ROLE_TEXT;
        return ATK_ROLE_ENTRY;
    case R::menuItem:
        return ATK_ROLE_MENU_ITEM;
    case R::menuBar:
        return ATK_ROLE_MENU_BAR;
    case R::popupMenu:
        return ATK_ROLE_MENU;
    case R::table:
        return ATK_ROLE_TABLE;
    case R::tableHeader:
        return ATK_ROLE_TABLE_COLUMN_HEADER;
    case R::column:
        return ATK_ROLE_COLUMN_HEADER;
    case R::row:
        return ATK_ROLE_TABLE_ROW;
    case R::cell:
        return ATK_ROLE_TABLE_CELL;
    case R::hyperlink:
        return ATK_ROLE_LINK;
    case R::list:
        return ATK_ROLE_LIST;
    case R::listItem:
        return ATK_ROLE_LIST_ITEM;
    case R::tree:
        return ATK_ROLE_TREE;
    case R::treeItem:
        return ATK_ROLE_TREE_ITEM;
    case R::progressBar:
        return ATK_ROLE_PROGRESS_BAR;
    case R::group:
        return ATK_ROLE_PANEL;
    case R::dialogWindow:
        return dynamic_cast<juce::AlertWindow*>(&c) != nullptr ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG;
    case R::window:
        return dynamic_cast<juce::AlertWindow*>(&c) != nullptr ? ATK_ROLE_ALERT : ATK_ROLE_FRAME;
    case R::scrollBar:
        return ATK_ROLE_SCROLL_BAR;
    case R::tooltip:
        return ATK_ROLE_TOOL_TIP;
    case R::splashScreen:
        return ATK_ROLE_WINDOW;
    case R::ignored:
        return ATK_ROLE_FILLER;
    case R::unspecified:
        break;
    }
    return c.isOnDesktop() ? ATK_ROLE_WINDOW : ATK_ROLE_PANEL;
}

bool takesInput(juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    return role == R::editableText || role == R::comboBox || role == R::slider;
}

AtkObject* getParent(AtkObject* object);

/** The text of the label just before a field that has no title of its own: dialogs put the label
    of a field in front of it ("Server name", then the field), as a sighted user reads them. */
juce::String labelBefore(AtkObject* object)
{
    auto* c = componentOfInstance(object);
    auto* parent = getParent(object);
    if (c == nullptr || parent == nullptr || isRoot(parent))
        return {};
    const auto siblings = childrenOf(parent);
    const auto it = std::find(siblings.begin(), siblings.end(), c);
    if (it == siblings.end() || it == siblings.begin())
        return {};
    if (auto* h = (*std::prev(it))->getAccessibilityHandler();
        h != nullptr && h->getRole() == juce::AccessibilityRole::label)
        return h->getTitle().upToLastOccurrenceOf(":", false, false).trim();
    return {};
}

const gchar* getName(AtkObject* object)
{
    juce::String name;
    if (isRoot(object))
        name = juce::JUCEApplicationBase::getInstance() != nullptr
                   ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                   : juce::String("Ensemblo");
    else if (auto* h = handlerOf(object))
    {
        // the title the program gave the control, before what the control shows (a label's
        // handler names it by its text: "0.0" says less than "Level - Lead Vox")
        name = h->getComponent().getTitle();
        if (name.isEmpty() && takesInput(h->getRole()))
            name = labelBefore(object);
        if (name.isEmpty())
            name = h->getTitle();
        const auto role = h->getRole();
        if (name.isEmpty()
            && (role == juce::AccessibilityRole::label || role == juce::AccessibilityRole::staticText))
            name = AccessibleNode::textOf(h->getComponent());
        if (name.isEmpty() && h->getComponent().isOnDesktop())
            name = h->getComponent().getName();
    }
    // ATK hands out the name without a copy: keep it on the object until it is asked again
    g_object_set_data_full(G_OBJECT(object), "ensemblo-name", copy(name), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "ensemblo-name"));
}

const gchar* getDescription(AtkObject* object)
{
    juce::String text;
    if (auto* h = handlerOf(object))
    {
        text = h->getDescription();
        if (text.isEmpty())
            text = h->getHelp();
        if (text == h->getTitle())
            text = {};
    }
    g_object_set_data_full(G_OBJECT(object), "ensemblo-description", copy(text), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "ensemblo-description"));
}

AtkObject* getParent(AtkObject* object)
{
    auto* self = instance(object);
    if (isRoot(object) || self->source == nullptr)
        return nullptr;
    auto* c = componentOfInstance(object);
    if (c == nullptr)
        return nullptr;
    if (c->isOnDesktop())
        return self->source->rootNode();
    if (auto* h = c->getAccessibilityHandler())
        if (auto* parent = h->getParent())
            return nodeOf(object, &parent->getComponent());
    return self->source->rootNode();
}

gint getNChildren(AtkObject* object)
{
    return (gint) childrenOf(object).size();
}

AtkObject* refChild(AtkObject* object, gint index)
{
    const auto children = childrenOf(object);
    if (index < 0 || (size_t) index >= children.size())
        return nullptr;
    auto* child = nodeOf(object, children[(size_t) index]);
    return child != nullptr ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint getIndexInParent(AtkObject* object)
{
    if (isRoot(object))
        return -1;
    auto* parent = getParent(object);
    auto* c = componentOfInstance(object);
    if (parent == nullptr || c == nullptr)
        return -1;
    const auto siblings = childrenOf(parent);
    const auto it = std::find(siblings.begin(), siblings.end(), c);
    return it == siblings.end() ? -1 : (gint) (it - siblings.begin());
}

AtkRole getRole(AtkObject* object)
{
    if (isRoot(object))
        return ATK_ROLE_APPLICATION;
    if (auto* h = handlerOf(object))
        return roleOf(h->getComponent(), *h);
    return ATK_ROLE_UNKNOWN;
}

AtkStateSet* refStateSet(AtkObject* object)
{
    return AccessibleNode::statesOf(object);
}

AtkAttributeSet* getAttributes(AtkObject* object)
{
    AtkAttributeSet* set = nullptr;
    if (auto* c = componentOfInstance(object); c != nullptr && c->getComponentID().isNotEmpty())
    {
        auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        a->name = g_strdup("id");
        a->value = copy(c->getComponentID());
        set = g_slist_append(set, a);
    }
    return set;
}

// ---- AtkComponent

juce::Rectangle<int> screenBoundsOf(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        if (isShowing(*c))
            return c->getScreenBounds();
    return {};
}

void getExtents(AtkComponent* object, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords)
{
    auto r = screenBoundsOf(object);
    if (auto* c = componentOfInstance(object); c != nullptr && !r.isEmpty())
    {
        if (coords == ATK_XY_WINDOW)
            r -= c->getTopLevelComponent()->getScreenPosition();
        else if (coords == ATK_XY_PARENT)
            if (auto* parent = getParent(ATK_OBJECT(object)))
                r -= screenBoundsOf(parent).getPosition();
    }
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *h = r.getHeight();
}

gboolean grabFocus(AtkComponent* object)
{
    if (auto* h = handlerOf(object))
    {
        h->grabFocus();
        return TRUE;
    }
    return FALSE;
}

AtkLayer getLayer(AtkComponent* object)
{
    auto* c = componentOfInstance(object);
    return c != nullptr && c->isOnDesktop() ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void initComponent(AtkComponentIface* iface)
{
    iface->get_extents = getExtents;
    iface->grab_focus = grabFocus;
    iface->get_layer = getLayer;
}

// ---- AtkAction: what can be pressed, toggled or opened

struct ActionKind
{
    juce::AccessibilityActionType type;
    const char* name;
    const char* description;
};

constexpr ActionKind actionKinds[] = {
    { juce::AccessibilityActionType::press, "click", "Press" },
    { juce::AccessibilityActionType::toggle, "toggle", "Toggle" },
    { juce::AccessibilityActionType::showMenu, "showMenu", "Show the menu" },
};

std::vector<const ActionKind*> actionsOf(gpointer object)
{
    std::vector<const ActionKind*> out;
    if (auto* h = handlerOf(object))
        for (const auto& kind : actionKinds)
            if (h->getActions().contains(kind.type))
                out.push_back(&kind);
    return out;
}

gboolean doAction(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    if (index < 0 || (size_t) index >= actions.size())
        return FALSE;
    // Later, not inside the screen reader's call: a press may open a window or a menu that runs a
    // loop of its own, and the call's answer must not wait for it.
    juce::Component::SafePointer<juce::Component> target(componentOfInstance(object));
    const auto type = actions[(size_t) index]->type;
    juce::MessageManager::callAsync(
        [target, type]
        {
            if (target != nullptr)
                if (auto* h = target->getAccessibilityHandler())
                    if (target->isEnabled())
                        h->getActions().invoke(type);
        });
    return TRUE;
}

gint getNActions(AtkAction* object)
{
    return (gint) actionsOf(object).size();
}

const gchar* getActionName(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    return index >= 0 && (size_t) index < actions.size() ? actions[(size_t) index]->name : nullptr;
}

const gchar* getActionDescription(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    return index >= 0 && (size_t) index < actions.size() ? actions[(size_t) index]->description : nullptr;
}

const gchar* getKeybinding(AtkAction*, gint)
{
    return nullptr;
}

void initAction(AtkActionIface* iface)
{
    iface->do_action = doAction;
    iface->get_n_actions = getNActions;
    iface->get_name = getActionName;
    iface->get_localized_name = getActionName;
    iface->get_description = getActionDescription;
    iface->get_keybinding = getKeybinding;
}

// ---- AtkValue: faders, knobs and sliders, in the unit the control shows

juce::Range<double> rangeOf(const juce::AccessibilityValueInterface& v)
{
    const auto r = v.getRange();
    return { r.getMinimumValue(), r.getMaximumValue() };
}

juce::AccessibilityValueInterface* numericValueOf(gpointer object)
{
    if (auto* h = handlerOf(object))
        if (auto* v = h->getValueInterface(); v != nullptr && v->getRange().isValid())
            return v;
    return nullptr;
}

void valueAndText(AtkValue* object, gdouble* value, gchar** text)
{
    auto* v = numericValueOf(object);
    if (value != nullptr)
        *value = v != nullptr ? v->getCurrentValue() : 0.0;
    if (text != nullptr)
        *text = v != nullptr ? copy(v->getCurrentValueAsString()) : nullptr;
}

AtkRange* getRange(AtkValue* object)
{
    auto* v = numericValueOf(object);
    if (v == nullptr)
        return nullptr;
    const auto r = rangeOf(*v);
    return atk_range_new(r.getStart(), r.getEnd(), nullptr);
}

gdouble getIncrement(AtkValue* object)
{
    auto* v = numericValueOf(object);
    return v != nullptr ? v->getRange().getInterval() : 0.0;
}

void setValue(AtkValue* object, gdouble value)
{
    if (auto* v = numericValueOf(object); v != nullptr && !v->isReadOnly())
        if (auto* c = componentOfInstance(object); c != nullptr && c->isEnabled())
            v->setValue(rangeOf(*v).clipValue(value));
}

void getCurrentValue(AtkValue* object, GValue* out)
{
    double value = 0.0;
    valueAndText(object, &value, nullptr);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, value);
}

void rangeEnd(AtkValue* object, GValue* out, bool maximum)
{
    auto* v = numericValueOf(object);
    const auto r = v != nullptr ? rangeOf(*v) : juce::Range<double>();
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, maximum ? r.getEnd() : r.getStart());
}

void getMinimumValue(AtkValue* object, GValue* out)
{
    rangeEnd(object, out, false);
}

void getMaximumValue(AtkValue* object, GValue* out)
{
    rangeEnd(object, out, true);
}

void getMinimumIncrement(AtkValue* object, GValue* out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, getIncrement(object));
}

gboolean setCurrentValue(AtkValue* object, const GValue* value)
{
    if (!G_VALUE_HOLDS_DOUBLE(value) || numericValueOf(object) == nullptr)
        return FALSE;
    setValue(object, g_value_get_double(value));
    return TRUE;
}

void initValue(AtkValueIface* iface)
{
    iface->get_value_and_text = valueAndText;
    iface->get_range = getRange;
    iface->get_increment = getIncrement;
    iface->set_value = setValue;
    iface->get_current_value = getCurrentValue;
    iface->get_maximum_value = getMaximumValue;
    iface->get_minimum_value = getMinimumValue;
    iface->get_minimum_increment = getMinimumIncrement;
    iface->set_current_value = setCurrentValue;
}

// ---- AtkText and AtkEditableText: text fields, the chat log, labels and read-outs

juce::String nodeText(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        return AccessibleNode::textOf(*c);
    return {};
}

/** A range of a text as ATK gives it, within the text; an end of -1 is the text's end. */
juce::Range<int> rangeIn(const juce::String& text, gint start, gint end)
{
    const int length = text.length();
    const int from = juce::jlimit(0, length, (int) start);
    return { from, end < 0 ? length : juce::jlimit(from, length, (int) end) };
}

gchar* getText(AtkText* object, gint start, gint end)
{
    const auto text = nodeText(object);
    const auto range = rangeIn(text, start, end);
    return copy(text.substring(range.getStart(), range.getEnd()));
}

gint getCharacterCount(AtkText* object)
{
    return nodeText(object).length();
}

gint getCaretOffset(AtkText* object)
{
    if (auto* h = handlerOf(object))
        if (auto* t = h->getTextInterface())
            return t->getTextInsertionOffset();
    return 0;
}

gboolean setCaretOffset(AtkText* object, gint offset)
{
    if (auto* h = handlerOf(object))
        if (auto* t = h->getTextInterface())
        {
            t->setSelection({ offset, offset });
            return TRUE;
        }
    return FALSE;
}

gunichar getCharacterAtOffset(AtkText* object, gint offset)
{
    const auto text = nodeText(object);
    return offset >= 0 && offset < text.length() ? (gunichar) text[offset] : 0;
}

bool isWordCharacter(juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit(c) || c == '\'' || c == '-';
}

/** The piece of `text` around `offset` of the given size (a line stands for sentences and
    paragraphs too: every text here is a few words or a list of lines). */
juce::Range<int> pieceAt(const juce::String& text, int offset, AtkTextGranularity granularity)
{
    const int length = text.length();
    offset = juce::jlimit(0, length, offset);
    if (granularity == ATK_TEXT_GRANULARITY_CHAR)
        return offset < length ? juce::Range<int>(offset, offset + 1) : juce::Range<int>(length, length);
    int start = offset, end = offset;
    if (granularity == ATK_TEXT_GRANULARITY_WORD)
    {
        // the word with the space after it, as ATK's word boundaries go
        while (start > 0 && isWordCharacter(text[start - 1]))
            --start;
        while (end < length && isWordCharacter(text[end]))
            ++end;
        while (end < length && !isWordCharacter(text[end]) && text[end] != '\n')
            ++end;
        return { start, end };
    }
    while (start > 0 && text[start - 1] != '\n')
        --start;
    while (end < length && text[end] != '\n')
        ++end;
    if (end < length)
        ++end; // the line's own line break
    return { start, end };
}

gchar* getStringAtOffset(AtkText* object, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
{
    const auto text = nodeText(object);
    const auto piece = pieceAt(text, offset, granularity);
    *start = piece.getStart();
    *end = piece.getEnd();
    return copy(text.substring(piece.getStart(), piece.getEnd()));
}

AtkTextGranularity granularityOf(AtkTextBoundary boundary)
{
    if (boundary == ATK_TEXT_BOUNDARY_CHAR)
        return ATK_TEXT_GRANULARITY_CHAR;
    if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END)
        return ATK_TEXT_GRANULARITY_WORD;
    return ATK_TEXT_GRANULARITY_LINE;
}

gchar* getTextAtOffset(AtkText* object, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    return getStringAtOffset(object, offset, granularityOf(boundary), start, end);
}

gint getNSelections(AtkText* object)
{
    if (auto* h = handlerOf(object))
        if (auto* t = h->getTextInterface())
            return t->getSelection().isEmpty() ? 0 : 1;
    return 0;
}

gchar* getSelection(AtkText* object, gint index, gint* start, gint* end)
{
    *start = *end = 0;
    if (index != 0)
        return nullptr;
    if (auto* h = handlerOf(object))
        if (auto* t = h->getTextInterface(); t != nullptr && !t->getSelection().isEmpty())
        {
            const auto s = t->getSelection();
            *start = s.getStart();
            *end = s.getEnd();
            return copy(t->getText(s));
        }
    return nullptr;
}

gboolean setSelection(AtkText* object, gint index, gint start, gint end)
{
    if (index != 0)
        return FALSE;
    if (auto* h = handlerOf(object))
        if (auto* t = h->getTextInterface())
        {
            t->setSelection({ juce::jmin(start, end), juce::jmax(start, end) });
            return TRUE;
        }
    return FALSE;
}

gboolean addSelection(AtkText* object, gint start, gint end)
{
    return setSelection(object, 0, start, end);
}

gboolean removeSelection(AtkText* object, gint index)
{
    const auto caret = getCaretOffset(object);
    return setSelection(object, index, caret, caret);
}

void getCharacterExtents(AtkText* object, gint offset, gint* x, gint* y, gint* w, gint* h,
                         AtkCoordType coords)
{
    juce::Rectangle<int> r;
    if (auto* handler = handlerOf(object))
    {
        if (auto* t = handler->getTextInterface())
            r = t->getTextBounds({ offset, offset + 1 }).getBounds();
        else
            r = screenBoundsOf(object);
        if (coords == ATK_XY_WINDOW)
            r -= handler->getComponent().getTopLevelComponent()->getScreenPosition();
    }
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *h = r.getHeight();
}

gint getOffsetAtPoint(AtkText* object, gint x, gint y, AtkCoordType coords)
{
    if (auto* handler = handlerOf(object))
        if (auto* t = handler->getTextInterface())
        {
            juce::Point<int> p(x, y);
            if (coords == ATK_XY_WINDOW)
                p += handler->getComponent().getTopLevelComponent()->getScreenPosition();
            return t->getOffsetAtPoint(p);
        }
    return -1;
}

void initText(AtkTextIface* iface)
{
    iface->get_text = getText;
    iface->get_character_count = getCharacterCount;
    iface->get_caret_offset = getCaretOffset;
    iface->set_caret_offset = setCaretOffset;
    iface->get_character_at_offset = getCharacterAtOffset;
    iface->get_string_at_offset = getStringAtOffset;
    iface->get_text_at_offset = getTextAtOffset;
    iface->get_n_selections = getNSelections;
    iface->get_selection = getSelection;
    iface->set_selection = setSelection;
    iface->add_selection = addSelection;
    iface->remove_selection = removeSelection;
    iface->get_character_extents = getCharacterExtents;
    iface->get_offset_at_point = getOffsetAtPoint;
}

/** Replaces the whole text of a field, as if typed: the field tells its owner as usual. */
void replaceText(gpointer object, const juce::String& text)
{
    auto* c = componentOfInstance(object);
    auto* h = handlerOf(object);
    if (c == nullptr || h == nullptr || !c->isEnabled())
        return;
    if (auto* t = h->getTextInterface(); t != nullptr && !t->isReadOnly())
        t->setText(text);
    else if (auto* v = h->getValueInterface(); v != nullptr && !v->isReadOnly())
        v->setValueAsString(text);
}

void setTextContents(AtkEditableText* object, const gchar* text)
{
    replaceText(object, juce::String::fromUTF8(text != nullptr ? text : ""));
}

void insertText(AtkEditableText* object, const gchar* text, gint bytes, gint* position)
{
    if (text == nullptr || position == nullptr)
        return;
    const auto inserted = bytes < 0 ? juce::String::fromUTF8(text) : juce::String::fromUTF8(text, bytes);
    const auto old = nodeText(object);
    const int at = juce::jlimit(0, old.length(), (int) *position);
    replaceText(object, old.substring(0, at) + inserted + old.substring(at));
    *position = at + inserted.length();
}

void deleteText(AtkEditableText* object, gint start, gint end)
{
    const auto old = nodeText(object);
    const auto gone = rangeIn(old, start, end);
    replaceText(object, old.substring(0, gone.getStart()) + old.substring(gone.getEnd()));
}

void initEditableText(AtkEditableTextIface* iface)
{
    iface->set_text_contents = setTextContents;
    iface->insert_text = insertText;
    iface->delete_text = deleteText;
}

// ---- the GObject types

gpointer parentClass = nullptr;

void finalize(GObject* object)
{
    delete instance(object)->component;
    instance(object)->component = nullptr;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = getName;
    atk->get_description = getDescription;
    atk->get_parent = getParent;
    atk->get_n_children = getNChildren;
    atk->ref_child = refChild;
    atk->get_index_in_parent = getIndexInParent;
    atk->get_role = getRole;
    atk->ref_state_set = refStateSet;
    atk->get_attributes = getAttributes;
}

GType baseType()
{
    static const GType type = []
    {
        const GType t = g_type_register_static_simple(ATK_TYPE_OBJECT, "EnsembloAccessible", sizeof(Class),
                                                      classInit, sizeof(Instance), nullptr, GTypeFlags(0));
        const GInterfaceInfo component { [](gpointer iface, gpointer)
                                         { initComponent(static_cast<AtkComponentIface*>(iface)); },
                                         nullptr, nullptr };
        g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
        return t;
    }();
    return type;
}

/** The node type with these interfaces, registered on first use. */
GType typeFor(unsigned interfaces)
{
    static GType types[allInterfaces] {};
    if (interfaces == 0)
        return baseType();
    if (types[interfaces] != 0)
        return types[interfaces];
    const auto name = "EnsembloAccessible" + juce::String(interfaces);
    const GType t = g_type_register_static_simple(baseType(), name.toRawUTF8(), sizeof(Class), nullptr,
                                                  sizeof(Instance), nullptr, GTypeFlags(0));
    const auto add = [t](GType iface, GInterfaceInitFunc init)
    {
        const GInterfaceInfo info { init, nullptr, nullptr };
        g_type_add_interface_static(t, iface, &info);
    };
    if (interfaces & actionInterface)
        add(ATK_TYPE_ACTION, [](gpointer i, gpointer) { initAction(static_cast<AtkActionIface*>(i)); });
    if (interfaces & valueInterface)
        add(ATK_TYPE_VALUE, [](gpointer i, gpointer) { initValue(static_cast<AtkValueIface*>(i)); });
    if (interfaces & textInterface)
        add(ATK_TYPE_TEXT, [](gpointer i, gpointer) { initText(static_cast<AtkTextIface*>(i)); });
    if (interfaces & editableTextInterface)
        add(ATK_TYPE_EDITABLE_TEXT,
            [](gpointer i, gpointer) { initEditableText(static_cast<AtkEditableTextIface*>(i)); });
    if (interfaces & windowInterface)
        add(ATK_TYPE_WINDOW, [](gpointer, gpointer) {}); // its signals only
    types[interfaces] = t;
    return t;
}

/** Whether a control without a text interface of its own shows a text (its value as text, or
    its title for a label); a button's "On" or "Off" is told by its checked state instead. */
bool showsText(const juce::AccessibilityHandler& h)
{
    using R = juce::AccessibilityRole;
    const auto role = h.getRole();
    return role == R::label || role == R::staticText || role == R::editableText || role == R::comboBox;
}

unsigned interfacesFor(juce::Component& c)
{
    auto* h = c.getAccessibilityHandler();
    if (h == nullptr)
        return 0;
    unsigned mask = 0;
    for (const auto& kind : actionKinds)
        if (h->getActions().contains(kind.type))
            mask |= actionInterface;
    auto* value = h->getValueInterface();
    const bool numeric = value != nullptr && value->getRange().isValid();
    if (numeric)
        mask |= valueInterface;
    if (auto* text = h->getTextInterface())
        mask |= textInterface | (text->isReadOnly() ? 0u : (unsigned) editableTextInterface);
    else if (showsText(*h))
        mask |=
            textInterface
            | (value == nullptr || numeric || value->isReadOnly() ? 0u : (unsigned) editableTextInterface);
    if (c.isOnDesktop())
        mask |= windowInterface;
    return mask;
}

bool isActiveWindow(juce::Component& c)
{
    if (auto* w = dynamic_cast<juce::TopLevelWindow*>(&c))
        return w->isActiveWindow();
    auto* peer = c.getPeer();
    return peer != nullptr && peer->isFocused();
}
} // namespace

namespace AccessibleNode
{
AtkObject* createRoot(NodeSource& source)
{
    auto* object = ATK_OBJECT(g_object_new(baseType(), nullptr));
    instance(object)->source = &source;
    instance(object)->component = nullptr;
    return object;
}

AtkObject* create(NodeSource& source, juce::Component& component)
{
    const auto interfaces = interfacesFor(component);
    auto* object = ATK_OBJECT(g_object_new(typeFor(interfaces), nullptr));
    instance(object)->source = &source;
    instance(object)->component = new juce::Component::SafePointer<juce::Component>(&component);
    instance(object)->interfaces = interfaces;
    if (component.getComponentID().isNotEmpty())
        atk_object_set_accessible_id(object, component.getComponentID().toRawUTF8());
    return object;
}

juce::Component* componentOf(AtkObject* node)
{
    return componentOfInstance(node);
}

void detach(AtkObject* node)
{
    instance(node)->source = nullptr;
}

bool fits(AtkObject* node, juce::Component& component)
{
    return instance(node)->interfaces == interfacesFor(component);
}

juce::String textOf(juce::Component& component)
{
    auto* h = component.getAccessibilityHandler();
    if (h == nullptr)
        return {};
    if (auto* t = h->getTextInterface())
        return t->isDisplayingProtectedText() ? juce::String::repeatedString(
                   juce::String::charToString(0x2022), t->getTotalNumCharacters())
                                              : t->getText({ 0, t->getTotalNumCharacters() });
    if (!showsText(*h))
        return {};
    if (auto* v = h->getValueInterface(); v != nullptr && !v->getRange().isValid())
        return v->getCurrentValueAsString();
    return h->getTitle();
}

AtkStateSet* statesOf(AtkObject* node)
{
    auto* set = atk_state_set_new();
    if (isRoot(node))
        return set;
    auto* h = handlerOf(node);
    if (h == nullptr)
    {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    auto& c = h->getComponent();
    const auto state = h->getCurrentState();
    const auto add = [set](bool yes, AtkStateType type)
    {
        if (yes)
            atk_state_set_add_state(set, type);
    };
    add(c.isEnabled(), ATK_STATE_ENABLED);
    add(c.isEnabled(), ATK_STATE_SENSITIVE);
    add(c.isVisible(), ATK_STATE_VISIBLE);
    add(isShowing(c), ATK_STATE_SHOWING);
    add(state.isFocusable(), ATK_STATE_FOCUSABLE);
    add(state.isFocused(), ATK_STATE_FOCUSED);
    add(state.isCheckable(), ATK_STATE_CHECKABLE);
    add(state.isChecked(), ATK_STATE_CHECKED);
    add(state.isChecked() && h->getRole() == juce::AccessibilityRole::toggleButton, ATK_STATE_PRESSED);
    add(state.isSelectable(), ATK_STATE_SELECTABLE);
    add(state.isSelected(), ATK_STATE_SELECTED);
    add(state.isMultiSelectable(), ATK_STATE_MULTISELECTABLE);
    add(state.isExpandable(), ATK_STATE_EXPANDABLE);
    add(state.isExpanded(), ATK_STATE_EXPANDED);
    add(state.isCollapsed(), ATK_STATE_COLLAPSED);
    const auto interfaces = instance(node)->interfaces;
    add((interfaces & editableTextInterface) != 0, ATK_STATE_EDITABLE);
    if (auto* editor = dynamic_cast<juce::TextEditor*>(&c))
        add(true, editor->isMultiLine() ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
    if (auto* v = h->getValueInterface())
        add(v->isReadOnly(), ATK_STATE_READ_ONLY);
    if (h->getRole() == juce::AccessibilityRole::slider)
    {
        const bool vertical = c.getHeight() > c.getWidth();
        add(vertical, ATK_STATE_VERTICAL);
        add(!vertical, ATK_STATE_HORIZONTAL);
    }
    if (c.isOnDesktop())
    {
        add(isActiveWindow(c), ATK_STATE_ACTIVE);
        add(c.isCurrentlyModal(false), ATK_STATE_MODAL);
    }
    return set;
}
} // namespace AccessibleNode

} // namespace kt::access
