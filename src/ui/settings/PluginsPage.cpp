/*
 * Lists the LV2 and VST3 plug-ins the engine's plug-in host knows, scans one format at a time on a
 * worker thread, and shows the plug-ins that failed. startScan hides nothing but shows the
 * progress controls and disables the scan buttons. The worker then calls pluginHost.scan with the
 * `stop` flag and posts each examined plug-in to the message thread. Last, it posts `finished`,
 * which joins the thread, writes the report and starts any format left in `queuedFormats`.
 * updateSummary rebuilds `shown` from the host and refreshes the failure block and buttons; it
 * runs on every change broadcast by the known list, on becoming visible and after each edit. Every
 * edit returns early while `scanning` is set.
 */
#include "ui/settings/PluginsPage.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{
namespace
{
// A read-only text of several lines in the page's sunken look, added hidden: the page shows it when
// it has something in it.
void addReadOnlyText(juce::Component& page, juce::TextEditor& text, const juce::String& id)
{
    text.setComponentID(id);
    text.setMultiLine(true);
    text.setReadOnly(true);
    text.setScrollbarsShown(true);
    text.setColour(juce::TextEditor::backgroundColourId, Colours_::slot);
    text.setColour(juce::TextEditor::outlineColourId, Colours_::slotEdge);
    // Added without being made visible; updateFailures and `finished` show it once it has text.
    page.addChildComponent(text);
}

/** Enough height for a read-only text's lines as they wrap in `width`, up to `most`. */
int textHeight(const juce::TextEditor& text, int width, int most)
{
    const auto font = text.getFont();
    // jmax keeps the divisor at least 1, so a width of 24 or less cannot divide by zero or a
    // negative number below.
    const float room = (float) juce::jmax(1, width - 24);
    int lines = 0;
    for (const auto& line : juce::StringArray::fromLines(text.getText()))
        lines += juce::jmax(1, (int) std::ceil(font.getStringWidthFloat(line) / room));
    // Example: 4 wrapped lines with a font height of 14.5 give 4 * 15 + 14 = 74, then the result
    // is held between 30 and `most`.
    return juce::jlimit(30, most, lines * (int) std::ceil(font.getHeight()) + 14);
}
} // namespace

// Controls that appear only during a scan or when there is something to show (cancel, current,
// progress bar, report, empty note, failure block) are added hidden with addChildComponent.
PluginsPage::PluginsPage(AudioEngine& e) : engine(e)
{
    scanLv2.setComponentID("scanLV2");
    scanVst3.setComponentID("scanVST3");
    cancel.setComponentID("cancelScan");
    scanLv2.onClick = [this] { startScan("LV2"); };
    scanVst3.onClick = [this] { startScan("VST3"); };
    cancel.onClick = [this] { cancelScan(); };
    addAndMakeVisible(scanLv2);
    addAndMakeVisible(scanVst3);
    addChildComponent(cancel);

    summary.setFont(EnsembloLookAndFeel::font(11.5f, false));
    summary.setColour(juce::Label::textColourId, Colours_::textDim);
    summary.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(summary);
    current.setFont(EnsembloLookAndFeel::font(11.5f, false));
    current.setColour(juce::Label::textColourId, Colours_::text);
    addChildComponent(current);
    addChildComponent(progressBar);

    addReadOnlyText(*this, report, "scanReport");

    // The page is its own ListBoxModel: getNumRows and paintListBoxItem both read `shown`, so list
    // rows index that array.
    list.setModel(this);
    list.setComponentID("pluginList");
    list.setRowHeight(22);
    list.setMultipleSelectionEnabled(true);
    emptyNote.setText("No LV2 or VST3 plug-ins known yet. Scan to find the ones installed on this computer.",
                      juce::dontSendNotification);
    emptyNote.setFont(EnsembloLookAndFeel::font(12.5f, false));
    emptyNote.setColour(juce::Label::textColourId, Colours_::textFaint);
    emptyNote.setJustificationType(juce::Justification::centred);
    // The note lies over the list; it lets clicks through so right-clicks still reach the list and
    // open its menu.
    emptyNote.setInterceptsMouseClicks(false, false);
    list.setColour(juce::ListBox::backgroundColourId, Colours_::slot);
    addAndMakeVisible(list);
    addChildComponent(emptyNote);

    removeButton.setComponentID("removePlugins");
    clearButton.setComponentID("clearPluginList");
    removeButton.setTooltip("Takes the selected plug-ins out of the list; a scan finds them again (Delete)");
    clearButton.setTooltip("Takes every scanned plug-in out of the list; the built-in processors stay");
    removeButton.onClick = [this] { removeSelected(); };
    clearButton.onClick = [this] { clearList(); };
    addAndMakeVisible(removeButton);
    addAndMakeVisible(clearButton);

    failedHeading.setFont(EnsembloLookAndFeel::font(12.5f, true));
    failedHeading.setColour(juce::Label::textColourId, Colours_::warn);
    addChildComponent(failedHeading);
    addReadOnlyText(*this, failedList, "failedPlugins");
    retryButton.setComponentID("retryFailedPlugins");
    clearFailedButton.setComponentID("clearFailedPlugins");
    retryButton.setTooltip("Scans the plug-ins that failed again, for when you have updated them");
    clearFailedButton.setTooltip("Forgets the failures: the next scan examines those plug-ins again");
    retryButton.onClick = [this] { retryFailed(); };
    clearFailedButton.onClick = [this] { clearFailed(); };
    addChildComponent(retryButton);
    addChildComponent(clearFailedButton);

    engine.pluginHost.known.addChangeListener(this);
    // Listening starts before the first fill, so a change broadcast later also refreshes the page.
    updateSummary();
}

PluginsPage::~PluginsPage()
{
    engine.pluginHost.known.removeChangeListener(this);
    // Asks a running scan to stop and waits for its thread, so the worker never outlives the
    // engine reference and `stop` flag it uses.
    stop = true;
    if (worker.joinable())
        worker.join();
}

void PluginsPage::updateSummary()
{
    // Only LV2 and VST3 descriptions go into `shown`, so other entries of the known list (the
    // built-in processors) are never listed or removable here.
    shown.clear();
    for (const auto& d : engine.pluginHost.known.getTypes())
        if (d.pluginFormatName == "LV2" || d.pluginFormatName == "VST3")
            shown.add(d);
    int effects = 0, instruments = 0;
    for (const auto& d : shown)
        ++(d.isInstrument ? instruments : effects);
    summary.setText(juce::String(effects) + " effects and " + juce::String(instruments)
                        + " instruments available. Your LV2 and VST3 plug-ins work here once scanned.",
                    juce::dontSendNotification);
    list.updateContent();
    list.repaint();
    emptyNote.setVisible(shown.isEmpty());
    // Runs after `shown` is rebuilt because updateButtons reads it to enable Clear List.
    updateFailures();
    updateButtons();
}

void PluginsPage::updateFailures()
{
    auto& host = engine.pluginHost;
    const auto failed = host.getFailed();
    const bool any = !failed.isEmpty();
    if (any)
    {
        failedHeading.setText(juce::String(failed.size()) + (failed.size() == 1 ? " plug-in" : " plug-ins")
                                  + " failed a scan and " + (failed.size() == 1 ? "is" : "are")
                                  + " skipped until you retry:",
                              juce::dontSendNotification);
        juce::String text;
        for (const auto& id : failed)
            text << host.failedName(id) << "  -  " << host.whyFailed(id) << "  (" << id << ")\n";
        // The text is rebuilt only when there are failures; with none, the old text stays in the
        // editor but the block is hidden below.
        failedList.setText(text.trimEnd(), false);
    }
    // Compared before the visibility changes, so the page is laid out again only when the failure
    // block appears or disappears.
    const bool changed = failedHeading.isVisible() != any;
    for (auto* c : { (juce::Component*) &failedHeading, (juce::Component*) &failedList,
                     (juce::Component*) &retryButton, (juce::Component*) &clearFailedButton })
        c->setVisible(any);
    if (changed)
        resized();
}

void PluginsPage::updateButtons()
{
    // While a scan runs all four list buttons are disabled, matching the early returns in the edit
    // methods.
    removeButton.setEnabled(!scanning && list.getNumSelectedRows() > 0);
    clearButton.setEnabled(!scanning && !shown.isEmpty());
    retryButton.setEnabled(!scanning);
    clearFailedButton.setEnabled(!scanning);
}

juce::PopupMenu PluginsPage::listMenu()
{
    juce::PopupMenu menu;
    const int selected = list.getNumSelectedRows();
    // With 3 rows selected the item reads "Remove 3 Plug-ins from the List"; with one it reads
    // "Remove from the List".
    menu.addItem(removeSelectedItem,
                 selected > 1 ? "Remove " + juce::String(selected) + " Plug-ins from the List"
                              : juce::String("Remove from the List"),
                 !scanning && selected > 0);
    menu.addItem(clearListItem, "Clear the List", !scanning && !shown.isEmpty());
    menu.addSeparator();
    const bool failures = !engine.pluginHost.getFailed().isEmpty();
    menu.addItem(retryFailedItem, "Retry the Plug-ins That Failed", !scanning && failures);
    menu.addItem(clearFailedItem, "Clear the List of Failed Plug-ins", !scanning && failures);
    return menu;
}

void PluginsPage::menuItemChosen(int itemId)
{
    switch (itemId)
    {
    case removeSelectedItem:
        removeSelected();
        break;
    case clearListItem:
        clearList();
        break;
    case retryFailedItem:
        retryFailed();
        break;
    case clearFailedItem:
        clearFailed();
        break;
    default:
        // A dismissed menu reports 0, which lands here and does nothing.
        break;
    }
}

void PluginsPage::showMenu()
{
    // The menu is asynchronous and the page may be deleted before a choice is made; the
    // SafePointer is then null and the choice is dropped.
    juce::Component::SafePointer<PluginsPage> self(this);
    listMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&list).withMousePosition(),
                             [self](int chosen)
                             {
                                 if (self != nullptr)
                                     self->menuItemChosen(chosen);
                             });
}

void PluginsPage::backgroundClicked(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showMenu();
}

void PluginsPage::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu())
        return;
    // Right-clicking an unselected row selects it in place of the current selection, while
    // right-clicking a selected row keeps a multiple selection for the menu to act on.
    if (!list.isRowSelected(row))
        list.selectRow(row);
    showMenu();
}

void PluginsPage::removeSelected()
{
    if (scanning)
        return;
    juce::Array<juce::PluginDescription> chosen;
    const auto rows = list.getSelectedRows();
    // Rows outside `shown` are skipped; the descriptions are copied out before the selection is
    // cleared and updateSummary rebuilds `shown`.
    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow(rows[i], shown.size()))
            chosen.add(shown.getReference(rows[i]));
    list.deselectAllRows();
    engine.pluginHost.removeFromList(chosen);
    updateSummary();
}

void PluginsPage::clearList()
{
    if (scanning)
        return;
    list.deselectAllRows();
    engine.pluginHost.clearList();
    updateSummary();
}

void PluginsPage::clearFailed()
{
    if (scanning)
        return;
    engine.pluginHost.forgetFailures();
    updateSummary();
}

void PluginsPage::retryFailed()
{
    if (scanning)
        return;
    auto& host = engine.pluginHost;
    juce::StringArray formats;
    // Gathers each format once from the failed ids; an id whose format is unknown is left out.
    for (const auto& id : host.getFailed())
        if (const auto format = host.formatOf(id); format.isNotEmpty())
            formats.addIfNotAlreadyThere(format);
    // Failures are forgotten before scanning so the scan examines those plug-ins again; if no
    // format was found they are still forgotten and no scan starts.
    host.forgetFailures();
    updateSummary();
    if (formats.isEmpty())
        return;
    formats.sort(false); // LV2 before VST3, as the scan buttons stand
    queuedFormats = formats;
    startQueuedScan();
}

void PluginsPage::startQueuedScan()
{
    // The head is removed before startScan so that `finished` continues with the format after it.
    const auto next = queuedFormats[0];
    queuedFormats.remove(0);
    startScan(next);
}

void PluginsPage::visibilityChanged()
{
    if (isVisible())
        updateSummary();
}

void PluginsPage::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateSummary();
}

int PluginsPage::getNumRows()
{
    return shown.size();
}

void PluginsPage::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (!juce::isPositiveAndBelow(row, shown.size()))
        return;
    const auto& d = shown.getReference(row);
    if (selected)
        g.fillAll(Colours_::slotPlugin2);
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(12.0f, false));
    g.drawText(d.name, 8, 0, width / 2 - 8, height, juce::Justification::centredLeft, true);
    g.setColour(Colours_::textDim);
    g.drawText(d.manufacturerName, width / 2, 0, width / 4, height, juce::Justification::centredLeft, true);
    g.drawText(d.pluginFormatName + (d.isInstrument ? "  Instrument" : "  Effect"), width * 3 / 4, 0,
               width / 4 - 8, height, juce::Justification::centredLeft, true);
}

void PluginsPage::startScan(const juce::String& formatName)
{
    if (scanning)
        return;
    // A std::thread that is still joinable must be joined before it is assigned again, otherwise
    // std::terminate is called.
    if (worker.joinable())
        worker.join();
    scanning = true;
    stop = false;
    examined = 0;
    // A negative value makes the ProgressBar show an indeterminate bar, since the number of
    // plug-ins is unknown.
    progress = -1.0;
    progressBar.setTextToDisplay("Scanning " + formatName + " plug-ins...");
    current.setText("Looking for " + formatName + " plug-ins...", juce::dontSendNotification);
    report.setVisible(false);
    for (auto* c :
         { (juce::Component*) &progressBar, (juce::Component*) &current, (juce::Component*) &cancel })
        c->setVisible(true);
    scanLv2.setEnabled(false);
    scanVst3.setEnabled(false);
    updateButtons();
    resized();

    // the scan blocks while each plug-in is examined in a child process: it runs on its own thread
    // and reports back to the message thread only while this page exists
    juce::Component::SafePointer<PluginsPage> self(this);
    // The thread uses `this` only for `engine` and `stop`, which stay valid because the destructor
    // joins it; message-thread callbacks go through `self` because they can run after the page is
    // gone.
    worker = std::thread(
        [this, formatName, self]
        {
            auto result = engine.pluginHost.scan(
                formatName, {},
                [self](const juce::String& plugin)
                {
                    juce::MessageManager::callAsync(
                        [self, plugin]
                        {
                            // Progress arriving once the scan has finished or the page is gone is
                            // dropped.
                            if (self == nullptr || !self->scanning)
                                return;
                            // Counted on the message thread, from the 0 set when the scan started.
                            ++self->examined;
                            self->current.setText("Examining " + juce::File(plugin).getFileName() + "  ("
                                                      + juce::String(self->examined) + ")",
                                                  juce::dontSendNotification);
                            self->progressBar.setTextToDisplay(
                                juce::File(plugin).getFileNameWithoutExtension());
                        });
                },
                &stop);
            // The result is copied into the callback, so it stays valid after the worker ends.
            juce::MessageManager::callAsync(
                [self, result, formatName]
                {
                    if (self != nullptr)
                        self->finished(result, formatName);
                });
        });
}

void PluginsPage::cancelScan()
{
    // Only raises the flag; the page keeps its scanning state until the worker returns and
    // `finished` runs.
    stop = true;
    current.setText("Cancelling...", juce::dontSendNotification);
}

void PluginsPage::finished(const PluginHost::ScanResult& result, const juce::String& formatName)
{
    // Cleared first so later progress messages are ignored and a queued scan can start; this call
    // is the worker's last step, so the join returns promptly.
    scanning = false;
    if (worker.joinable())
        worker.join();
    for (auto* c :
         { (juce::Component*) &progressBar, (juce::Component*) &current, (juce::Component*) &cancel })
        c->setVisible(false);
    scanLv2.setEnabled(true);
    scanVst3.setEnabled(true);

    juce::String text;
    // Example: one VST3 plug-in in 2.34 s gives "Scanned 1 VST3 plug-in in 2.3 s. None failed."
    text << (result.cancelled ? "Scan cancelled after " : "Scanned ") << result.examined << " " << formatName
         << " plug-in" << (result.examined == 1 ? "" : "s") << " in " << juce::String(result.seconds, 1)
         << " s. ";
    if (result.failed.isEmpty())
        text << "None failed.";
    else
    {
        text << result.failed.size() << " failed and will be skipped:\n";
        for (const auto& id : result.failed)
        {
            const auto why = result.reasons.find(id);
            text << "  " << id << "  -  "
                 << (why != result.reasons.end() ? why->second : juce::String("failed")) << "\n";
        }
    }
    report.setText(text, false);
    report.setVisible(true);
    updateSummary();
    // The report became visible, so the layout must be redone to give it room.
    resized();

    // a retry goes on with the next format (unless the player cancelled)
    if (!queuedFormats.isEmpty() && !result.cancelled)
        startQueuedScan();
    else
        queuedFormats.clear();
}

void PluginsPage::resized()
{
    // The scan buttons sit in a fixed row; everything else is stacked in `area`, starting 50 px
    // down with 20 px side margins.
    scanLv2.setBounds(20, 14, 200, 28);
    scanVst3.setBounds(scanLv2.getRight() + 10, 14, 180, 28);
    cancel.setBounds(scanVst3.getRight() + 10, 14, 90, 28);
    auto area = getLocalBounds().reduced(20, 0).withTrimmedTop(50).withTrimmedBottom(16);
    summary.setBounds(area.removeFromTop(36));
    // Optional blocks take space only while visible, so whoever shows or hides one must call
    // resized afterwards (startScan, finished and updateFailures do).
    if (progressBar.isVisible())
    {
        progressBar.setBounds(area.removeFromTop(22));
        current.setBounds(area.removeFromTop(24));
    }
    if (report.isVisible())
    {
        report.setBounds(
            area.removeFromTop(juce::jmin(textHeight(report, area.getWidth(), 140), area.getHeight() / 3)));
        area.removeFromTop(8);
    }
    if (failedHeading.isVisible())
    {
        failedHeading.setBounds(area.removeFromTop(20));
        failedList.setBounds(area.removeFromTop(
            juce::jmin(textHeight(failedList, area.getWidth(), 88), area.getHeight() / 4)));
        area.removeFromTop(6);
        auto row = area.removeFromTop(28);
        retryButton.setBounds(row.removeFromLeft(130));
        row.removeFromLeft(10);
        clearFailedButton.setBounds(row.removeFromLeft(150));
        area.removeFromTop(10);
    }
    // The Remove and Clear buttons are taken from the bottom first, so the list fills whatever
    // height remains between them and the blocks above.
    auto bottom = area.removeFromBottom(28);
    area.removeFromBottom(8);
    removeButton.setBounds(bottom.removeFromLeft(100));
    bottom.removeFromLeft(10);
    clearButton.setBounds(bottom.removeFromLeft(110));
    list.setBounds(area);
    // The empty note covers the top of the list, at most 80 px tall.
    emptyNote.setBounds(area.withHeight(juce::jmin(area.getHeight(), 80)));
}

} // namespace kt
