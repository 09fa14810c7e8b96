// One application per user: what a launch may hand over (LaunchURLs), and the hand-off itself, over a
// private session bus (org.freedesktop.Application) and, without a bus, over the socket in the private
// runtime folder, with a stale socket, a hostile peer and a missing folder. The later launch runs on a
// thread of its own, as it would in its own process, while the running one serves on the main thread.

#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/LaunchURLs.h"
#include "Quillmere/App/SingleInstance.h"

#include "common/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qm::ui;

namespace {

const QString callback = QStringLiteral("quillmere://auth/callback?state=abc&code=def");

// Runs a later launch's claim on its own thread (its own bus connection, when there is a bus),
// while this thread serves the running instance.
SingleInstance::Outcome launchElsewhere(const QStringList& urls, const QString& busAddress = {},
                                        SingleInstance::Request request = SingleInstance::Request::ComeForward)
{
    std::future<SingleInstance::Outcome> launch = std::async(std::launch::async, [urls, busAddress, request] {
        SingleInstance later;
        if (busAddress.isEmpty())
            return later.claim(urls, QDBusConnection(QString()), request);
        const QString name = QStringLiteral("later-launch");
        SingleInstance::Outcome outcome;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
            outcome = later.claim(urls, bus, request);
        }
        QDBusConnection::disconnectFromBus(name);
        return outcome;
    });
    const auto ended = [&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!QTest::qWaitFor(ended, 30000))
        qFatal("the later launch did not end");
    return launch.get();
}

// A socket file whose listener is gone, as a crash leaves it.
bool leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()) + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

} // namespace

class tst_SingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void launchArguments_data();
    void launchArguments();
    void thousandArguments();
    void handOffOnTheSessionBus();
    void busPeersAreFilteredToo();
    void handOffOverTheSocket();
    void startAtLoginAsksNothing_data();
    void startAtLoginAsksNothing();
    void staleSocketIsReplaced();
    void hostileSocketPeers();
    void privateFolderRefusesOthers();
    void callbacksWaitForTheModel();

private:
    // A fresh runtime folder for each test.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_runtime;
};

void tst_SingleInstance::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_runtime = m_folder->path();
    QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
}

void tst_SingleInstance::launchArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<int>("others");
    QTest::addColumn<int>("oversized");
    QTest::addColumn<int>("beyond");

    const QString longest = QStringLiteral("quillmere://auth/callback?code=") + QString(8192 - 31, QLatin1Char('a'));
    const QString tooLong = longest + QLatin1Char('a');
    // Two bytes a character: 4096 of them are exactly the limit with the prefix counted.
    const QString wideTooLong = QStringLiteral("quillmere:") + QString(4092, QChar(0x00e9));

    QTest::newRow("a callback") << QStringList{callback} << QStringList{callback} << 0 << 0 << 0;
    QTest::newRow("scheme in any case") << QStringList{"QuillMere://auth/callback"} << QStringList{"QuillMere://auth/callback"} << 0 << 0 << 0;
    QTest::newRow("other schemes and words") << QStringList{"https://evil.test/", "--no-such-option", "quillmere", "file:///etc/passwd", ""}
                                             << QStringList{} << 5 << 0 << 0;
    QTest::newRow("a line feed inside") << QStringList{"quillmere://auth/callback\nquillmere://x"} << QStringList{} << 1 << 0 << 0;
    QTest::newRow("exactly 8 KiB") << QStringList{longest} << QStringList{longest} << 0 << 0 << 0;
    QTest::newRow("one byte over") << QStringList{tooLong} << QStringList{} << 0 << 1 << 0;
    QTest::newRow("over in UTF-8 bytes, not in characters") << QStringList{wideTooLong} << QStringList{} << 0 << 1 << 0;
    QStringList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen << QStringLiteral("quillmere://auth/callback?n=%1").arg(i);
    QTest::newRow("seventeen: the first sixteen") << seventeen << seventeen.mid(0, 16) << 0 << 0 << 1;
}

void tst_SingleInstance::launchArguments()
{
    QFETCH(QStringList, arguments);
    const LaunchURLs sorted = LaunchURLs::from(arguments);
    QTEST(sorted.urls, "accepted");
    QTEST(sorted.otherArguments, "others");
    QTEST(sorted.oversized, "oversized");
    QTEST(sorted.beyondLimit, "beyond");
    // The summary never repeats what was passed (a callback carries a sign-in code).
    if (sorted.ignored() > 0) {
        QVERIFY(!sorted.ignoredSummary().isEmpty());
        QVERIFY(!sorted.ignoredSummary().contains(QStringLiteral("quillmere://")));
        QVERIFY(!sorted.ignoredSummary().contains(QStringLiteral("evil")));
    } else {
        QVERIFY(sorted.ignoredSummary().isEmpty());
    }
}

void tst_SingleInstance::thousandArguments()
{
    QStringList arguments;
    for (int i = 0; i < 1000; ++i)
        arguments << (i % 2 ? QStringLiteral("quillmere://auth/callback?i=%1").arg(i) : QStringLiteral("--x%1").arg(i));
    const LaunchURLs sorted = LaunchURLs::from(arguments);
    QCOMPARE(sorted.urls.size(), LaunchURLs::maximumCount);
    QCOMPARE(sorted.ignored(), 1000 - LaunchURLs::maximumCount);
}

void tst_SingleInstance::handOffOnTheSessionBus()
{
    qm::test::PrivateBus bus;
    QVERIFY(bus.start());
    QDBusConnection connection = bus.connect();
    QVERIFY(connection.isConnected());

    SingleInstance running;
    QCOMPARE(running.claim({}, connection), SingleInstance::Outcome::Primary);
    QSignalSpy activations(&running, &SingleInstance::activateRequested);
    QSignalSpy opens(&running, &SingleInstance::openRequested);

    QCOMPARE(launchElsewhere({}, bus.address()), SingleInstance::Outcome::HandedOff);
    QCOMPARE(activations.size(), 1);
    QCOMPARE(launchElsewhere({callback}, bus.address()), SingleInstance::Outcome::HandedOff);
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens.at(0).at(0).toStringList(), QStringList{callback});
    QCOMPARE(activations.size(), 1);
}

void tst_SingleInstance::busPeersAreFilteredToo()
{
    qm::test::PrivateBus bus;
    QVERIFY(bus.start());
    QDBusConnection connection = bus.connect();
    SingleInstance running;
    QCOMPARE(running.claim({}, connection), SingleInstance::Outcome::Primary);
    QSignalSpy activations(&running, &SingleInstance::activateRequested);
    QSignalSpy opens(&running, &SingleInstance::openRequested);

    // Any program of the user's may call Open with anything: only quillmere: addresses, sixteen at most.
    QStringList uris{QStringLiteral("https://evil.test/"), QString(9000, QLatin1Char('q'))};
    for (int i = 0; i < 40; ++i)
        uris << QStringLiteral("quillmere://auth/callback?i=%1").arg(i);
    QDBusConnection caller = bus.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                                       SingleInstance::interfaceName, QStringLiteral("Open"));
    call << uris << QVariantMap();
    QDBusPendingCall pending = caller.asyncCall(call);
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000));
    QVERIFY(!pending.isError());
    QCOMPARE(opens.size(), 1);
    const QStringList handed = opens.at(0).at(0).toStringList();
    QCOMPARE(handed.size(), LaunchURLs::maximumCount);
    QCOMPARE(handed.first(), QStringLiteral("quillmere://auth/callback?i=0"));

    // Nothing usable at all: the window still comes forward, nothing goes to sign-in.
    QDBusMessage junk = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                                       SingleInstance::interfaceName, QStringLiteral("Open"));
    junk << QStringList{QStringLiteral("javascript:alert(1)")} << QVariantMap();
    QDBusPendingCall second = caller.asyncCall(junk);
    QVERIFY(QTest::qWaitFor([&] { return second.isFinished(); }, 10000));
    QCOMPARE(opens.size(), 1);
    QCOMPARE(activations.size(), 1);
}

void tst_SingleInstance::handOffOverTheSocket()
{
    SingleInstance running;
    QCOMPARE(running.claim({}, QDBusConnection(QString())), SingleInstance::Outcome::Primary);
    const QString folder = m_runtime + QStringLiteral("/Quillmere");
    QCOMPARE(running.socketPath(), folder + QStringLiteral("/instance"));
    QCOMPARE(QFile::permissions(folder) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                           | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QSignalSpy activations(&running, &SingleInstance::activateRequested);
    QSignalSpy opens(&running, &SingleInstance::openRequested);

    QCOMPARE(launchElsewhere({}), SingleInstance::Outcome::HandedOff);
    QVERIFY(QTest::qWaitFor([&] { return activations.size() == 1; }, 5000));
    QCOMPARE(launchElsewhere({callback, callback + "2"}), SingleInstance::Outcome::HandedOff);
    QVERIFY(QTest::qWaitFor([&] { return opens.size() == 1; }, 5000));
    QCOMPARE(opens.at(0).at(0).toStringList(), QStringList({callback, callback + "2"}));
}

void tst_SingleInstance::startAtLoginAsksNothing_data()
{
    QTest::addColumn<bool>("onTheBus");
    QTest::newRow("session bus") << true;
    QTest::newRow("socket") << false;
}

// The desktop's start at login, while the application already runs, brings no window forward; with
// addresses it still hands them over. With nothing running it is the application.
void tst_SingleInstance::startAtLoginAsksNothing()
{
    QFETCH(bool, onTheBus);
    qm::test::PrivateBus bus;
    QString address;
    QDBusConnection connection{QString()};
    if (onTheBus) {
        QVERIFY(bus.start());
        connection = bus.connect();
        address = bus.address();
    }
    constexpr auto nothing = SingleInstance::Request::Nothing;
    {
        SingleInstance first;
        QCOMPARE(first.claim({}, connection, nothing), SingleInstance::Outcome::Primary);
    }

    SingleInstance running;
    QCOMPARE(running.claim({}, connection), SingleInstance::Outcome::Primary);
    QSignalSpy activations(&running, &SingleInstance::activateRequested);
    QSignalSpy opens(&running, &SingleInstance::openRequested);
    QCOMPARE(launchElsewhere({}, address, nothing), SingleInstance::Outcome::AlreadyRunning);
    QCOMPARE(launchElsewhere({callback}, address, nothing), SingleInstance::Outcome::HandedOff);
    QVERIFY(QTest::qWaitFor([&] { return opens.size() == 1; }, 5000));
    QTest::qWait(100); // a stray "come forward" would have arrived with the addresses
    QCOMPARE(activations.size(), 0);
}

void tst_SingleInstance::staleSocketIsReplaced()
{
    const QString folder = SingleInstance::privateFolder(m_runtime);
    QVERIFY(!folder.isEmpty());
    QVERIFY(leaveStaleSocket(folder + QStringLiteral("/instance")));

    auto running = std::make_unique<SingleInstance>();
    QCOMPARE(running->claim({}, QDBusConnection(QString())), SingleInstance::Outcome::Primary);
    QSignalSpy opens(running.get(), &SingleInstance::openRequested);
    QCOMPARE(launchElsewhere({callback}), SingleInstance::Outcome::HandedOff);
    QVERIFY(QTest::qWaitFor([&] { return opens.size() == 1; }, 5000));

    // Once it has gone, the next launch is the application.
    running.reset();
    SingleInstance next;
    QCOMPARE(next.claim({}, QDBusConnection(QString())), SingleInstance::Outcome::Primary);
}

void tst_SingleInstance::hostileSocketPeers()
{
    SingleInstance running;
    QCOMPARE(running.claim({}, QDBusConnection(QString())), SingleInstance::Outcome::Primary);
    QSignalSpy activations(&running, &SingleInstance::activateRequested);
    QSignalSpy opens(&running, &SingleInstance::openRequested);

    // A peer that sends more than any launch could, without ever ending its message, is cut off.
    QLocalSocket flood;
    flood.connectToServer(running.socketPath());
    QVERIFY(flood.waitForConnected(5000));
    flood.write(QByteArray(300 * 1024, 'q'));
    QVERIFY(QTest::qWaitFor([&] { return flood.state() == QLocalSocket::UnconnectedState; }, 10000));

    // Bytes that are no UTF-8, control characters and other schemes reach nobody.
    QLocalSocket junk;
    junk.connectToServer(running.socketPath());
    QVERIFY(junk.waitForConnected(5000));
    junk.write("quillmere://auth/\xff\xfe\nhttps://evil.test/\nquillmere://a\x01\n\n");
    QVERIFY(QTest::qWaitFor([&] { return junk.state() == QLocalSocket::UnconnectedState; }, 10000));
    QCOMPARE(opens.size(), 0);
    QCOMPARE(activations.size(), 1); // nothing usable: only "come forward"

    // A peer that connects and says nothing is let go after the read timeout, and the next one is served.
    QLocalSocket silent;
    silent.connectToServer(running.socketPath());
    QVERIFY(silent.waitForConnected(5000));
    QVERIFY(QTest::qWaitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; },
                            int(SingleInstance::socketReadTimeout.count()) + 5000));
    QCOMPARE(launchElsewhere({callback}), SingleInstance::Outcome::HandedOff);
    QVERIFY(QTest::qWaitFor([&] { return opens.size() == 1; }, 5000));
}

void tst_SingleInstance::privateFolderRefusesOthers()
{
    QCOMPARE(SingleInstance::privateFolder(QString()), QString());
    QCOMPARE(SingleInstance::privateFolder(QStringLiteral("relative/dir")), QString());
    // A folder others may enter is not ours to trust.
    QVERIFY(QDir(m_runtime).mkdir(QStringLiteral("Quillmere")));
    QVERIFY(::chmod(QFile::encodeName(m_runtime + "/Quillmere").constData(), 0755) == 0);
    QCOMPARE(SingleInstance::privateFolder(m_runtime), QString());
    // Nor a link to somewhere else.
    QVERIFY(QDir(m_runtime + "/Quillmere").removeRecursively());
    QTemporaryDir elsewhere;
    QVERIFY(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700) == 0);
    QVERIFY(QFile::link(elsewhere.path(), m_runtime + "/Quillmere"));
    QCOMPARE(SingleInstance::privateFolder(m_runtime), QString());
    // Without a usable folder and without a bus, a launch runs on its own.
    SingleInstance alone;
    QCOMPARE(alone.claim({}, QDBusConnection(QString())), SingleInstance::Outcome::Alone);
}

void tst_SingleInstance::callbacksWaitForTheModel()
{
    // Before a model is installed, addresses wait (only the newest launch's worth of them), and the
    // window is not asked for.
    ApplicationDelegate delegate;
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("quillmere://auth/callback?i=%1").arg(i);
    delegate.open(many);
    QCOMPARE(delegate.pendingURLs().size(), LaunchURLs::maximumCount);
    QCOMPARE(delegate.pendingURLs().last(), many.last());
    int opened = 0;
    delegate.install(nullptr, [&] { ++opened; });
    QCOMPARE(delegate.pendingURLs().size(), LaunchURLs::maximumCount); // still no model
    delegate.activate();
    QCOMPARE(opened, 1);
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
