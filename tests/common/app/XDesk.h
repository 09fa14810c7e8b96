#pragma once

// The test's X server as a person at it and a bare window manager see it: pointer clicks and keys made
// through the XTEST extension (so they reach whichever window holds the pointer or the keyboard, as a
// person's do), and the facts a window manager reads of a top-level window. It drives the application
// in this process, or the real binary in another. Xlib stays inside the source: its macros (None,
// KeyPress, Bool) would rewrite Qt's names in a test that includes it.

#include "common/app/ClickSpacing.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <memory>
#include <optional>

namespace qm::test {

class XDesk {
public:
    // What a click, a key or a turn of the wheel waits for before it returns.
    enum class Delivery {
        // A window of this process has had it: false when none had it.
        toThisProcess,
        // Only that the X server has it (always true): the windows are another process's (the real
        // binary's), or the key is one no window takes (a global hot key). The test waits for what it does.
        unobserved,
    };

    explicit XDesk(Delivery delivery = Delivery::toThisProcess);
    ~XDesk();
    XDesk(const XDesk&) = delete;
    XDesk& operator=(const XDesk&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // A click of the primary button at `at` (screen coordinates), with these modifier keys held. Waits
    // until a window of this process has had the button's release; false when none had it.
    bool click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A click of `button` (Qt::RightButton: the secondary one) at `at`.
    bool click(QPoint at, Qt::MouseButton button);
    // Turns the wheel over `at`: down (towards the end of what is under it) for positive notches, up for
    // negative ones. Waits until a window of this process has had every notch.
    bool scroll(QPoint at, int notches);
    // Moves the pointer to `at`, pressing nothing.
    void moveTo(QPoint at);
    // One key (Qt::Key_Tab, Qt::Key_A, ...) with these modifier keys held. Waits until a window of this
    // process has had the key (and done what it does); false when none had it.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The key `presses` times in a row with the modifier keys held throughout, as a key held down
    // repeats: the X server has every press before the application has read the first. Waits until
    // windows of this process have had them all; false when they did not.
    bool pressRepeatedly(Qt::Key key, Qt::KeyboardModifiers modifiers, int presses);
    // The key with the modifier keys held, letting go of the modifiers before the key.
    bool pressLettingGoOfModifiersFirst(Qt::Key key, Qt::KeyboardModifiers modifiers);
    // Letters (a capital with Shift), digits, '.', '-', '/' and spaces, one key each.
    bool type(const QString& text);

    // Holds the key with these modifiers on the whole screen, as another program's global shortcut
    // does; false when a client holds it already. ungrabKey lets go of it.
    bool grabKey(Qt::Key key, Qt::KeyboardModifiers modifiers);
    void ungrabKey(Qt::Key key, Qt::KeyboardModifiers modifiers);

    // The window manager's view of the top-level window `window`: its title, the window it is
    // transient for (0 for none), whether it is a child of the screen's root (a window of its own),
    // and a close request as its title bar's close button sends one.
    QString title(WId window);
    WId transientFor(WId window);
    bool isTopLevel(WId window);
    void askToClose(WId window);
    // Whether it is shown (mapped, on a bare X server where no window manager reparents it).
    bool isMapped(WId window);
    // Its place and size on the screen.
    QRect frame(WId window);
    // Resizes it, as a window manager does when the person drags its edge.
    void resize(WId window, QSize size);
    // Its kinds (_NET_WM_WINDOW_TYPE), by their atoms' names, first the one it prefers.
    QStringList windowTypes(WId window);
    // Its states (_NET_WM_STATE), by their atoms' names: _NET_WM_STATE_ABOVE for one kept above others.
    QStringList states(WId window);
    // The smallest and the largest size it accepts (WM_NORMAL_HINTS); invalid where it gives none.
    QSize minimumSize(WId window);
    QSize maximumSize(WId window);
    // The decorations its Motif hints ask of the window manager (0: none), when they ask any.
    std::optional<unsigned long> decorations(WId window);
    // The icon it gives the taskbar and the window switcher (_NET_WM_ICON), at its largest size; null
    // when it has none.
    QImage windowIcon(WId window);

    // The top-level windows titled `title`, bottom to top.
    QList<WId> windowsTitled(const QString& title);
    // The shown top-level windows of the process `pid` (_NET_WM_PID), bottom to top.
    QList<WId> shownWindowsOf(qint64 pid);
    // Where `window` is in the stacking order of the top-level windows (higher is in front), or -1.
    int stackingIndex(WId window);
    // The shown top-level windows and their titles, bottom to top, for a failure's message.
    QString stacking();
    // Waits until no client holds the pointer: a window manager that takes a click to bring a window
    // forward holds it until it has passed the click on to the window, and a window holds it from a
    // press to its release. After it, whatever this desk sends reaches the windows after the click.
    // False when the pointer is still held after `milliseconds`.
    bool waitForPointer(int milliseconds = 30000);
    // The window the X server gives the keys to (0 for none).
    WId inputFocus();
    // Maps a small window of no application and gives it the keyboard, as switching to another
    // program does; a click into the application brings it back.
    void focusElsewhere();

    // What the screen shows in `area`.
    QImage grab(QRect area);

private:
    class Deliveries;
    bool clickButton(QPoint at, Qt::KeyboardModifiers modifiers, unsigned int button);
    bool waitForKeys(int before, int presses);
    QList<WId> topLevelWindows();
    QStringList atomNames(WId window, const char* property);

    struct _XDisplay* m_display;
    ClickSpacing m_spacing;
    // None when what is sent goes unobserved.
    std::unique_ptr<Deliveries> m_deliveries;
    unsigned long m_elsewhere = 0;
};

} // namespace qm::test
