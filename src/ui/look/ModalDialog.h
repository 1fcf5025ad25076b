#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kt
{

/** The program's small modal dialogs (the connect sheets, New Tracks): each is a plain component
    shown in a dialog window of its own and closes itself by leaving that window's modal state. */
namespace ModalDialog
{
/** Shows `content` in a modal dialog window, asynchronously: the window owns the content, is
    titled `title`, has the panel background and a native title bar, closes on Escape, is not
    resizable and takes the content's size; the control a player types into first gets the
    keyboard (`WindowFocus::firstControl`). Returns the window. */
juce::DialogWindow* launch(std::unique_ptr<juce::Component> content, const juce::String& title);

/** Leaves the modal state of the dialog window that holds `content`, with result 0 (nothing when
    it was never launched). */
void close(juce::Component& content);
} // namespace ModalDialog

} // namespace kt
