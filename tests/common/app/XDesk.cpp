/*
 * Acts as a person at an X11 desktop: it sends fake mouse and key input through the XTEST
 * extension and reads window properties, geometry, stacking and pixels over its own connection to
 * the X server. Clicks, scrolls and key presses are queued and synced to the server; then, when a
 * Deliveries counter exists, the method waits up to ten seconds for this process's count to rise,
 * and without one it returns true after the sync. The count is noted before the input is sent, so
 * that the wait sees just what came after.
 */
#include "XDesk.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QTest>

#include <cstdlib>
#include <vector>

namespace qm::test {

// Counts what the X server handed to this process's windows: a key press (other than a modifier's)
// or a key taken as a shortcut, a button release, a turn of the wheel.
class XDesk::Deliveries : public QObject {
public:
    Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
    int keys = 0;
    int releases = 0;
    int wheels = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A shortcut's key goes to the shortcut alone, never to a window.
        if (event->type() == QEvent::Shortcut)
            ++keys;
        // The window takes each event first; its widgets after it.
        if (qobject_cast<QWindow*>(watched)) {
            if (event->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                // Ctrl+Shift+A reaches the window as three presses and counts as one, so
                // waitForKeys() can count in keys asked for.
                if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt)
                    ++keys;
            } else if (event->type() == QEvent::MouseButtonRelease) {
                ++releases;
            } else if (event->type() == QEvent::Wheel) {
                ++wheels;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace qm::test

// After Qt's names are used: Xlib's macros (KeyPress, None, Bool) would rewrite them.
#include "common/XTestKeys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qm::test {

namespace {

// Gives the unshifted symbol, since Shift is pressed as a key of its own: Key_C becomes XK_a + 2,
// which is XK_c. A key outside the table and the three ranges ends the program.
KeySym keysymOf(Qt::Key key)
{
    static const QHash<int, KeySym> special{
        {Qt::Key_Tab, XK_Tab},       {Qt::Key_Backtab, XK_Tab},   {Qt::Key_Return, XK_Return},
        {Qt::Key_Enter, XK_KP_Enter}, {Qt::Key_Escape, XK_Escape}, {Qt::Key_Space, XK_space},
        {Qt::Key_Up, XK_Up},         {Qt::Key_Down, XK_Down},     {Qt::Key_Left, XK_Left},
        {Qt::Key_Right, XK_Right},   {Qt::Key_Home, XK_Home},     {Qt::Key_End, XK_End},
        {Qt::Key_Backspace, XK_BackSpace}, {Qt::Key_Period, XK_period}, {Qt::Key_Minus, XK_minus},
        {Qt::Key_Comma, XK_comma},   {Qt::Key_Slash, XK_slash},
    };
    if (const auto found = special.constFind(key); found != special.constEnd())
        return *found;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return XK_F1 + (key - Qt::Key_F1);
    qFatal("XDesk has no key for Qt key %#x", unsigned(key));
}

// The modifier keys held for `modifiers`, in the order they go down.
std::vector<KeySym> modifierKeys(Qt::KeyboardModifiers modifiers)
{
    std::vector<KeySym> keys;
    if (modifiers & Qt::ControlModifier)
        keys.push_back(XK_Control_L);
    if (modifiers & Qt::AltModifier)
        keys.push_back(XK_Alt_L);
    if (modifiers & Qt::ShiftModifier)
        keys.push_back(XK_Shift_L);
    return keys;
}

unsigned int modifierMask(Qt::KeyboardModifiers modifiers)
{
    return ((modifiers & Qt::ControlModifier) ? ControlMask : 0u) | ((modifiers & Qt::AltModifier) ? Mod1Mask : 0u)
        | ((modifiers & Qt::ShiftModifier) ? ShiftMask : 0u);
}

// The property `name` of `window` in 32-bit items (for a window property, each item is a long).
std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name, long items = 1 << 20)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // A property that is absent or not in 32-bit format gives an empty list. Xlib may hand over a
    // buffer even when the format is wrong, so it is freed outside this test.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, items, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success && data && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

// The window's WM_NORMAL_HINTS; no flags where it gives none.
XSizeHints sizeHints(Display* display, ::Window window)
{
    XSizeHints hints{};
    long given = 0;
    if (!XGetWMNormalHints(display, window, &hints, &given))
        hints.flags = 0;
    return hints;
}

// Set while grabKey waits for the X server's answer.
bool grabRefused = false;

} // namespace

// Opens the display that DISPLAY names; m_display is null when that fails. The counter is made
// just for toThisProcess, since input that goes to another program cannot be seen here, and it
// needs the application object to exist already.
XDesk::XDesk(Delivery delivery)
    : m_display(XOpenDisplay(nullptr))
    , m_deliveries(delivery == Delivery::toThisProcess ? std::make_unique<Deliveries>() : nullptr)
{
}

XDesk::~XDesk()
{
    // Closing the connection also makes the server drop what was made through it: the window of
    // focusElsewhere() and any key still grabbed.
    if (m_display)
        XCloseDisplay(m_display);
}

bool XDesk::click(QPoint at, Qt::KeyboardModifiers modifiers)
{
    return clickButton(at, modifiers, 1);
}

bool XDesk::click(QPoint at, Qt::MouseButton button)
{
    return clickButton(at, Qt::NoModifier, button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1);
}

bool XDesk::clickButton(QPoint at, Qt::KeyboardModifiers modifiers, unsigned int button)
{
    const int before = m_deliveries ? m_deliveries->releases : 0;
    m_spacing.before(at, button);
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    const std::vector<KeySym> held = modifierKeys(modifiers);
    queueKeys(m_display, held, true);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    queueKeys(m_display, {held.rbegin(), held.rend()}, false);
    XSync(m_display, False);
    // The release is waited for because it ends the click; qWaitFor runs the event loop meanwhile,
    // without which the filter would see nothing.
    return !m_deliveries || QTest::qWaitFor([&] { return m_deliveries->releases > before; }, 10000);
}

bool XDesk::scroll(QPoint at, int notches)
{
    const int before = m_deliveries ? m_deliveries->wheels : 0;
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    // Positive notches scroll down: by X convention wheel button 5 is down and 4 is up. So -3
    // sends button 4 three times, and 0 sends no button and is met at once.
    const unsigned int button = notches > 0 ? 5 : 4;
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
    XSync(m_display, False);
    return !m_deliveries || QTest::qWaitFor([&] { return m_deliveries->wheels >= before + std::abs(notches); }, 10000);
}

void XDesk::moveTo(QPoint at)
{
    // Returns once the server has handled the move; unlike a click, it does not wait for Qt to see
    // it.
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    XSync(m_display, False);
}

bool XDesk::press(Qt::Key which, Qt::KeyboardModifiers modifiers)
{
    return pressRepeatedly(which, modifiers, 1);
}

bool XDesk::pressRepeatedly(Qt::Key which, Qt::KeyboardModifiers modifiers, int presses)
{
    const int before = m_deliveries ? m_deliveries->keys : 0;
    const KeySym symbol = keysymOf(which);
    // keysymOf() maps Backtab to plain Tab, so Shift has to be added to make it go backwards.
    if (which == Qt::Key_Backtab)
        modifiers |= Qt::ShiftModifier;
    const std::vector<KeySym> held = modifierKeys(modifiers);
    queueKeys(m_display, held, true);
    // The modifiers stay down through the repeats: Ctrl+Tab with 3 presses is Ctrl down, three
    // times Tab down and up, Ctrl up. From a count of 4 it then waits for 7.
    for (int i = 0; i < presses; ++i) {
        queueKeys(m_display, {symbol}, true);
        queueKeys(m_display, {symbol}, false);
    }
    queueKeys(m_display, {held.rbegin(), held.rend()}, false);
    XSync(m_display, False);
    return waitForKeys(before, presses);
}

bool XDesk::pressLettingGoOfModifiersFirst(Qt::Key which, Qt::KeyboardModifiers modifiers)
{
    // No Shift is added for Backtab here, unlike in pressRepeatedly(), so the caller has to pass
    // it.
    const int before = m_deliveries ? m_deliveries->keys : 0;
    std::vector<KeySym> keys = modifierKeys(modifiers);
    keys.push_back(keysymOf(which));
    pressAndRelease(m_display, keys, keys);
    return waitForKeys(before, 1);
}

bool XDesk::waitForKeys(int before, int presses)
{
    return !m_deliveries || QTest::qWaitFor([&] { return m_deliveries->keys >= before + presses; }, 10000);
}

bool XDesk::type(const QString& text)
{
    for (const QChar c : text) {
        // Text is to keep to spaces, full stops, hyphens, slashes, digits and the letters a to z
        // in either case, as the last branch counts from 'a'. 'C' is lowered to 'c', 2 after 'a',
        // and so becomes Key_C with Shift.
        Qt::Key which = Qt::Key_Space;
        if (c == QLatin1Char('.'))
            which = Qt::Key_Period;
        else if (c == QLatin1Char('-'))
            which = Qt::Key_Minus;
        else if (c == QLatin1Char('/'))
            which = Qt::Key_Slash;
        else if (c.isDigit())
            which = Qt::Key(Qt::Key_0 + c.digitValue());
        else if (c != QLatin1Char(' '))
            which = Qt::Key(Qt::Key_A + (c.toLower().unicode() - 'a'));
        if (!press(which, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier))
            return false;
    }
    return true;
}

bool XDesk::grabKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // The refusal comes as an error, which Xlib's own handler would answer by ending the program.
    XSync(m_display, False);
    // The sync above lets errors of earlier requests go to the old handler, so a BadAccess seen
    // from here on is this grab's.
    grabRefused = false;
    // Xlib takes a plain function for the whole process, so the lambda can capture nothing and
    // reports through grabRefused.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess)
            grabRefused = true;
        return 0;
    });
    // The server answers BadAccess when another client has already grabbed this key with these
    // modifiers.
    XGrabKey(m_display, XKeysymToKeycode(m_display, keysymOf(key)), modifierMask(modifiers), DefaultRootWindow(m_display),
             True, GrabModeAsync, GrabModeAsync);
    // XGrabKey is just queued; this sync brings its error in while the temporary handler is still
    // set.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return !grabRefused;
}

void XDesk::ungrabKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    XUngrabKey(m_display, XKeysymToKeycode(m_display, keysymOf(key)), modifierMask(modifiers), DefaultRootWindow(m_display));
    XSync(m_display, False);
}

QString XDesk::title(WId window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString text;
    if (XGetWindowProperty(m_display, ::Window(window), XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success && data && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(items));
    if (data)
        XFree(data);
    return text;
}

WId XDesk::transientFor(WId window)
{
    ::Window owner = 0;
    return XGetTransientForHint(m_display, ::Window(window), &owner) ? WId(owner) : WId(0);
}

bool XDesk::isTopLevel(WId window)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, ::Window(window), &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    // Under a window manager that puts windows into frames, the parent is the frame and this is
    // false.
    return parent == root;
}

void XDesk::askToClose(WId window)
{
    // Asks as a window manager does, so the program can react, for instance with a question, and
    // the window may stay open.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window);
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, ::Window(window), False, NoEventMask, &event);
    XSync(m_display, False);
}

bool XDesk::isMapped(WId window)
{
    XWindowAttributes attributes;
    // IsViewable needs the window and all its ancestors mapped, so a window inside a hidden frame
    // counts as not mapped.
    return XGetWindowAttributes(m_display, ::Window(window), &attributes) && attributes.map_state == IsViewable;
}

QRect XDesk::frame(WId window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, ::Window(window), &attributes))
        return {};
    // On the screen: a window manager puts the window into a frame of its own, which its place is
    // relative to.
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // Turns the window's own origin into screen coordinates: at (4, 24) in a borderless frame at
    // (100, 100) it gives (104, 124).
    if (!XTranslateCoordinates(m_display, ::Window(window), DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

void XDesk::resize(WId window, QSize size)
{
    XResizeWindow(m_display, ::Window(window), unsigned(size.width()), unsigned(size.height()));
    XSync(m_display, False);
}

QStringList XDesk::atomNames(WId window, const char* property)
{
    QStringList names;
    for (const unsigned long atom : cardinals(m_display, ::Window(window), property)) {
        if (char* name = XGetAtomName(m_display, Atom(atom))) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

QStringList XDesk::windowTypes(WId window)
{
    return atomNames(window, "_NET_WM_WINDOW_TYPE");
}

QStringList XDesk::states(WId window)
{
    return atomNames(window, "_NET_WM_STATE");
}

QSize XDesk::minimumSize(WId window)
{
    const XSizeHints hints = sizeHints(m_display, ::Window(window));
    // The numbers count only where the flag is set; otherwise the size is invalid, which differs
    // from 0 by 0.
    return hints.flags & PMinSize ? QSize(hints.min_width, hints.min_height) : QSize();
}

QSize XDesk::maximumSize(WId window)
{
    const XSizeHints hints = sizeHints(m_display, ::Window(window));
    return hints.flags & PMaxSize ? QSize(hints.max_width, hints.max_height) : QSize();
}

std::optional<unsigned long> XDesk::decorations(WId window)
{
    // Flags, functions, decorations, input mode, status; the flags' second bit says decorations are given.
    const std::vector<unsigned long> hints = cardinals(m_display, ::Window(window), "_MOTIF_WM_HINTS", 5);
    // nullopt means that the window says nothing about decorations, while 0 means that it asks for
    // none: {2, 0, 0, 0, 0} gives 0.
    if (hints.size() < 3 || !(hints[0] & 0x2))
        return std::nullopt;
    return hints[2];
}

QImage XDesk::windowIcon(WId window)
{
    // Width, height and that many ARGB pixels, for each size in turn.
    const std::vector<unsigned long> icon = cardinals(m_display, ::Window(window), "_NET_WM_ICON");
    QImage largest;
    // An entry takes 2 + width * height items, so after a 16 by 16 icon the next starts 258
    // further on. The loop condition keeps at + 2 within the list, so the subtraction below cannot
    // wrap round.
    for (std::size_t at = 0; at + 2 <= icon.size();) {
        const std::size_t width = icon[at], height = icon[at + 1];
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || icon.size() - at - 2 < width * height)
            break;
        if (int(width) > largest.width()) {
            largest = QImage(int(width), int(height), QImage::Format_ARGB32);
            // Pixels run row by row: with width 16, pixel 35 is at x 3, y 2. The mask is there
            // because an item may be a 64-bit long.
            for (std::size_t p = 0; p < width * height; ++p)
                largest.setPixel(int(p % width), int(p / width), QRgb(icon[at + 2 + p] & 0xffffffffu));
        }
        at += 2 + width * height;
    }
    return largest;
}

QList<WId> XDesk::topLevelWindows()
{
    // Under a window manager, which puts each window into a frame of its own, the windows it manages,
    // in the order it stacks them (bottom to top); on a bare X server the root's children, the same way.
    QList<WId> windows;
    for (const unsigned long managed : cardinals(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST_STACKING"))
        windows << WId(managed);
    if (!windows.isEmpty())
        return windows;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return windows;
    // The root's children include unmapped windows, so callers that want shown ones check
    // isMapped() as well.
    for (unsigned int i = 0; i < count; ++i)
        windows << WId(children[i]);
    if (children)
        XFree(children);
    return windows;
}

QList<WId> XDesk::windowsTitled(const QString& title)
{
    QList<WId> found = topLevelWindows();
    found.removeIf([&](WId window) { return this->title(window) != title; });
    return found;
}

QList<WId> XDesk::shownWindowsOf(qint64 pid)
{
    QList<WId> found = topLevelWindows();
    found.removeIf([&](WId window) {
        const std::vector<unsigned long> owner = cardinals(m_display, ::Window(window), "_NET_WM_PID", 1);
        return owner.size() != 1 || qint64(owner[0]) != pid || !isMapped(window);
    });
    return found;
}

int XDesk::stackingIndex(WId window)
{
    // A higher index is nearer the top; -1 means not listed. Indexes from separate calls compare
    // just while the stacking stays the same.
    return int(topLevelWindows().indexOf(window));
}

QString XDesk::stacking()
{
    QString text;
    for (const WId window : topLevelWindows()) {
        if (isMapped(window))
            text += QStringLiteral("%1 \"%2\"; ").arg(window).arg(title(window));
    }
    return text;
}

bool XDesk::waitForPointer(int milliseconds)
{
    return QTest::qWaitFor([&] {
        // The grab fails while another client holds the pointer, as an open menu does. Success is
        // all that is wanted, so the pointer is given back at once, and synced so that the next
        // click is not caught by this grab.
        const int grabbed = XGrabPointer(m_display, DefaultRootWindow(m_display), False, 0, GrabModeAsync, GrabModeAsync,
                                         0, 0, CurrentTime);
        if (grabbed != GrabSuccess)
            return false;
        XUngrabPointer(m_display, CurrentTime);
        XSync(m_display, False);
        return true;
    }, milliseconds);
}

WId XDesk::inputFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // X uses 0 for no focus and 1 for focus that follows the pointer; neither is a window, so both
    // give 0.
    return focus > PointerRoot ? WId(focus) : WId(0);
}

void XDesk::focusElsewhere()
{
    // The window is made once and kept for later calls. X gives the focus to viewable windows
    // alone, so it is mapped first.
    if (!m_elsewhere) {
        m_elsewhere = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 1200, 960, 40, 40, 0, 0, 0);
        XMapWindow(m_display, m_elsewhere);
        XSync(m_display, False);
    }
    XSetInputFocus(m_display, m_elsewhere, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

QImage XDesk::grab(QRect area)
{
    // Reading the root takes in the visible parts of the windows on it, whichever program owns
    // them. The area has to lie on the screen, or X refuses the request.
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage copy(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        // Takes the low 24 bits as the colour and makes the pixel opaque: 0x336699 becomes
        // 0xff336699.
        for (int x = 0; x < area.width(); ++x)
            copy.setPixel(x, y, QRgb(XGetPixel(image, x, y) & 0xffffff) | 0xff000000u);
    }
    XDestroyImage(image);
    return copy;
}

} // namespace qm::test
