#include "XDesk.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QTest>

namespace qm::test {

// Counts what the X server handed to this process's windows: a key press (other than a modifier's)
// or a key taken as a shortcut, a button release.
class XDesk::Deliveries : public QObject {
public:
    Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
    int keys = 0;
    int releases = 0;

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
                if (key != Qt::Key_Control && key != Qt::Key_Shift)
                    ++keys;
            } else if (event->type() == QEvent::MouseButtonRelease) {
                ++releases;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace qm::test

// After Qt's names are used: Xlib's macros (KeyPress, None, Bool) would rewrite them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qm::test {

namespace {

KeySym keysymOf(Qt::Key key)
{
    static const QHash<int, KeySym> special{
        {Qt::Key_Tab, XK_Tab},       {Qt::Key_Backtab, XK_Tab},   {Qt::Key_Return, XK_Return},
        {Qt::Key_Enter, XK_KP_Enter}, {Qt::Key_Escape, XK_Escape}, {Qt::Key_Space, XK_space},
        {Qt::Key_Up, XK_Up},         {Qt::Key_Down, XK_Down},     {Qt::Key_Left, XK_Left},
        {Qt::Key_Right, XK_Right},   {Qt::Key_Home, XK_Home},     {Qt::Key_End, XK_End},
        {Qt::Key_Backspace, XK_BackSpace}, {Qt::Key_Period, XK_period}, {Qt::Key_Minus, XK_minus},
    };
    if (const auto found = special.constFind(key); found != special.constEnd())
        return *found;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    return NoSymbol;
}

} // namespace

XDesk::XDesk()
    : m_display(XOpenDisplay(nullptr))
    , m_deliveries(std::make_unique<Deliveries>())
{
}

XDesk::~XDesk()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XDesk::key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False, CurrentTime);
}

bool XDesk::click(QPoint at, Qt::KeyboardModifiers modifiers)
{
    const int before = m_deliveries->releases;
    m_spacing.before(at);
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, true);
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, true);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, false);
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, false);
    XSync(m_display, False);
    return QTest::qWaitFor([&] { return m_deliveries->releases > before; }, 10000);
}

bool XDesk::press(Qt::Key which, Qt::KeyboardModifiers modifiers)
{
    return pressRepeatedly(which, modifiers, 1);
}

bool XDesk::pressRepeatedly(Qt::Key which, Qt::KeyboardModifiers modifiers, int presses)
{
    const int before = m_deliveries->keys;
    const KeySym symbol = keysymOf(which);
    Q_ASSERT(symbol != NoSymbol);
    if (which == Qt::Key_Backtab)
        modifiers |= Qt::ShiftModifier;
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, true);
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, true);
    for (int i = 0; i < presses; ++i) {
        key(symbol, true);
        key(symbol, false);
    }
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, false);
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, false);
    XSync(m_display, False);
    return QTest::qWaitFor([&] { return m_deliveries->keys >= before + presses; }, 10000);
}

bool XDesk::type(const QString& text)
{
    for (const QChar c : text) {
        Qt::Key which = Qt::Key_Space;
        if (c == QLatin1Char('.'))
            which = Qt::Key_Period;
        else if (c == QLatin1Char('-'))
            which = Qt::Key_Minus;
        else if (c.isDigit())
            which = Qt::Key(Qt::Key_0 + c.digitValue());
        else if (c != QLatin1Char(' '))
            which = Qt::Key(Qt::Key_A + (c.toLower().unicode() - 'a'));
        if (!press(which))
            return false;
    }
    return true;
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
    return parent == root;
}

void XDesk::askToClose(WId window)
{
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

WId XDesk::inputFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus > PointerRoot ? WId(focus) : WId(0);
}

QImage XDesk::grab(QRect area)
{
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage copy(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x)
            copy.setPixel(x, y, QRgb(XGetPixel(image, x, y) & 0xffffff) | 0xff000000u);
    }
    XDestroyImage(image);
    return copy;
}

} // namespace qm::test
