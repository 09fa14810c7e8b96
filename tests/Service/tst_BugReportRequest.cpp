/*
 * Exercises the way a bug report is put together: reading the chosen files, validating the list
 * and encoding the JSON body. Small helpers create real file system entries or files held in
 * memory, and kindOf() turns each outcome into a number that fits a table column. The limits are
 * tested at the exact value and one byte above it. Where several rules are broken at once, the
 * tests fix which one is reported, so reordering the checks in the code would show up here.
 */
#include "QuillmereKit/Service/AppVersion.h"
#include "QuillmereKit/Service/BugReportRequest.h"
#include "QuillmereKit/Support/SystemError.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

namespace {

// Outcomes are compared as plain integers, so that success, the kinds of refusal and other errors
// share one column. This relies on no refusal kind having the value -1 or -2.
constexpr int accepted = -1;

// The refusal's case, `accepted` for success, -2 for an error of another kind.
template <class R>
int kindOf(const R& result)
{
    if (result)
        return accepted;
    // The template keyword is needed because the type of result depends on R; without it the
    // compiler would read the angle bracket as a comparison.
    const auto* error = result.error().template as<BugReportError>();
    return error ? int(error->kind) : -2;
}

// The content is only filler. These files exist for their name and size, and never touch the disk.
BugReportFile fileOfSize(std::string name, std::int64_t size)
{
    return BugReportFile(std::move(name), "text/plain", QByteArray(qsizetype(size), 'x'));
}

// Makes one file system entry of the named kind in `dir` and returns the address to choose.
QUrl makeEntry(const QTemporaryDir& dir, const QString& kind, const QString& name)
{
    const QString path = dir.filePath(name);
    // The system calls take the name as bytes in the file system's encoding, while QFile takes the
    // QString itself.
    const QByteArray native = QFile::encodeName(path);
    if (kind == "text") {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("hello, world\n") < 0)
            return {};
    } else if (kind == "empty") {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
    } else if (kind.startsWith("bytes:")) {
        // Sparse, so ten mebibytes cost nothing on disk.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // mid(6) drops the "bytes:" prefix, so "bytes:10485760" gives a file of 10485760 bytes.
        // The descriptor is closed before a failure is reported.
        const bool sized = fd >= 0 && ::ftruncate(fd, kind.mid(6).toLongLong()) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized)
            return {};
    } else if (kind == "link") {
        // The target is an ordinary readable file, so a refusal can only be due to the link
        // itself.
        const QString target = dir.filePath("target.txt");
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || !QFile::link(target, path))
            return {};
    } else if (kind == "folder") {
        if (!QDir(dir.path()).mkdir(name))
            return {};
    } else if (kind == "fifo") {
        if (::mkfifo(native.constData(), 0600) != 0)
            return {};
    } else if (kind == "changing") {
        // The kernel gives its statistics files a size of zero but fills them when read.
        return QUrl::fromLocalFile("/proc/self/stat");
    } else if (kind == "web") {
        return QUrl("https://example.com/notes.txt");
    }
    // A step that failed above has already returned an empty address, which is not valid.
    // readsEachKindOfFile checks for that, so a failed setup is not mistaken for a refusal.
    return QUrl::fromLocalFile(path);
}

} // namespace

// The slots use the file system only through temporary folders, apart from the one kernel file, so
// they do not depend on each other or on their order.
class TestBugReportRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsEachKindOfFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("mediaType");
        const int unreadable = int(BugReportError::Kind::unreadable);
        const int badName = int(BugReportError::Kind::name);
        QTest::addRow("text") << "text" << "notes.txt" << accepted << "text/plain";
        QTest::addRow("known extension") << "text" << "data.json" << accepted << "application/json";
        // Without a known extension the type falls back to application/octet-stream, even though
        // the content is plain text.
        QTest::addRow("no extension") << "text" << "README" << accepted << "application/octet-stream";
        QTest::addRow("unknown extension") << "text" << "dump.qmzz" << accepted << "application/octet-stream";
        // An empty media type means that the column is not checked. Rows that expect an error
        // leave the test before reaching it.
        QTest::addRow("empty") << "empty" << "empty.log" << accepted << "";
        // 10 × 1048576 = 10485760 bytes is still accepted; the next row adds one byte and is
        // refused.
        QTest::addRow("exactly 10 MiB") << "bytes:10485760" << "big.bin" << accepted << "application/octet-stream";
        QTest::addRow("one byte over 10 MiB") << "bytes:10485761" << "big.bin" << int(BugReportError::Kind::fileSize) << "";
        QTest::addRow("symbolic link") << "link" << "link.txt" << unreadable << "";
        QTest::addRow("folder") << "folder" << "folder" << unreadable << "";
        QTest::addRow("FIFO") << "fifo" << "pipe" << unreadable << "";
        QTest::addRow("size changes while read") << "changing" << "" << unreadable << "";
        QTest::addRow("not a file address") << "web" << "" << unreadable << "";
        // Linux allows these characters in file names, so the file exists and can be read. Only
        // the report's own naming rule refuses it.
        QTest::addRow("colon in name") << "text" << "a:b.txt" << badName << "";
        QTest::addRow("format character in name") << "text" << "a\u200Db.txt" << badName << "";
        QTest::addRow("backslash in name") << "text" << "a\\b.txt" << badName << "";
    }
    void readsEachKindOfFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, error);
        QFETCH(QString, mediaType);
        QTemporaryDir dir;
        const QUrl url = makeEntry(dir, kind, name);
        QVERIFY(url.isValid());
        // Reading adds to a list, so one file is already there to show that it stays in front of
        // the new one.
        const std::vector<BugReportFile> existing{fileOfSize("first.txt", 3)};

        const auto files = BugReportRequest::read({url}, existing);
        QCOMPARE(kindOf(files), error);
        if (error != accepted)
            return;
        QCOMPARE(files->size(), 2u);
        // The same id shows that the earlier file was carried over and not made anew.
        QCOMPARE(files->at(0).id, existing[0].id);
        const auto& read = files->at(1);
        QCOMPARE(QString::fromStdString(read.name), name);
        if (!mediaType.isEmpty())
            QCOMPARE(QString::fromStdString(read.mediaType), mediaType);
        QFile file(url.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The data must match the file byte for byte; a second, independent read provides the
        // comparison.
        QCOMPARE(read.data, file.readAll());
    }

    void refusesTooManyFilesBeforeOpeningAny()
    {
        QTemporaryDir dir;
        // FIFOs would block an open that waited for a writer: the count must be refused first.
        const QList<QUrl> urls{makeEntry(dir, "fifo", "one"), makeEntry(dir, "fifo", "two")};
        std::vector<BugReportFile> existing;
        // Four files already attached and two addresses make six, one more than the limit of five.
        for (int i = 0; i < 4; ++i)
            existing.push_back(fileOfSize("f" + std::to_string(i), 1));
        QCOMPARE(kindOf(BugReportRequest::read(urls, existing)), int(BugReportError::Kind::count));

        // No addresses: the list comes back as it is, unchecked.
        existing.push_back(fileOfSize("a/b", 1));
        // validate() refuses the name "a/b", so success here shows that an empty list of addresses
        // skips the checks.
        const auto same = BugReportRequest::read({}, existing);
        QVERIFY(same);
        QCOMPARE(same->size(), 5u);
        QCOMPARE(same->back().id, existing.back().id);
    }

    void refusesATotalOverTwentyMiBWithoutReading_data()
    {
        QTest::addColumn<qint64>("lastSize");
        QTest::addColumn<int>("error");
        QTest::addRow("exactly 20 MiB") << qint64(0) << accepted;
        QTest::addRow("one byte over") << qint64(1) << int(BugReportError::Kind::totalSize);
    }
    void refusesATotalOverTwentyMiBWithoutReading()
    {
        QFETCH(qint64, lastSize);
        QFETCH(int, error);
        QTemporaryDir dir;
        // The attached file and the first address take 10 MiB each, 20971520 bytes together. The
        // last file then adds 0 bytes and fits, or 1 byte and goes over.
        const std::vector<BugReportFile> existing{fileOfSize("a.bin", BugReportRequest::maxFileBytes)};
        const QList<QUrl> urls{makeEntry(dir, "bytes:10485760", "b.bin"),
                               makeEntry(dir, "bytes:" + QString::number(lastSize), "c.bin")};
        QCOMPARE(kindOf(BugReportRequest::read(urls, existing)), error);
    }

    void aFailureDropsTheFilesReadInTheCall()
    {
        QTemporaryDir dir;
        // The readable file comes first, so it has been dealt with when the FIFO fails. The caller
        // still gets only the error, not a shortened list.
        const QList<QUrl> urls{makeEntry(dir, "text", "good.txt"), makeEntry(dir, "fifo", "pipe")};
        const auto files = BugReportRequest::read(urls, {});
        QCOMPARE(kindOf(files), int(BugReportError::Kind::unreadable));
    }

    void aCancelledCallReadsNothing()
    {
        QTemporaryDir dir;
        CancellationSource source;
        // Cancelled before the call, with a file that could be read, so the cancellation alone
        // explains the error.
        source.cancel();
        const auto files = BugReportRequest::read({makeEntry(dir, "text", "a.txt")}, {}, source.token());
        QVERIFY(!files);
        QVERIFY(files.error().is<CancellationError>());
    }

    void validatesNames_data()
    {
        QTest::addColumn<std::string>("name");
        QTest::addColumn<bool>("valid");
        QTest::addRow("plain") << std::string("report.txt") << true;
        QTest::addRow("255 bytes") << std::string(255, 'a') << true;
        QTest::addRow("256 bytes") << std::string(256, 'a') << false;
        std::string accented;
        // The limit of 255 counts bytes, not letters. Each of these letters takes two bytes in
        // UTF-8, so 127 make 254 and pass, while 128 make 256 and fail.
        for (int i = 0; i < 127; ++i)
            accented += "\u00E9";
        QTest::addRow("254 bytes of two-byte letters") << accented << true;
        QTest::addRow("256 bytes of two-byte letters") << accented + "\u00E9" << false;
        QTest::addRow("empty") << std::string() << false;
        // U+3000 is the ideographic space, so blank covers white space beyond ASCII.
        QTest::addRow("blank") << std::string(" \t\u3000") << false;
        QTest::addRow("spaces around") << std::string(" a ") << true;
        QTest::addRow("dot") << std::string(".") << false;
        QTest::addRow("dot dot") << std::string("..") << false;
        // Only the exact names "." and ".." are refused, not every name made of dots.
        QTest::addRow("three dots") << std::string("...") << true;
        QTest::addRow("slash") << std::string("a/b") << false;
        QTest::addRow("backslash") << std::string("a\\b") << false;
        QTest::addRow("colon") << std::string("a:b") << false;
        // The literal is split because a hex escape takes in every hex digit that follows; "\x07b"
        // would be read as one longer escape.
        QTest::addRow("control character") << std::string("a\x07" "b") << false;
        QTest::addRow("zero-width space") << std::string("a\u200Bb") << false;
        QTest::addRow("byte order mark") << std::string("\uFEFFa") << false;
        // This character reverses the display order of what follows, so the name would look
        // different from what it is.
        QTest::addRow("right-to-left override") << std::string("a\u202Etxt.exe") << false;
        QTest::addRow("not UTF-8") << std::string("a\xff" "b") << false;
    }
    void validatesNames()
    {
        QFETCH(std::string, name);
        QFETCH(bool, valid);
        QCOMPARE(kindOf(BugReportRequest::validate({fileOfSize(name, 1)})),
                 valid ? accepted : int(BugReportError::Kind::name));
    }

    void validatesInOrder_data()
    {
        QTest::addColumn<std::vector<std::int64_t>>("sizes");
        QTest::addColumn<std::vector<std::string>>("names");
        QTest::addColumn<int>("error");
        const std::int64_t max = BugReportRequest::maxFileBytes;
        // All six names are bad as well, yet the count is reported, so it is checked before any
        // single file.
        QTest::addRow("six files") << std::vector<std::int64_t>(6, 1) << std::vector<std::string>(6, "a/b")
                                   << int(BugReportError::Kind::count);
        // Files are checked one after the other: the size of the first is reported before the name
        // of the second is looked at.
        QTest::addRow("big first file before a later bad name")
            << std::vector<std::int64_t>{max + 1, 1} << std::vector<std::string>{"a", "b:c"}
            << int(BugReportError::Kind::fileSize);
        // The sizes also exceed the total by one byte, but the bad name of the third file wins,
        // because the total is checked only after every file.
        QTest::addRow("every file before the total")
            << std::vector<std::int64_t>{max, max, 1} << std::vector<std::string>{"a", "b", "c:d"}
            << int(BugReportError::Kind::name);
        QTest::addRow("total") << std::vector<std::int64_t>{max, max, 1} << std::vector<std::string>{"a", "b", "c"}
                               << int(BugReportError::Kind::totalSize);
        // Names may repeat, and an empty file is allowed.
        QTest::addRow("same name twice") << std::vector<std::int64_t>{1, 0} << std::vector<std::string>{"a", "a"}
                                         << accepted;
        QTest::addRow("none") << std::vector<std::int64_t>{} << std::vector<std::string>{} << accepted;
    }
    void validatesInOrder()
    {
        QFETCH(std::vector<std::int64_t>, sizes);
        QFETCH(std::vector<std::string>, names);
        QFETCH(int, error);
        std::vector<BugReportFile> files;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            files.push_back(fileOfSize(names[i], sizes[i]));
        QCOMPARE(kindOf(BugReportRequest::validate(files)), error);
    }

    void encodesTheBodyExactly()
    {
        const BugReportDiagnostics diagnostics{"1.2.0", "42", "Debian GNU/Linux 12 (bookworm)", "x86_64", "qm/large-2"};
        // The three bytes hold 23 one bits and a final zero, which split into the six-bit values
        // 63, 63, 63 and 62. In standard Base64 that is "///+", so the row covers both special
        // characters. The explicit length keeps the array at three bytes.
        const std::vector<BugReportFile> files{
            BugReportFile("trace.log", "text/plain", QByteArray("\xff\xff\xfe", 3)),
            BugReportFile("empty.bin", "application/octet-stream", QByteArray()),
        };
        const auto body = BugReportRequest::encode(" It froze at 3/4 \"done\".\n", diagnostics, files);
        QVERIFY(body);
        // The comparison is byte for byte, so it fixes the order of the keys and the absence of
        // extra white space. It also shows that the description is not trimmed and that slashes
        // are not escaped.
        const QByteArray expected = "{\"description\":\" It froze at 3/4 \\\"done\\\".\\n\",\"diagnostics\":{\"app_version\":\"1.2.0\","
                                    "\"app_build\":\"42\",\"os_version\":\"Debian GNU/Linux 12 (bookworm)\",\"architecture\":\"x86_64\","
                                    "\"selected_model_id\":\"qm/large-2\"},\"files\":[{\"name\":\"trace.log\",\"media_type\":\"text/plain\","
                                    "\"data\":\"///+\"},{\"name\":\"empty.bin\",\"media_type\":\"application/octet-stream\",\"data\":\"\"}]}";
        QCOMPARE(*body, expected);

        // Without a selected model the key is left out altogether and is not written as null.
        const BugReportDiagnostics withoutModel{"1.2.0", "development", "Linux", "arm64", std::nullopt};
        const QByteArray expectedWithoutModel = "{\"description\":\"Hi\",\"diagnostics\":{\"app_version\":\"1.2.0\","
                                                "\"app_build\":\"development\",\"os_version\":\"Linux\",\"architecture\":\"arm64\"},"
                                                "\"files\":[]}";
        QCOMPARE(*BugReportRequest::encode("Hi", withoutModel, {}), expectedWithoutModel);
    }

    void limitsTheDescription_data()
    {
        QTest::addColumn<std::string>("description");
        QTest::addColumn<bool>("valid");
        QTest::addRow("blank") << std::string(" \n\t ") << false;
        QTest::addRow("16384 bytes") << std::string(16384, 'a') << true;
        QTest::addRow("16385 bytes") << std::string(16385, 'a') << false;
        // The white space is counted and not trimmed: 1 + 16383 + 1 = 16385 bytes, one over the
        // limit.
        QTest::addRow("white space counts") << " " + std::string(16383, 'a') + "\n" << false;
    }
    void limitsTheDescription()
    {
        QFETCH(std::string, description);
        QFETCH(bool, valid);
        const auto body = BugReportRequest::encode(description, BugReportDiagnostics::current(std::nullopt), {});
        QCOMPARE(kindOf(body), valid ? accepted : int(BugReportError::Kind::description));
    }

    void theLargestBodyFitsTheEndpoint()
    {
        const std::vector<BugReportFile> files{fileOfSize("a", BugReportRequest::maxFileBytes),
                                               fileOfSize("b", BugReportRequest::maxFileBytes)};
        const auto body = BugReportRequest::encode(std::string(16384, 'd'), BugReportDiagnostics::current("m"), files);
        QVERIFY(body);
        // Base64 turns each 10485760-byte file into 13981016 characters, 27962032 for both. With
        // 16384 bytes of description and a little JSON around them, the body stays below 29360128,
        // which is 28 MiB.
        QVERIFY(body->size() < 29'360'128);
        // encode() checks the files itself, so a caller that skipped validate() still cannot build
        // a body with a bad name.
        QCOMPARE(kindOf(BugReportRequest::encode("d", BugReportDiagnostics::current("m"), {fileOfSize("a:b", 1)})),
                 int(BugReportError::Kind::name));
    }

    void describesThisInstallation()
    {
        const auto diagnostics = BugReportDiagnostics::current("model-1");
        QCOMPARE(diagnostics.appVersion, AppVersion::marketing());
        QCOMPARE(diagnostics.appBuild, std::string("development"));
        // This is the architecture the program was built for, which can differ from that of the
        // machine it runs on.
        QCOMPARE(QString::fromStdString(diagnostics.architecture), QSysInfo::buildCpuArchitecture());
        QVERIFY(!diagnostics.osVersion.empty());
        QCOMPARE(diagnostics.selectedModelID, std::optional<std::string>("model-1"));
        // A missing model stays missing; it does not become an empty string, which would put the
        // key into the body.
        QCOMPARE(BugReportDiagnostics::current(std::nullopt).selectedModelID, std::nullopt);
    }

    void errorsHaveFixedSentences()
    {
        // The sentence uses the typographic apostrophe U+2019, so the literal is decoded as UTF-8
        // before the comparison.
        QCOMPARE(QString::fromStdString(BugReportError{BugReportError::Kind::unreadable}.description()),
                 QString::fromUtf8("Couldn\u2019t read that file. Choose a regular file."));
        QCOMPARE(BugReportError{BugReportError::Kind::count}.description(), std::string("Attach up to 5 files."));
    }
};

QTEST_GUILESS_MAIN(TestBugReportRequest)
#include "tst_BugReportRequest.moc"
