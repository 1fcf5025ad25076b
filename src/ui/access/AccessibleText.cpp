// ATK's text and editable text interfaces: text fields, the chat log, labels and read-outs.

#include "ui/access/NodeInstance.h"

namespace kt::access::node
{
namespace
{
// The text is read afresh on each call, so a node whose component or source is gone answers with
// an empty string, and every offset function below then works on that.
juce::String nodeText(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        return textOf(*c);
    return {};
}

/** A range of a text as ATK gives it, within the text; an end of -1 is the text's end. */
juce::Range<int> rangeIn(const juce::String& text, gint start, gint end)
{
    // Both ends are clamped to the text and the end is kept at or after the start: for "hello",
    // start 7 and end 2 give 5..5, and start 1 with end -1 gives 1..5.
    const int length = text.length();
    const int from = juce::jlimit(0, length, (int) start);
    return { from, end < 0 ? length : juce::jlimit(from, length, (int) end) };
}

// Returns a new UTF-8 copy of the clamped piece, which ATK frees.
gchar* getText(AtkText* object, gint start, gint end)
{
    const auto text = nodeText(object);
    const auto range = rangeIn(text, start, end);
    return copy(text.substring(range.getStart(), range.getEnd()));
}

gint getCharacterCount(AtkText* object)
{
    // Counts characters as juce::String does, not UTF-8 bytes.
    return nodeText(object).length();
}

gint getCaretOffset(AtkText* object)
{
    // A control without a text interface, such as a label shown through its title, reports its
    // caret at 0.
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
            // Moving the caret is an empty selection at that offset.
            t->setSelection({ offset, offset });
            return TRUE;
        }
    return FALSE;
}

gunichar getCharacterAtOffset(AtkText* object, gint offset)
{
    const auto text = nodeText(object);
    // A negative offset or one at or past the end gives 0.
    return offset >= 0 && offset < text.length() ? (gunichar) text[offset] : 0;
}

bool isWordCharacter(juce::juce_wchar c)
{
    // Apostrophes and hyphens count as word characters, so "don't" and "left-hand" stay one word
    // each.
    return juce::CharacterFunctions::isLetterOrDigit(c) || c == '\'' || c == '-';
}

/** The piece of `text` around `offset` of the given size (a line stands for sentences and
    paragraphs too: every text here is a few words or a list of lines). */
juce::Range<int> pieceAt(const juce::String& text, int offset, AtkTextGranularity granularity)
{
    const int length = text.length();
    // An offset outside the text is clamped, so past the end it reads the last piece or an empty
    // one at the end.
    offset = juce::jlimit(0, length, offset);
    if (granularity == ATK_TEXT_GRANULARITY_CHAR)
        return offset < length ? juce::Range<int>(offset, offset + 1) : juce::Range<int>(length, length);
    int start = offset, end = offset;
    if (granularity == ATK_TEXT_GRANULARITY_WORD)
    {
        // the word with the space after it, as ATK's word boundaries go
        while (start > 0 && isWordCharacter(text[start - 1]))
            --start;
        // For "ab cd": offset 1 gives start 0, end 2, then the space is taken, giving "ab ";
        // offset 3 gives "cd". The gap stops at a line break, which is never part of a word.
        while (end < length && isWordCharacter(text[end]))
            ++end;
        while (end < length && !isWordCharacter(text[end]) && text[end] != '\n')
            ++end;
        return { start, end };
    }
    // Every other granularity takes the whole line: in "one\ntwo", offset 5 gives 4..7, "two", and
    // offset 1 gives 0..4, "one\n".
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
    // Sentence and line boundaries, and any other, fall to line granularity.
    return ATK_TEXT_GRANULARITY_LINE;
}

gchar* getTextAtOffset(AtkText* object, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    // Start and end variants of a boundary give the same piece, such as a word with its trailing
    // gap.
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
    // Outputs are zeroed first, so a failure still leaves them defined; only index 0 exists.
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
            // Reversed ends are put in order: start 7 and end 3 select 3..7.
            t->setSelection({ juce::jmin(start, end), juce::jmax(start, end) });
            return TRUE;
        }
    return FALSE;
}

gboolean addSelection(AtkText* object, gint start, gint end)
{
    // Adding a selection replaces the single one there is.
    return setSelection(object, 0, start, end);
}

gboolean removeSelection(AtkText* object, gint index)
{
    // Removing a selection collapses it to the caret; an index other than 0 fails in setSelection.
    const auto caret = getCaretOffset(object);
    return setSelection(object, index, caret, caret);
}

void getCharacterExtents(AtkText* object, gint offset, gint* x, gint* y, gint* w, gint* h,
                         AtkCoordType coords)
{
    juce::Rectangle<int> r;
    if (auto* handler = handlerOf(object))
    {
        // The box of one character, or without a text interface the component's whole screen box;
        // window coordinates are screen ones minus the top-level component's screen position, and
        // without a handler all four outputs are 0.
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
            // A window point is turned into screen coordinates before the text interface is asked.
            if (coords == ATK_XY_WINDOW)
                p += handler->getComponent().getTopLevelComponent()->getScreenPosition();
            return t->getOffsetAtPoint(p);
        }
    return -1;
}

/** Replaces the whole text of a field, as if typed: the field tells its owner as usual. */
void replaceText(gpointer object, const juce::String& text)
{
    auto* c = componentOfInstance(object);
    auto* h = handlerOf(object);
    // A disabled component, and below a read-only field or value, ignores the change.
    if (c == nullptr || h == nullptr || !c->isEnabled())
        return;
    if (auto* t = h->getTextInterface(); t != nullptr && !t->isReadOnly())
        t->setText(text);
    else if (auto* v = h->getValueInterface(); v != nullptr && !v->isReadOnly())
        v->setValueAsString(text);
}

void setTextContents(AtkEditableText* object, const gchar* text)
{
    // A null text empties the field.
    replaceText(object, juce::String::fromUTF8(text != nullptr ? text : ""));
}

void insertText(AtkEditableText* object, const gchar* text, gint bytes, gint* position)
{
    if (text == nullptr || position == nullptr)
        return;
    // A negative byte count means the text ends at its first null; otherwise only that many bytes
    // are decoded.
    const auto inserted = bytes < 0 ? juce::String::fromUTF8(text) : juce::String::fromUTF8(text, bytes);
    const auto old = nodeText(object);
    // The position is clamped to the text and then moved past what was inserted: inserting "xy" at
    // 2 into "abcd" gives "abxycd" and position 4.
    const int at = juce::jlimit(0, old.length(), (int) *position);
    replaceText(object, old.substring(0, at) + inserted + old.substring(at));
    *position = at + inserted.length();
}

void deleteText(AtkEditableText* object, gint start, gint end)
{
    const auto old = nodeText(object);
    // An end of -1 deletes to the end: deleting 1..-1 from "abcd" leaves "a".
    const auto gone = rangeIn(old, start, end);
    replaceText(object, old.substring(0, gone.getStart()) + old.substring(gone.getEnd()));
}
} // namespace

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
    // A value with a valid range is numeric and goes through the value interface instead; any
    // other value gives its text.
    if (auto* v = h->getValueInterface(); v != nullptr && !v->getRange().isValid())
        return v->getCurrentValueAsString();
    return h->getTitle();
}

void initText(AtkTextIface* iface)
{
    // Installed on the node types that carry textInterface.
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

void initEditableText(AtkEditableTextIface* iface)
{
    // All three go through replaceText, which sets the field's whole text at once.
    iface->set_text_contents = setTextContents;
    iface->insert_text = insertText;
    iface->delete_text = deleteText;
}

} // namespace kt::access::node
