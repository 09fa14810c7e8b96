/*
 * Checks what happens to files a user picks as chat attachments: small UTF-8 text files join the
 * list, and others are refused with a sentence naming the file. The tests write real files to a
 * scratch folder, and `import` runs one call to its end on the event loop, so each test reads as
 * plain steps. A refused file still gives a successful result that carries an error sentence,
 * while cancellation or an invalid existing list fails the whole call. Where timing matters, a
 * TestClock given to the service acts between two reads, so no test has to sleep.
 */
#include "QuillmereKit/Chat/AttachmentService.h"

#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

// Makes the file of one row inside the test's folder and gives its URL.
struct Prepare {
    // Run by oneFile, not while the rows are built: init() empties the folder before each row, so
    // a file made earlier would be gone.
    std::function<QUrl(const QDir&)> make;
};

namespace {

using Clock = std::chrono::steady_clock;

// A monotonic clock the test drives. The service reads it once when its work starts, before
// every file and before every 8 KiB read, so `onRead` runs between reads: it may move time,
// cancel or change a file at an exact point of the import.
struct TestClock {
    // Atomic because the service reads the clock on a thread of its own while the test's thread
    // may look at it or move it.
    std::atomic<std::int64_t> nanoseconds{0};
    std::atomic<int> reads{0};
    // Receives the count of earlier reads, so the first read gets 0. The function is not atomic:
    // set it only while no import is running.
    std::function<void(int)> onRead;

    // The returned function points back at this object, so the TestClock has to stay in place
    // until the last import using it has ended.
    AttachmentService::Clock clock()
    {
        // The callback runs before the time is loaded, so an advance made at read 6 already shows
        // in the value that read 6 returns.
        return [this] {
            const int count = reads++;
            if (onRead)
                onRead(count);
            return Clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
        };
    }
    void advance(std::chrono::nanoseconds by) { nanoseconds += by.count(); }
};

// A failed check here leaves only this helper: the test is marked as failed, but its caller
// carries on. The QFile closes on return, so the bytes are on disk before an import starts.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Runs the event loop until `task` is done (QCoro::waitFor needs a default-constructible result).
template <class T>
T finish(QCoro::Task<T> task)
{
    // Stays empty until the coroutine ends, which lets it serve both as the end signal and as
    // storage for a T without a default constructor.
    std::optional<T> result;
    // The lambda captures by reference and its coroutine uses those captures after each
    // suspension. Both stay valid because the loop below does not leave this function before the
    // result is there. A task that is already done fills it at once and the loop is skipped.
    auto wait = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
    auto waiting = wait();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

// An empty `existing` and a token that nobody cancels are the defaults, so most tests name just
// the files.
Result<AttachmentImportResult> import(AttachmentService& service, std::vector<QUrl> urls,
                                      std::vector<AttachmentSnapshot> existing = {}, CancellationToken cancellation = {})
{
    return finish(service.importFiles(std::move(urls), std::move(existing), std::move(cancellation)));
}

// `name` may hold folders, as in "via/a.txt"; the service's messages then show the last component
// alone.
QUrl url(const QDir& dir, const QString& name) { return QUrl::fromLocalFile(dir.filePath(name)); }

// Each call draws a new id, so two snapshots of one name and text can still be told apart.
AttachmentSnapshot snapshot(std::string name, std::string text)
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

} // namespace

// The tests share one scratch folder but no files: whatever a test needs it writes itself after
// init() has emptied the folder.
class TestAttachmentService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before every test function and every data row. Removing the folder also
    // removes links and pipes left by the row before, whose names could otherwise collide with new
    // ones.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void oneFile_data()
    {
        // The error column alone decides which outcome is expected. An empty text cannot, since a
        // file holding just a byte-order mark is taken with the text "".
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<QString>("text");  // the text taken, for a file that was taken
        QTest::addColumn<QString>("error"); // the problem reported, for one that was not

        // Captures the bytes by value because the row's function runs long after this one has
        // returned.
        const auto plain = [](const char* name, QByteArray bytes) {
            return Prepare{[name, bytes](const QDir& dir) {
                write(dir.filePath(name), bytes);
                return url(dir, name);
            }};
        };
        QTest::addRow("regular file") << plain("notes.txt", "line one\r\nline\ttwo\n") << "line one\r\nline\ttwo\n" << QString();
        QTest::addRow("byte-order mark stripped") << plain("bom.txt", "\xEF\xBB\xBFhi") << "hi" << QString();
        QTest::addRow("byte-order mark only") << plain("bom-only.txt", "\xEF\xBB\xBF") << "" << QString();
        // The limit is inclusive: 64 × 1024 = 65,536 bytes are taken whole, and the next row has a
        // single byte more.
        QTest::addRow("65,536 bytes") << plain("full.txt", QByteArray(65536, 'a')) << QString(65536, 'a') << QString();
        QTest::addRow("65,537 bytes") << plain("over.txt", QByteArray(65537, 'a')) << QString() << "over.txt: 64 KiB file limit.";
        // E9 opens a three-byte sequence in UTF-8, and nothing follows it here.
        QTest::addRow("invalid UTF-8") << plain("latin1.txt", "caf\xE9") << QString() << "latin1.txt: UTF-8 text files only.";
        // The explicit length 3 is needed: without it the array would end at the NUL and hold just
        // "a".
        QTest::addRow("NUL") << plain("nul.txt", QByteArray("a\0b", 3)) << QString() << "nul.txt: UTF-8 text files only.";
        // E2 80 8B is valid UTF-8 for U+200B, so this row shows that well-formed text can be
        // refused for a character it holds.
        QTest::addRow("zero width space in text") << plain("zw.txt", "a\xE2\x80\x8B") << QString() << "zw.txt: UTF-8 text files only.";
        // The content is plain text, so the name alone causes the refusal, and its case makes no
        // difference.
        QTest::addRow("blocked extension, upper case") << plain("report.PDF", "text") << QString() << "report.PDF: UTF-8 text files only.";
        QTest::addRow("zero width character in name")
            << plain("a\xE2\x80\x8B.txt", "text") << QString() << QString::fromUtf8("a\xE2\x80\x8B.txt: Cannot read this file.");
        QTest::addRow("colon in name") << plain("a:b.txt", "text") << QString() << "a:b.txt: Cannot read this file.";
        // The content is judged before the name.
        QTest::addRow("colon in name, NUL in text")
            << plain("c:d.txt", QByteArray("a\0b", 3)) << QString() << "c:d.txt: UTF-8 text files only.";
        QTest::addRow("zero width character in name and text")
            << plain("b\xE2\x80\x8B.txt", "b\xE2\x80\x8B") << QString() << QString::fromUtf8("b\xE2\x80\x8B.txt: UTF-8 text files only.");
        // Its status shows size 0 although it has content; nothing changed while it was read.
        QTest::addRow("kernel file whose size is not shown")
            << Prepare{[](const QDir&) { return QUrl::fromLocalFile("/proc/sys/kernel/ostype"); }} << "Linux\n" << QString();
        // This row and the next two hold acceptable text and are refused for their names, with the
        // same sentence that a missing file gets.
        QTest::addRow(".env") << plain(".env", "KEY=1") << QString() << ".env: Cannot read this file.";
        QTest::addRow("id_rsa") << plain("id_rsa", "key") << QString() << "id_rsa: Cannot read this file.";
        QTest::addRow("x.pem") << plain("x.pem", "key") << QString() << "x.pem: Cannot read this file.";
        QTest::addRow("missing") << Prepare{[](const QDir& dir) { return url(dir, "gone.txt"); }}
                                 << QString() << "gone.txt: Cannot read this file.";
        // The target is an ordinary text file that would be taken under its own name, so the link
        // is the sole reason for the refusal. QFile::link takes the existing file first and the
        // new link second.
        QTest::addRow("symbolic link, last component")
            << Prepare{[](const QDir& dir) {
                   write(dir.filePath("target.txt"), "secret");
                   QFile::link(dir.filePath("target.txt"), dir.filePath("link.txt"));
                   return url(dir, "link.txt");
               }}
            << QString() << "link.txt: Cannot read this file.";
        // Here the file itself is ordinary and the link is a folder on the way to it, which a
        // check of the last component alone would miss.
        QTest::addRow("symbolic link, middle component")
            << Prepare{[](const QDir& dir) {
                   dir.mkpath("real");
                   write(dir.filePath("real/a.txt"), "secret");
                   QFile::link(dir.filePath("real"), dir.filePath("via"));
                   return url(dir, "via/a.txt");
               }}
            << QString() << "a.txt: Cannot read this file.";
        // Both names stay in place, so the file has a link count of 2 when it is read.
        QTest::addRow("hard-linked file")
            << Prepare{[](const QDir& dir) {
                   write(dir.filePath("one.txt"), "shared");
                   ::link(dir.filePath("one.txt").toLocal8Bit().constData(), dir.filePath("two.txt").toLocal8Bit().constData());
                   return url(dir, "two.txt");
               }}
            << QString() << "two.txt: UTF-8 text files only.";
        // Opening a FIFO for reading normally waits for a writer. None ever comes here, so an
        // import that waited would hang the test instead of failing it.
        QTest::addRow("FIFO, without blocking")
            << Prepare{[](const QDir& dir) {
                   ::mkfifo(dir.filePath("pipe.txt").toLocal8Bit().constData(), 0600);
                   return url(dir, "pipe.txt");
               }}
            << QString() << "pipe.txt: UTF-8 text files only.";
        // The .txt ending keeps the extension out of the decision: the refusal comes from what the
        // path is.
        QTest::addRow("directory")
            << Prepare{[](const QDir& dir) {
                   dir.mkpath("folder.txt");
                   return url(dir, "folder.txt");
               }}
            << QString() << "folder.txt: UTF-8 text files only.";
        // This device yields zero bytes without end, so the import has to stop on its own.
        QTest::addRow("device") << Prepare{[](const QDir&) { return QUrl::fromLocalFile("/dev/zero"); }}
                                << QString() << "zero: UTF-8 text files only.";
    }
    void oneFile()
    {
        QFETCH(Prepare, prepare);
        QFETCH(QString, text);
        QFETCH(QString, error);
        const QUrl file = prepare.make(QDir(m_dir.path()));
        // No row uses this name, so the entry is never replaced and must come back first in both
        // outcomes.
        const auto existing = snapshot("kept.txt", "kept");

        AttachmentService service;
        auto result = import(service, {file}, {existing});
        // Holds for refused files too: a bad file is reported inside the result and does not fail
        // the call.
        QVERIFY(result.ok());
        if (error.isEmpty()) {
            QVERIFY(!result->error);
            QCOMPARE(result->files.size(), 2u);
            QCOMPARE(result->files[0], existing);
            QCOMPARE(result->files[1].relativeName, file.fileName().toStdString());
            QCOMPARE(QString::fromStdString(result->files[1].text), text);
        } else {
            // value_or turns a missing error into a failed comparison with readable output, where
            // reading an empty optional would be undefined.
            QCOMPARE(QString::fromStdString(result->error.value_or("")), error);
            QCOMPARE(result->files, std::vector<AttachmentSnapshot>{existing});
        }
    }

    void onlyTwentyOfManyAreExamined()
    {
        QDir dir(m_dir.path());
        std::vector<QUrl> urls;
        for (int i = 0; i < 25; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            write(dir.filePath(name), QByteArray::number(i));
            urls.push_back(url(dir, name));
        }
        AttachmentService service;
        auto result = import(service, urls);
        QVERIFY(result.ok());
        // f0 to f19 are taken, so the last text is "19", and the error names f20, the first file
        // past the limit.
        QCOMPARE(result->files.size(), 20u);
        QCOMPARE(result->files.back().text, std::string("19"));
        QCOMPARE(*result->error, std::string("f20.txt: 20-file selection limit."));

        // The edge itself: 21 files still give the error, 20 give none.
        urls.resize(21);
        auto exact = import(service, urls);
        QCOMPARE(*exact->error, std::string("f20.txt: 20-file selection limit."));
        urls.resize(20);
        QVERIFY(!import(service, urls)->error);
    }

    void listLimitsAndReplacement()
    {
        QDir dir(m_dir.path());
        write(dir.filePath("same.txt"), "new");
        write(dir.filePath("fresh.txt"), "x");
        write(dir.filePath("big.txt"), QByteArray(65536, 'b'));
        write(dir.filePath("empty.txt"), "");
        AttachmentService service;

        // A file of the same name replaces the old one, which leaves its place.
        const auto a = snapshot("a.txt", "a"), old = snapshot("same.txt", "old"), c = snapshot("c.txt", "c");
        auto replaced = import(service, {url(dir, "same.txt")}, {a, old, c});
        QVERIFY(!replaced->error);
        QCOMPARE(replaced->files.size(), 3u);
        QCOMPARE(replaced->files[0], a);
        QCOMPARE(replaced->files[1], c);
        QCOMPARE(replaced->files[2].text, std::string("new"));
        // The replacement is a new attachment with its own id, not the old one with other text.
        QVERIFY(replaced->files[2].id != old.id);

        // 19 fillers and same.txt make a full list of 20. fresh.txt would be the 21st and is
        // refused, while same.txt replaces an entry, keeps the count at 20 and moves to the end.
        std::vector<AttachmentSnapshot> twenty;
        for (int i = 0; i < 19; ++i)
            twenty.push_back(snapshot("e" + std::to_string(i), "e"));
        twenty.push_back(snapshot("same.txt", "old"));
        auto full = import(service, {url(dir, "fresh.txt"), url(dir, "same.txt")}, twenty);
        QCOMPARE(*full->error, std::string("fresh.txt: 20-file limit."));
        QCOMPARE(full->files.size(), 20u);
        QCOMPARE(full->files.back().text, std::string("new"));

        // 65,536 existing bytes and 65,536 from big.txt make exactly 131,072, or 128 KiB, which is
        // allowed. The one byte of fresh.txt goes over; empty.txt adds nothing and is still taken,
        // so a refusal does not end the call.
        const auto bigExisting = snapshot("big0.txt", std::string(65536, 'a'));
        auto total = import(service, {url(dir, "big.txt"), url(dir, "fresh.txt"), url(dir, "empty.txt")}, {bigExisting});
        QCOMPARE(*total->error, std::string("fresh.txt: 128 KiB total limit."));
        QCOMPARE(total->files.size(), 3u);
        QCOMPARE(total->files[2].relativeName, std::string("empty.txt"));

        // Two files of one name in one call: the later wins. Only the first problem is reported.
        dir.mkpath("other");
        write(dir.filePath("other/same.txt"), "later");
        auto twice = import(service, {url(dir, "missing.txt"), url(dir, "same.txt"), url(dir, "other/same.txt"), url(dir, ".env")});
        QCOMPARE(*twice->error, std::string("missing.txt: Cannot read this file."));
        QCOMPARE(twice->files.size(), 1u);
        QCOMPARE(twice->files[0].text, std::string("later"));

        // With nothing to import the list comes back unchanged and without an error.
        QCOMPARE(*import(service, {}, {a}), (AttachmentImportResult{{a}, std::nullopt}));
    }

    void anInvalidExistingListFailsTheCall()
    {
        AttachmentService service;
        // "../x" is not a valid label, so the existing list is refused as a whole; the missing
        // file "x" is not what is reported.
        auto result = import(service, {url(QDir(m_dir.path()), "x")}, {snapshot("../x", "")});
        QVERIFY(!result.ok());
        QCOMPARE(*result.error().as<AttachmentError>(), AttachmentError{AttachmentError::invalidLabel});
    }

    void aFileThatGrowsWhileReadIsRefused()
    {
        QDir dir(m_dir.path());
        const QString path = dir.filePath("growing.log");
        write(path, QByteArray(20000, 'g'));
        TestClock clock;
        AttachmentService service(clock.clock());
        // Reads 0 and 1 are the start and the file check; 2 is before the first 8 KiB read.
        clock.onRead = [&](int read) {
            // By read 3 the first 8,192 of the 20,000 bytes have been taken. The QFile closes
            // before the callback returns, so the four new bytes are in the file when reading goes
            // on; 20,004 is far below the size limit, which leaves the change as the reason.
            if (read == 3) {
                QFile file(path);
                file.open(QIODevice::Append);
                file.write("more");
            }
        };
        QCOMPARE(*import(service, {url(dir, "growing.log")})->error, std::string("growing.log: File changed; choose it again."));

        // 60,000 bytes fit when the import starts, but 70,000 exceed 65,536. The size limit is
        // then reported in place of the change.
        write(path, QByteArray(60000, 'g'));
        clock.reads = 0;
        clock.onRead = [&](int read) {
            if (read == 3) {
                QFile file(path);
                file.open(QIODevice::Append);
                file.write(QByteArray(10000, 'h'));
            }
        };
        QCOMPARE(*import(service, {url(dir, "growing.log")})->error, std::string("growing.log: 64 KiB file limit."));
    }

    void theDeadlineCoversTheWholeCall()
    {
        QDir dir(m_dir.path());
        write(dir.filePath("a.txt"), "a");
        // 20,000 bytes need at least three reads of 8 KiB, which leaves room for read 6 to fall
        // inside this file.
        write(dir.filePath("b.txt"), QByteArray(20000, 'b'));
        write(dir.filePath("c.txt"), "c");
        TestClock clock;
        AttachmentService service(clock.clock());
        // The deadline passes during the second file's read: it and every later file fail,
        // the first stays.
        clock.onRead = [&](int read) {
            if (read == 6)
                clock.advance(5s);
        };
        auto result = import(service, {url(dir, "a.txt"), url(dir, "b.txt"), url(dir, "c.txt")});
        QCOMPARE(*result->error, std::string("b.txt: 5-second read limit."));
        QCOMPARE(result->files.size(), 1u);
        QCOMPARE(result->files[0].text, std::string("a"));

        // Only the count starts again; the time stays at 5 s. The second import still passes
        // because its deadline is measured from its own first read.
        clock.reads = 0;
        clock.onRead = [&](int read) {
            // One nanosecond short of the limit is accepted, whereas the full 5 s above was
            // refused.
            if (read == 1)
                clock.advance(5s - 1ns);
        };
        QVERIFY(!import(service, {url(dir, "a.txt")})->error); // just before the deadline
    }

    void cancellationMidReadFailsTheCall()
    {
        QDir dir(m_dir.path());
        write(dir.filePath("a.txt"), "a");
        write(dir.filePath("b.txt"), QByteArray(30000, 'b'));
        TestClock clock;
        AttachmentService service(clock.clock());
        CancellationSource source;
        clock.onRead = [&](int read) {
            if (read == 6)
                source.cancel();
        };
        // a.txt was already read when the cancellation came, yet the call returns an error and no
        // partial list.
        auto result = import(service, {url(dir, "a.txt"), url(dir, "b.txt")}, {}, source.token());
        QVERIFY(!result.ok());
        QVERIFY(result.error().is<CancellationError>());

        // A call cancelled before it starts reads nothing.
        CancellationSource early;
        early.cancel();
        QVERIFY(import(service, {url(dir, "a.txt")}, {}, early.token()).error().is<CancellationError>());
    }

    void callsQueueBehindEachOtherAndOutliveTheService()
    {
        QDir dir(m_dir.path());
        write(dir.filePath("a.txt"), "a");
        auto service = std::make_unique<AttachmentService>();
        // Both calls are started before either is awaited, so the second has to wait its turn and
        // still give its own result.
        auto first = service->importFiles({url(dir, "a.txt")}, {});
        auto second = service->importFiles({url(dir, "a.txt")}, {});
        QCOMPARE(finish(std::move(first))->files.size(), 1u);
        QCOMPARE(finish(std::move(second))->files.size(), 1u);

        // Destroyed while one call reads (held inside its read) and another waits behind it: both
        // still end, cancelled, and nothing of the service is touched after it is gone.
        TestClock clock;
        std::atomic<bool> reading{false};
        std::atomic<bool> destroyed{false};
        clock.onRead = [&](int) {
            // Holds the service's thread inside its clock read until the main thread has destroyed
            // the service.
            reading = true;
            while (!destroyed)
                std::this_thread::yield();
        };
        service = std::make_unique<AttachmentService>(clock.clock());
        auto running = service->importFiles({url(dir, "a.txt")}, {});
        auto queued = service->importFiles({url(dir, "a.txt")}, {});
        // Without this wait the service could be gone before its work began, and the test would
        // miss the case it is for.
        QTRY_VERIFY(reading);
        // This has to return while the read is still held: `destroyed` is set only on the next
        // line, so a destructor that waited for the read would never end.
        service.reset();
        destroyed = true;
        // Awaiting both calls also keeps the clock and the flags above alive until the service's
        // work no longer uses them.
        QVERIFY(finish(std::move(running)).error().is<CancellationError>());
        QVERIFY(finish(std::move(queued)).error().is<CancellationError>());
    }

    // A thread keeps swapping a path component between a real folder and a link to a folder
    // outside; whatever an import finds, it never returns the outside file's text.
    void swappingAComponentForALinkNeverReadsOutside()
    {
        QDir dir(m_dir.path());
        dir.mkpath("inside/chosen");
        dir.mkpath("outside");
        write(dir.filePath("inside/chosen/file.txt"), "inside");
        write(dir.filePath("outside/file.txt"), "outside");
        // Both folders hold a file.txt, so while the names are swapped the chosen path leads to
        // the outside text through the link.
        QVERIFY(QFile::link(dir.filePath("outside"), dir.filePath("inside/swap")));
        // Encoded before the thread starts, so the swapper only reads these arrays.
        const QByteArray chosen = dir.filePath("inside/chosen").toLocal8Bit();
        const QByteArray swap = dir.filePath("inside/swap").toLocal8Bit();

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps the two names in one step. The chosen path therefore always
            // exists, as the folder or as the link, and no import fails merely because it is
            // missing.
            while (!stop)
                ::renameat2(AT_FDCWD, chosen.constData(), AT_FDCWD, swap.constData(), RENAME_EXCHANGE);
        });
        AttachmentService service;
        int taken = 0;
        for (int i = 0; i < 400; ++i) {
            auto result = import(service, {url(dir, "inside/chosen/file.txt")});
            QVERIFY(result.ok());
            for (const auto& file : result->files)
                QCOMPARE(file.text, std::string("inside"));
            if (!result->files.empty())
                ++taken;
            else
                QCOMPARE(*result->error, std::string("file.txt: Cannot read this file."));
        }
        // Must come before join(), which would otherwise wait for a loop that does not end.
        stop = true;
        swapper.join();
        qInfo("taken %d of 400 while swapping", taken);
        // A policy that refused everything would pass the checks above: some imports must succeed.
        QVERIFY(taken > 0);
    }

private:
    // Made once for the whole test object and deleted with it; init() only empties it between
    // tests.
    QTemporaryDir m_dir;
};

// Creates a QCoreApplication without a GUI; `finish` needs its event loop to resume the
// coroutines.
QTEST_GUILESS_MAIN(TestAttachmentService)
#include "tst_AttachmentService.moc"
