#include "SettingsEscapeCapture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace qm::ui {

namespace {

// Whether `window` has a visible window of its own (a menu, popover or sheet), at any depth.
bool hasVisibleOwnWindow(const QWindow* window)
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* candidate : windows) {
        if (candidate == window || !candidate->isVisible())
            continue;
        for (const QWindow* owner = candidate->transientParent(); owner; owner = owner->transientParent()) {
            if (owner == window)
                return true;
        }
    }
    return false;
}

// Qt Quick Controls put a window's open popups into its overlay item, a child of the content item.
bool hasOpenOverlayPopup(const QQuickWindow* window)
{
    const auto children = window->contentItem()->childItems();
    for (const QQuickItem* child : children) {
        if (qstrcmp(child->metaObject()->className(), "QQuickOverlay") != 0)
            continue;
        const auto popups = child->childItems();
        for (const QQuickItem* popup : popups) {
            if (popup->isVisible())
                return true;
        }
    }
    return false;
}

bool isComposing(const QWindow* window)
{
    // The text items say whether an input method holds text that is not yet committed.
    const QObject* focus = window->focusObject();
    return focus && focus->property("inputMethodComposing").toBool();
}

} // namespace

SettingsEscapeCapture::SettingsEscapeCapture(QQuickItem* parent) : QQuickItem(parent) {}

SettingsEscapeCapture::~SettingsEscapeCapture() { stop(); }

void SettingsEscapeCapture::setShortcutRecording(bool recording)
{
    if (m_shortcutRecording == recording)
        return;
    m_shortcutRecording = recording;
    Q_EMIT shortcutRecordingChanged();
}

void SettingsEscapeCapture::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        if (data.window)
            start(data.window);
        else
            stop();
    }
}

void SettingsEscapeCapture::start(QQuickWindow* window)
{
    stop();
    m_watched = window;
    qApp->installEventFilter(this);
    Q_EMIT watchingChanged();
}

void SettingsEscapeCapture::stop()
{
    if (!m_watched && !qApp)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    if (m_watched) {
        m_watched = nullptr;
        Q_EMIT watchingChanged();
    }
}

bool SettingsEscapeCapture::closesSettings(QObject* receiver, const QKeyEvent& event) const
{
    constexpr auto modifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.key() != Qt::Key_Escape || (event.modifiers() & modifiers) || event.isAutoRepeat() || m_shortcutRecording)
        return false;
    QQuickWindow* window = m_watched.data();
    if (!window || window != this->window())
        return false;
    // The press must be for this window: the window itself, or (for the shortcut pass) its focus item.
    if (receiver != window && receiver != window->focusObject())
        return false;
    return window->isActive() && QGuiApplication::focusWindow() == window && !QGuiApplication::modalWindow()
        && !hasVisibleOwnWindow(window) && !hasOpenOverlayPopup(window) && !isComposing(window);
}

bool SettingsEscapeCapture::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape that will close the settings is kept from the window's shortcuts, so it arrives as a
        // key press.
        if (closesSettings(watched, *static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && watched == m_watched.data()
        && closesSettings(watched, *static_cast<QKeyEvent*>(event))) {
        Q_EMIT dismiss();
        return true;
    }
    return false;
}

} // namespace qm::ui
