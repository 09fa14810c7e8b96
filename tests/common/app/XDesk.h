#pragma once

// The test's X server as a person at it and a bare window manager see it: pointer clicks and keys made
// through the XTEST extension (so they reach whichever window holds the pointer or the keyboard, as a
// person's do), and the facts a window manager reads of a top-level window. Xlib stays inside the
// source: its macros (None, KeyPress, Bool) would rewrite Qt's names in a test that includes it.

#include "common/app/ClickSpacing.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWindow>

#include <memory>

namespace qm::test {

class XDesk {
public:
    XDesk();
    ~XDesk();
    XDesk(const XDesk&) = delete;
    XDesk& operator=(const XDesk&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // A click of the primary button at `at` (screen coordinates), with these modifier keys held. Waits
    // until a window of this process has had the button's release; false when none had it.
    bool click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // One key (Qt::Key_Tab, Qt::Key_A, ...) with these modifier keys held. Waits until a window of this
    // process has had the key (and done what it does); false when none had it.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The key `presses` times in a row with the modifier keys held throughout, as a key held down
    // repeats: the X server has every press before the application has read the first. Waits until
    // windows of this process have had them all; false when they did not.
    bool pressRepeatedly(Qt::Key key, Qt::KeyboardModifiers modifiers, int presses);
    // Lower-case letters, digits, '.', '-' and spaces, one key each.
    bool type(const QString& text);

    // The window manager's view of the top-level window `window`: its title, the window it is
    // transient for (0 for none), whether it is a child of the screen's root (a window of its own),
    // and a close request as its title bar's close button sends one.
    QString title(WId window);
    WId transientFor(WId window);
    bool isTopLevel(WId window);
    void askToClose(WId window);
    // The window the X server gives the keys to (0 for none).
    WId inputFocus();

    // What the screen shows in `area`.
    QImage grab(QRect area);

private:
    class Deliveries;
    void key(unsigned long keysym, bool down);

    struct _XDisplay* m_display;
    ClickSpacing m_spacing;
    std::unique_ptr<Deliveries> m_deliveries;
};

} // namespace qm::test
