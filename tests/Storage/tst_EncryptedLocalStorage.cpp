// test-needs: secret-service
// The encrypted record files against real folders and a real gnome-keyring. Some cases run copies
// of this program as separate processes ("--child ..."): two writers racing, a writer killed at
// random points, a reader whose process has not loaded the key yet.

#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"

#include "common/StoreChildProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using namespace qm::test;
namespace fs = std::filesystem;

namespace {

// The tests look keys up here directly, so this must be the same service the default-constructed
// key store files them under.
const std::string keyService(KeychainLocalKeyStore::defaultService);

// Each call makes its own key store object over the default keyring service. Cases that count
// keyring reads pass in a CountedKeys store instead.
EncryptedLocalStorage storageFor(const fs::path& root, const LocalAccountContext& context)
{
    return EncryptedLocalStorage(root, context, std::make_shared<KeychainLocalKeyStore>());
}

// The random account id gives a test its own folder under the shared root and a keyring entry that
// does not exist yet, so "no key" can be asserted before the first write. The result of make is
// dereferenced unchecked, so the URL must be one that make accepts.
LocalAccountContext newAccount(const char* url = "https://example.com")
{
    return *LocalAccountContext::make(QUrl(url), Uuid::random());
}

// An error that is no LocalPrivacyError gives nullopt, which failure() turns into 99, so an
// unexpected error type cannot pass for an expected kind.
std::optional<LocalPrivacyError::Kind> kindOf(const Error& error)
{
    auto* local = error.as<LocalPrivacyError>();
    return local ? std::optional(local->kind) : std::nullopt;
}

// The kind of a failed result; -1 for success, 99 for an error of another type.
template <class T>
int failure(const Result<T>& result)
{
    if (result)
        return -1;
    const auto kind = kindOf(result.error());
    return kind ? int(*kind) : 99;
}

// Held as int because QCOMPARE wants both sides of the same type and failure() returns int.
const int unavailable = LocalPrivacyError::unavailable;
const int corrupt = LocalPrivacyError::corrupt;
const int invalidRecord = LocalPrivacyError::invalidRecord;
const int quotaExceeded = LocalPrivacyError::quotaExceeded;

// Takes the account's lock for this one write and drops it on return. A caller already holding a
// lock of the same account must call writePlaintext with that lock: a second lock() waits for the
// first to go, so calling this from the same thread would hang.
Result<void> writeText(const EncryptedLocalStorage& storage, std::string_view text, std::string_view record)
{
    QM_TRY(auto lock, storage.lock());
    return storage.writePlaintext(lock, text, record);
}

// Three results are possible: an error, success with nullopt when no such record exists, and
// success with the text. Takes its own lock as writeText does, with the same rule for callers that
// hold one.
Result<std::optional<std::string>> readText(const EncryptedLocalStorage& storage, std::string_view record)
{
    QM_TRY(auto lock, storage.lock());
    return storage.readPlaintext(lock, record);
}

// The text read, "none", or the error's sentence.
QString outcome(const Result<std::optional<std::string>>& read)
{
    // Flattening all three results into text lets a failed QCOMPARE print the reason. A record
    // whose text is itself "none" would look like a missing one, so no test stores that.
    if (!read)
        return QString::fromStdString(read.error().description());
    return *read ? QString::fromStdString(**read) : QString("none");
}

// How many flock waiters the kernel lists.
int blockedFlocks()
{
    // Linux lists file locks in /proc/locks and prefixes a waiting one with "->". If the file
    // cannot be opened, getline fails at once and the count is 0.
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);)
        count += line.find("-> FLOCK") != std::string::npos ? 1 : 0;
    return count;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites in place, so an existing file keeps its mode and link count and only its
// bytes change. It also follows a symbolic link, so a test that plants a file must first remove
// what lies there.
void putBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// ftruncate sets the length without writing data, so a file of several gigabytes takes almost no
// disk space. The || order matters: ftruncate is not reached with a bad descriptor.
void sparseFile(const fs::path& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        qFatal("cannot make %s", path.c_str());
    ::close(fd);
}

// Not recursive, but names beginning with a dot are included (apart from "." and ".."), so
// comparing the whole set also catches a leftover temporary file.
std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// lstat looks at the entry itself, not at what a link points to. The mask drops the file type bits
// and keeps the permissions. If lstat fails, the zeroed struct gives 0, which matches none of the
// expected modes.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Asks the keyring itself instead of a key store, so it shows what is stored now, whatever key a
// store holds in memory, and adds nothing to a CountedKeys count. An absent key and a failed read
// both give an empty string.
std::string keyOf(const LocalAccountContext& context)
{
    auto stored = KeychainAccess::read(keyService, context.storageID());
    return stored && *stored ? **stored : std::string();
}

// A key store over the real keyring that counts its keyring reads.
struct CountedKeys {
    // Shared with the lambda below, which holds its own copy of the pointer, so the counter stays
    // valid for as long as the key store can still call the lambda. Atomic because a store may be
    // used from more than one thread.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<KeychainLocalKeyStore> store;

    CountedKeys()
    {
        KeyringCalls calls = KeyringCalls::secretService();
        // The init capture copies the real read function before the assignment replaces
        // calls.read. Calling calls.read from inside the lambda instead would not reach the
        // keyring function saved here.
        calls.read = [reads = reads, read = calls.read](const std::string& service, const std::string& account) {
            ++*reads;
            return read(service, account);
        };
        store = std::make_shared<KeychainLocalKeyStore>(keyService, std::move(calls));
    }
    int count() const { return reads->load(); }
};

// --- the child processes -------------------------------------------------------------------------

// The value written by a churning writer in round `round`: large enough that a kill often lands
// inside a write, and marked so a reader can tell which one it got.
std::string churnValue(std::uint64_t round)
{
    // The value follows from the round number alone, so a reader can rebuild it and compare every
    // byte. Round 0 is 300,000 bytes filled up with 'a'; round 8 is 301,000 bytes (8 % 7 = 1)
    // filled up with 'i'. Neighbouring rounds differ in both length and letter, so a mix of two
    // writes matches neither.
    std::string value = "round " + std::to_string(round) + " ";
    value.resize(300'000 + (round % 7) * 1'000, char('a' + round % 26));
    return value;
}

// The label is the record written.
int childMain(const StoreChild& arguments)
{
    // Runs in the child process and reports through standard output and the exit code, since QTest
    // checks belong to the parent. An unknown mode ends with 2, apart from the 1 used for failed
    // work.
    const std::string& mode = arguments.mode;
    const std::string& record = arguments.label;
    const auto storage = storageFor(arguments.root, arguments.context);
    // Prints nothing on success, so the parent sees an empty string, and the error's sentence on
    // failure, which the parent can compare word for word.
    if (mode == "write") {
        // Waits for the start signal so both writers begin together.
        const fs::path start(arguments.more.at(0));
        while (!fs::exists(start))
            std::this_thread::yield();
        auto written = writeText(storage, record + " value", record);
        if (!written) {
            std::cout << written.error().description() << std::endl;
            return 1;
        }
        return 0;
    }
    if (mode == "race") {
        // One round per further account: announce, wait for the start signal, write, report.
        const std::string& startPrefix = arguments.more.at(0);
        // more[0] is the path prefix of the start files and the account ids follow it, so index 1
        // is round 0 and waits for the file "<prefix>0". The context passed to the child lends its
        // origin here; the account id comes from the list.
        for (std::size_t index = 1; index < arguments.more.size(); ++index) {
            const auto context = *LocalAccountContext::make(QUrl(QString::fromStdString(arguments.context.origin())),
                                                            *Uuid::parse(arguments.more[index]));
            const auto roundStorage = storageFor(arguments.root, context);
            const std::string round = std::to_string(index - 1);
            // std::endl flushes, which matters because output to a pipe is buffered. Without it
            // the parent would wait for "ready" while this process spins waiting for a start file
            // that the parent makes only after reading it.
            std::cout << "ready " << round << std::endl;
            while (!fs::exists(startPrefix + round))
                std::this_thread::yield();
            const bool written = writeText(roundStorage, record + " value", record).ok();
            std::cout << (written ? "done " : "failed ") << round << std::endl;
        }
        return 0;
    }
    if (mode == "churn") {
        // Has no normal end: the parent kills it, or a failed write returns 1. "ready" is printed
        // after round 0 has been written, so a complete record exists before the parent may begin
        // killing.
        for (std::uint64_t round = 0;; ++round) {
            if (!writeText(storage, churnValue(round), record))
                return 1;
            if (round == 0)
                std::cout << "ready" << std::endl;
        }
    }
    if (mode == "forget-and-write") {
        // Another copy of the application forgets the account's data, then begins it anew.
        {
            // The inner block releases the lock before writeText takes its own. Held any longer,
            // the child would wait for itself.
            auto lock = storage.lock();
            if (!lock || !storage.forget(*lock)) {
                std::cout << "cannot forget" << std::endl;
                return 1;
            }
        }
        auto written = writeText(storage, record + " value", record);
        std::cout << (written ? std::string("done") : written.error().description()) << std::endl;
        return 0;
    }
    if (mode == "use") {
        // A process's first use of the account: reads the record, writes it, reads it again, and
        // says how often it asked the keyring.
        CountedKeys keys;
        // Uses the counting store, not the storage made at the top of childMain, so the count
        // covers just the three calls that follow.
        const EncryptedLocalStorage counted(arguments.root, arguments.context, keys.store);
        // Prints the text found before the write replaces it. With the second line the parent
        // gets, for example, "record value" and then "reads 1".
        std::cout << outcome(readText(counted, record)).toStdString() << std::endl;
        const bool written = writeText(counted, record + " value", record).ok();
        const bool readBack = outcome(readText(counted, record)).toStdString() == record + " value";
        std::cout << (written && readBack ? "reads " + std::to_string(keys.count()) : std::string("failed"))
                  << std::endl;
        return 0;
    }
    if (mode == "read") {
        // The error kind crosses the process boundary as a number, which the parent compares with
        // its own constant. A missing record prints "none", so it differs from an unavailable key.
        auto read = readText(storage, record);
        if (!read)
            std::cout << "error " << int(*kindOf(read.error())) << std::endl;
        else
            std::cout << (*read ? **read : std::string("none")) << std::endl;
        return 0;
    }
    return 2;
}

} // namespace

// All cases share one temporary folder and one keyring and stay apart by using a new account each,
// or their own names under the root. What an earlier case or data row left behind is still there
// when the next one runs.
class TestEncryptedLocalStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this before each test function and again before each data row. create_directories
    // does nothing when the root is already there.
    void init()
    {
        QVERIFY(m_temporary.isValid());
        fs::create_directories(root());
    }

    // The limit is 100 bytes of UTF-8, not 100 characters: fifty two-byte letters make exactly 100
    // and pass, while 99 plain letters and one two-byte letter make 101 and fail.
    void recordNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addRow("plain") << "agents" << true;
        QTest::addRow("project record") << "project-0f8e6c1a-3b2d-4e5f-8a9b-0c1d2e3f4a5b" << true;
        QTest::addRow("dots and underscores inside") << "a.b_c-d" << true;
        QTest::addRow("accented letters") << QString::fromUtf8("café-résumé") << true;
        // The first letter is a plain e followed by the separate accent U+0301, the last one the
        // single code point é, so both spellings of an accented letter must be accepted.
        QTest::addRow("combining mark") << QString::fromUtf8("e\xCC\x81t\xC3\xA9") << true;
        QTest::addRow("100 bytes") << QString(100, u'x') << true;
        QTest::addRow("101 bytes") << QString(101, u'x') << false;
        QTest::addRow("100 bytes of two-byte letters") << QString(50, QChar(0xE9)) << true;
        QTest::addRow("101 bytes with a two-byte letter") << QString(99, u'x') + QChar(0xE9) << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("leading dot") << ".hidden" << false;
        QTest::addRow("slash") << "a/b" << false;
        QTest::addRow("space") << "a b" << false;
        QTest::addRow("plus") << "a+b" << false;
        // Joined from parts because a plain literal would end at the NUL. toStdString keeps the
        // character, so the check sees all three bytes.
        QTest::addRow("NUL") << QString("a") + QChar(0) + "b" << false;
        QTest::addRow("dot dot") << ".." << false;
        QTest::addRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << false;
    }
    void recordNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        const std::string record = name.toStdString();
        // The name check, the write and the read must agree: a name that isValidRecordName refuses
        // must also be refused by the operations themselves, as an invalid record and not as a
        // missing one.
        QCOMPARE(EncryptedLocalStorage::isValidRecordName(record), valid);
        const auto storage = storageFor(root(), newAccount());
        auto written = writeText(storage, "{}", record);
        QCOMPARE(written.ok(), valid);
        if (!valid) {
            QCOMPARE(failure(written), invalidRecord);
            QCOMPARE(failure(readText(storage, record)), invalidRecord);
        }
        // The first byte of a two-byte letter with its second byte missing, which is not valid
        // UTF-8. It stands outside the table because a QString column cannot carry such a byte.
        QVERIFY(!EncryptedLocalStorage::isValidRecordName("\xC3"));
    }

    void theFirstWriteMakesAPrivateFolderFileAndKey()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        // Reading an account that has no record succeeds with nothing. It must not create a key,
        // which the next check confirms before the first write does so.
        QVERIFY(!readText(storage, "agents")->has_value());
        QCOMPARE(keyOf(context), std::string()); // reading made no key

        QVERIFY(writeText(storage, "[1,2,3]", "agents").ok());
        const fs::path folder = root() / context.storageID();
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(folder / "agents.qmenc"), mode_t(0600));
        QCOMPARE(modeOf(folder / ".storage-lock"), mode_t(0600));
        QCOMPARE(modeOf(folder / ".key-fingerprint"), mode_t(0600));
        // "[1,2,3]" is 7 bytes and the nonce and tag together add 28, so the file is 35 bytes. Any
        // header or padding added to the format would show up here.
        QCOMPARE(fs::file_size(folder / "agents.qmenc"), std::uintmax_t(7 + 28));
        QCOMPARE(keyOf(context).size(), LocalKeyStore::keyBytes);
        QCOMPARE(fileBytes(folder / ".key-fingerprint"), storage.keyFingerprint(keyOf(context)));
        // Comparing the complete set also proves that the temporary file of the write is gone.
        QCOMPARE(entries(folder), (std::set<std::string>{".storage-lock", ".key-fingerprint", "agents.qmenc"}));
        QCOMPARE(*readText(storage, "agents"), std::optional<std::string>("[1,2,3]"));

        // The file is the sealed box: nonce, ciphertext, tag, nothing readable.
        QVERIFY(fileBytes(folder / "agents.qmenc").find("[1,2,3]") == std::string::npos);
    }

    void jsonRecordsAreWrittenWithSortedKeys()
    {
        const auto storage = storageFor(root(), newAccount());
        Json value = Json::object();
        value["zeta"] = 1;
        value["alpha"] = "a/b";
        auto lock = storage.lock();
        QVERIFY(lock.ok());
        QVERIFY(storage.writeJson(*lock, value, "record").ok());
        // The stored text is compared byte for byte: keys sorted although zeta was set first, and
        // the slash written as "\/". Both spellings of the slash mean the same in JSON, so the
        // parsed value dumps with a plain one.
        QCOMPARE(*storage.readPlaintext(*lock, "record"), std::optional<std::string>(R"({"alpha":"a\/b","zeta":1})"));
        QCOMPARE(QString::fromStdString((*storage.readJson(*lock, "record"))->dump()),
                 QString(R"({"alpha":"a/b","zeta":1})"));

        // This record is sealed correctly and decrypts; it is the JSON parsing that fails. A
        // caller gets the same kind of error as for a damaged file.
        QVERIFY(storage.writePlaintext(*lock, "{\"unterminated\":", "broken").ok());
        QCOMPARE(failure(storage.readJson(*lock, "broken")), corrupt);
    }

    // Any change to a record file, or a file moved where it does not belong, reads as corrupt and
    // never as other data.
    void tamperedFilesNeverOpen()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, R"({"name":"kept"})", "record").ok());
        const fs::path file = root() / context.storageID() / "record.qmenc";
        const std::string original = fileBytes(file);

        // The 15-byte text makes a file of 43 bytes, so 43 rounds flip one bit each, at index 10
        // for example bit 2. Nonce, ciphertext and tag are all touched, and a change in any of
        // them must be noticed.
        for (std::size_t index = 0; index < original.size(); ++index) {
            std::string flipped = original;
            flipped[index] = char(flipped[index] ^ (1 << (index % 8)));
            putBytes(file, flipped);
            QCOMPARE(failure(readText(storage, "record")), corrupt);
        }
        // Covers every shorter length, from the empty file, through those under 28 bytes that
        // cannot even hold a nonce and a tag, to the file that lacks just its last byte.
        for (std::size_t length = 0; length < original.size(); ++length) {
            putBytes(file, original.substr(0, length));
            QCOMPARE(failure(readText(storage, "record")), corrupt);
        }
        putBytes(file, original + "x");
        QCOMPARE(failure(readText(storage, "record")), corrupt);
        // With the original bytes back the record opens again, so the failures came from the
        // changed bytes and not from a store that had stopped working.
        putBytes(file, original);
        QCOMPARE(*readText(storage, "record"), std::optional<std::string>(R"({"name":"kept"})"));

        // Moved to another record name of the same account.
        QVERIFY(writeText(storage, "{}", "other").ok());
        // Account, folder and key are all the same here, so the record name is the one thing that
        // differs. It has to be bound into the seal for this to fail.
        fs::copy_file(file, root() / context.storageID() / "other.qmenc", fs::copy_options::overwrite_existing);
        QCOMPARE(failure(readText(storage, "other")), corrupt);

        // Copied to another account, and to the same account on another server, each holding this
        // account's very key: only the associated data tells them apart.
        const auto otherAccount = newAccount();
        // Same account id and host, but another port. The origin must therefore take part both in
        // the storage id and in what the seal covers.
        const auto otherServer = *LocalAccountContext::make(QUrl("https://example.com:8443"), context.accountID());
        for (const auto& other : {otherAccount, otherServer}) {
            // The key has to be in the keyring before the first write, which then adopts it
            // instead of making a new one. The check after the seed write confirms this: with a
            // different key the copied file would fail for the wrong reason.
            QVERIFY(KeychainAccess::write(keyOf(context), keyService, other.storageID(), "test").ok());
            const auto otherStorage = storageFor(root(), other);
            QVERIFY(writeText(otherStorage, "{}", "seed").ok());
            QCOMPARE(keyOf(other), keyOf(context));
            fs::copy_file(file, root() / other.storageID() / "record.qmenc");
            QCOMPARE(failure(readText(otherStorage, "record")), corrupt);
        }
    }

    void onlyPlainSingleLinkFilesOfBoundedSizeAreRead()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, "{}", "seed").ok());
        const fs::path folder = root() / context.storageID();

        fs::create_symlink(folder / "seed.qmenc", folder / "link.qmenc");
        QCOMPARE(failure(readText(storage, "link")), corrupt);
        fs::remove(folder / "link.qmenc"); // it would block every write

        QVERIFY(writeText(storage, "{}", "linked").ok());
        // The second name lies outside the account's folder, and the record's own bytes and name
        // are untouched. The link count of 2 is all that can make the read fail.
        fs::create_hard_link(folder / "linked.qmenc", root() / "second-name");
        QCOMPARE(failure(readText(storage, "linked")), corrupt);

        // One byte over the limit. The short file below is one byte under the 28 that nonce and
        // tag need, so both ends of the allowed size are covered.
        sparseFile(folder / "huge.qmenc", off_t(EncryptedLocalStorage::maxRecordFileBytes + 1));
        QCOMPARE(failure(readText(storage, "huge")), corrupt);
        putBytes(folder / "short.qmenc", std::string(27, 'x'));
        QCOMPARE(failure(readText(storage, "short")), corrupt);
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. The pipe and the folder come after the last write of this case, since a
        // record entry that is no plain file can make later writes fail.
        QCOMPARE(::mkfifo((folder / "pipe.qmenc").c_str(), 0600), 0);
        QCOMPARE(failure(readText(storage, "pipe")), corrupt); // without blocking
        fs::create_directory(folder / "folder.qmenc");
        QCOMPARE(failure(readText(storage, "folder")), corrupt);
    }

    void aMissingKeyIsUnavailableNotCorrupt()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, "{}", "record").ok());
        // Deletes the key behind the store's back and leaves the record in place. This process may
        // still hold the key in memory, which is why the checks run in child processes.
        QVERIFY(KeychainAccess::remove(keyService, context.storageID()).ok());
        // A process that has not loaded the key yet.
        QCOMPARE(runChild("read", context, "record"), QString("error %1").arg(int(unavailable)));
        // A record exists, so no new key may be made: a key made now could never open it.
        QCOMPARE(runChildWrite(context, "another"), QString::fromStdString(LocalPrivacyError{LocalPrivacyError::unavailable}.description()));
        // The refused write must not have left a new key behind either.
        QCOMPARE(keyOf(context), std::string());
    }

    void theQuotaCountsEveryOtherRecordFile()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        const fs::path folder = root() / context.storageID();
        // One lock for the whole sequence, as a store's read-modify-write holds it: every write
        // lists the folder again through the same held folder.
        auto lock = storage.lock();
        QVERIFY(lock.ok());
        QVERIFY(storage.writePlaintext(*lock, std::string(1'000, 'x'), "replaced").ok());
        const std::size_t n = 100;
        // A record takes 28 bytes more than its text, so "last" with 100 bytes fills 128. The
        // other files are to take up all the rest of the quota.
        const std::size_t others = EncryptedLocalStorage::maxAccountBytes - 28 - n;
        // The "replaced" file has 1,028 bytes and the filler takes what remains, so writing "last"
        // brings the account to exactly maxAccountBytes. The filler is no valid record; the quota
        // looks at its size without opening it.
        sparseFile(folder / "filler.qmenc", off_t(others - fs::file_size(folder / "replaced.qmenc")));
        QVERIFY(storage.writePlaintext(*lock, std::string(n, 'y'), "last").ok());
        // A single byte more exceeds the limit, and the refused write must leave the earlier
        // "last" readable, as the next line checks.
        QCOMPARE(failure(storage.writePlaintext(*lock, std::string(n + 1, 'y'), "last")), quotaExceeded);
        QCOMPARE(*storage.readPlaintext(*lock, "last"), std::optional<std::string>(std::string(n, 'y')));
        // Replacing a record does not count its old file.
        QVERIFY(storage.writePlaintext(*lock, std::string(1'000, 'z'), "replaced").ok());
        // The same size as before fits, one byte more does not. If the old file were counted too,
        // the write above this one would already have been 1,028 bytes over.
        QCOMPARE(failure(storage.writePlaintext(*lock, std::string(1'001, 'z'), "replaced")), quotaExceeded);
        // Files without the record extension are not counted.
        sparseFile(folder / "notes.txt", 1'000'000);
        QVERIFY(storage.writePlaintext(*lock, std::string(1'000, 'z'), "replaced").ok());
    }

    void anUncountableRecordEntryBlocksWrites_data()
    {
        QTest::addColumn<bool>("asFolder");
        QTest::addRow("folder") << true;
        QTest::addRow("symbolic link") << false;
    }
    void anUncountableRecordEntryBlocksWrites()
    {
        QFETCH(bool, asFolder);
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, "{}", "record").ok());
        // The name has the record extension, but the entry is no plain file whose size could be
        // counted. The write is refused instead of treating it as zero bytes.
        const fs::path strange = root() / context.storageID() / "strange.qmenc";
        if (asFolder)
            fs::create_directory(strange);
        else
            fs::create_symlink("/dev/null", strange);
        // Replacing an existing record is refused like adding a new one, because the total
        // includes the strange entry in both cases.
        QCOMPARE(failure(writeText(storage, "{}", "record")), quotaExceeded);
        QCOMPARE(failure(writeText(storage, "{}", "new")), quotaExceeded);
    }

    void anOversizedValueFailsBeforeTheNameAndTouchesNothing()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        // One byte over the limit, combined with a name that is invalid as well. Getting
        // quotaExceeded and not invalidRecord shows that the size is checked first.
        const std::string big(EncryptedLocalStorage::maxPlaintextBytes + 1, ' ');
        auto lock = storage.lock();
        QVERIFY(lock.ok());
        QCOMPARE(failure(storage.writePlaintext(*lock, big, ".bad name")), quotaExceeded);
        // Taking the lock had already made the folder and its lock file. The refused write must
        // add nothing to that: no fingerprint, no temporary file and, as checked next, no key.
        QCOMPARE(entries(root() / context.storageID()), std::set<std::string>{".storage-lock"});
        QCOMPARE(keyOf(context), std::string());
    }

    void aFailedWriteLeavesTheOldRecordAndNoTemporaryFile()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        const fs::path folder = root() / context.storageID();
        QVERIFY(writeText(storage, "old", "record").ok());
        // A non-empty folder under the record's file name: the rename cannot replace it.
        QVERIFY(writeText(storage, "{}", "blocked").ok());
        fs::remove(folder / "blocked.qmenc");
        // Under another name such a folder would fail the quota check. Here it has the name of the
        // record being written, whose old entry is not counted, so the write gets as far as the
        // rename and fails there as unavailable.
        fs::create_directories(folder / "blocked.qmenc" / "inside");
        QCOMPARE(failure(writeText(storage, "new", "blocked")), unavailable);
        QCOMPARE(entries(folder),
                 (std::set<std::string>{".storage-lock", ".key-fingerprint", "record.qmenc", "blocked.qmenc"}));
        QCOMPARE(*readText(storage, "record"), std::optional<std::string>("old"));
    }

    void temporaryFilesOfADeadWriterAreRemoved()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        const fs::path folder = root() / context.storageID();
        QVERIFY(writeText(storage, "{}", "record").ok());
        // The cleanup goes by the form of the name: a dot, a UUID and ".tmp". The second file also
        // starts with a dot and ends in ".tmp" but has no UUID between them, so it must survive.
        const std::string stale = "." + Uuid::random().toString() + ".tmp";
        putBytes(folder / stale, "half a record");
        putBytes(folder / ".notes.tmp", "not ours");
        QVERIFY(writeText(storage, "{}", "record").ok());
        QCOMPARE(entries(folder),
                 (std::set<std::string>{".storage-lock", ".key-fingerprint", ".notes.tmp", "record.qmenc"}));
    }

    void removingAndForgetting()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        const fs::path folder = root() / context.storageID();
        {
            // The block holds one lock across the whole sequence and has to end before readText
            // below, which takes a lock of its own.
            auto lock = storage.lock();
            QVERIFY(lock.ok());
            // Removing a record that does not exist succeeds, so callers need not check first. An
            // invalid name is still an error.
            QVERIFY(storage.remove(*lock, "never-written").ok());
            QCOMPARE(failure(storage.remove(*lock, "bad name")), invalidRecord);
            QVERIFY(storage.writePlaintext(*lock, "{}", "record").ok());
            QVERIFY(storage.remove(*lock, "record").ok());
            QVERIFY(!storage.readPlaintext(*lock, "record")->has_value());

            QVERIFY(storage.writePlaintext(*lock, "{}", "record").ok());
            fs::create_directories(folder / "sub" / "deeper");
            // The link leads back to the root, which holds the data of the other cases. A removal
            // that followed it would delete the file "outside" written next.
            fs::create_symlink(root(), folder / "sub" / "link-outside");
            putBytes(root() / "outside", "kept");
            // Makes sure a key exists before forgetting; without this the empty key checked
            // afterwards would prove nothing.
            QVERIFY(!keyOf(context).empty());
            QVERIFY(storage.forget(*lock).ok());
            QVERIFY(!fs::exists(folder));
            QCOMPARE(keyOf(context), std::string());
            QCOMPARE(fileBytes(root() / "outside"), std::string("kept")); // the link was not followed
        }

        // A new start: an empty account that makes a new key on its first write.
        QVERIFY(!readText(storage, "record")->has_value());
        QVERIFY(writeText(storage, "{}", "record").ok());
        QCOMPARE(keyOf(context).size(), LocalKeyStore::keyBytes);
    }

    void forgettingAnAccountWithoutAFolderStillDeletesItsKey()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, "{}", "record").ok());
        // Leaves a key with no record to go with it. lock() then makes the folder anew, so forget
        // finds nothing but the lock file and must still delete the key.
        fs::remove_all(root() / context.storageID());
        auto lock = storage.lock();
        QVERIFY(storage.forget(*lock).ok());
        QCOMPARE(keyOf(context), std::string());
    }

    void aWaiterNeverWritesIntoAForgottenFolder()
    {
        // Another store waits for the lock while this one forgets the account, which removes the
        // folder and its lock file: the waiter must end up holding the new folder, not the old one.
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        auto first = storage.lock();
        QVERIFY(first.ok());
        QVERIFY(storage.writePlaintext(*first, "{}", "record").ok());
        // Written by the thread and read after join(), so it needs no guard of its own. The thread
        // just stores its result and the checks run in the test function, because a failing QTest
        // macro returns from the function it stands in.
        std::optional<Result<void>> waiterWrote;
        std::thread waiter([&] {
            auto second = storage.lock();
            waiterWrote = second ? storage.writePlaintext(*second, "written after", "late") : Result<void>(second.error());
        });
        // The kernel lists a blocked flock with "->": wait until the waiter is really waiting.
        QTRY_VERIFY_WITH_TIMEOUT(blockedFlocks() > 0, 60'000);
        // Forgetting while the waiter is blocked is the point of this case: the lock file it waits
        // on is deleted before the lock is released.
        QVERIFY(storage.forget(*first).ok());
        // Assigning an error destroys the StorageLock held in the result, which releases it.
        // forget alone does not let the waiter continue.
        first = Result<StorageLock>(LocalPrivacyError{LocalPrivacyError::locked}); // lets the waiter in
        waiter.join();
        QVERIFY(waiterWrote && waiterWrote->ok());
        QCOMPARE(outcome(readText(storage, "late")), QString("written after"));
        QCOMPARE(outcome(readText(storage, "record")), QString("none"));
    }

    // The dot rows name places that would be fine once resolved, yet they are refused as written.
    // "Not yet there" shows that missing folders at the end of a path are acceptable.
    void foldersMustBeRealFolders_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("existing") << "plain" << true;
        QTest::addRow("not yet there") << "plain/new/deeper" << true;
        QTest::addRow("through a link") << "link/new" << false;
        QTest::addRow("a link itself") << "link" << false;
        QTest::addRow("through a file") << "file/new" << false;
        QTest::addRow("dot") << "plain/./new" << false;
        QTest::addRow("dot dot") << "plain/../plain" << false;
    }
    void foldersMustBeRealFolders()
    {
        QFETCH(QString, relative);
        QFETCH(bool, accepted);
        fs::create_directories(root() / "plain");
        // All rows share one root, so the link already exists from the second row on and creating
        // it again would throw.
        if (!fs::exists(root() / "link"))
            fs::create_directory_symlink(root() / "plain", root() / "link");
        putBytes(root() / "file", "");
        const fs::path folder = root() / relative.toStdString();
        // checkPath runs first, while the new folders are still missing, so it has to accept a
        // path that does not fully exist. prepareDirectory then creates it and must come to the
        // same verdict.
        QCOMPARE(EncryptedLocalStorage::checkPath(folder).ok(), accepted);
        QCOMPARE(EncryptedLocalStorage::prepareDirectory(folder).ok(), accepted);
        // This applies to the folder that existed before as well: it was made with the default
        // permissions, so prepareDirectory must narrow it to 0700 and not just set the mode on
        // folders it creates.
        if (accepted)
            QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(!EncryptedLocalStorage::checkPath("relative/path").ok());
    }

    void aRootBehindALinkFailsEveryOperation()
    {
        fs::create_directories(root() / "real");
        fs::create_directory_symlink(root() / "real", root() / "alias");
        // The link is a parent of the storage root, not the root itself, so the whole path has to
        // be examined.
        const auto storage = storageFor(root() / "alias" / "Local", newAccount());
        QCOMPARE(failure(storage.lock()), unavailable);
        QCOMPARE(failure(writeText(storage, "{}", "record")), unavailable);
        // The refusal must come before any folder is created, or one would have appeared behind
        // the link.
        QVERIFY(!fs::exists(root() / "real" / "Local"));
    }

    void aLockOfAnotherAccountIsRefused()
    {
        const auto mine = storageFor(root(), newAccount());
        const auto theirs = storageFor(root(), newAccount());
        // A valid, held lock, but for another account's folder. Reads and writes must compare the
        // lock with their own account instead of accepting any lock.
        auto lock = theirs.lock();
        QVERIFY(lock.ok());
        QCOMPARE(failure(mine.writePlaintext(*lock, "{}", "record")), unavailable);
        QCOMPARE(failure(mine.readPlaintext(*lock, "record")), unavailable);
    }

    void theKeyNeverLeavesTheKeyring()
    {
        QList<QString> messages;
        // Qt takes a plain function pointer as message handler, so the lambda cannot capture
        // anything and reaches the list through this static pointer.
        static QList<QString>* sink = nullptr;
        sink = &messages;
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            sink->append(text);
        });
        const auto context = newAccount();
        const fs::path ownRoot = root() / "only-this-account"; // every file below it is scanned
        const auto storage = storageFor(ownRoot, context);
        for (int index = 0; index < 5; ++index)
            QVERIFY(writeText(storage, std::string(1'000, char('a' + index)), "record" + std::to_string(index)).ok());
        (void)readText(storage, "record0");
        // Restored before the checks below, so that their output goes to the normal handler and
        // not into the list being searched.
        qInstallMessageHandler(previous);

        const std::string key = keyOf(context);
        QCOMPARE(key.size(), LocalKeyStore::keyBytes);
        const QByteArray raw(key.data(), qsizetype(key.size()));
        // The spellings in which a key would most likely slip into a file or a log: raw bytes, hex
        // in both cases, and Base64.
        const std::string forms[] = {key, raw.toHex().toStdString(), raw.toHex().toUpper().toStdString(),
                                     raw.toBase64().toStdString()};
        // Goes through hidden files too, so the fingerprint file is searched along with the
        // records.
        for (const auto& entry : fs::recursive_directory_iterator(ownRoot)) {
            if (!entry.is_regular_file())
                continue;
            const std::string bytes = fileBytes(entry.path());
            for (const auto& form : forms)
                QVERIFY2(bytes.find(form) == std::string::npos, entry.path().c_str());
        }
        for (const QString& message : messages) {
            for (const auto& form : forms)
                QVERIFY(message.toStdString().find(form) == std::string::npos);
        }
    }

    // Another process forgets the account and begins it anew under a new key while this one holds
    // the old key: this process neither reads the new records as corrupt nor seals anything with the
    // old key, whichever it does first.
    void aKeyReplacedByAnotherProcessIsNeverUsed_data()
    {
        QTest::addColumn<bool>("readFirst");
        QTest::addRow("read first") << true;
        QTest::addRow("write first") << false;
    }
    void aKeyReplacedByAnotherProcessIsNeverUsed()
    {
        QFETCH(bool, readFirst);
        const auto context = newAccount();
        CountedKeys keys;
        const EncryptedLocalStorage storage(root(), context, keys.store);
        // The first write makes the account's key and costs the one keyring read that the final
        // count of 2 includes.
        QVERIFY(writeText(storage, "mine value", "mine").ok());
        const std::string oldKey = keyOf(context);
        QCOMPARE(runChild("forget-and-write", context, "theirs"), QString("done"));
        // Both halves are needed: an empty result would also differ from the old key, though it
        // would mean that no key exists at all.
        QVERIFY(keyOf(context) != oldKey && !keyOf(context).empty());

        if (readFirst) {
            QCOMPARE(outcome(readText(storage, "theirs")), QString("theirs value"));
            QVERIFY(writeText(storage, "mine again", "mine").ok());
        } else {
            QVERIFY(writeText(storage, "mine again", "mine").ok());
            QCOMPARE(outcome(readText(storage, "theirs")), QString("theirs value"));
        }
        // A process that held no key reads both.
        QCOMPARE(runChild("read", context, "mine"), QString("mine again"));
        QCOMPARE(runChild("read", context, "theirs"), QString("theirs value"));

        // The keyring was asked once for the first key and once more for the change; then the new
        // key is held again.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(writeText(storage, "theirs value", "theirs").ok());
            QCOMPARE(outcome(readText(storage, "mine")), QString("mine again"));
        }
        QCOMPARE(keys.count(), 2);
    }

    void theKeyringIsAskedOncePerAccountAndProcess()
    {
        const auto context = newAccount();
        const fs::path folder = root() / context.storageID();
        CountedKeys keys;
        // Two storage objects over one key store. The count of 1 at the end shows that the key is
        // held for the account, not for each storage object.
        const EncryptedLocalStorage storage(root(), context, keys.store), sibling(root(), context, keys.store);
        QCOMPARE(outcome(readText(storage, "record")), QString("none")); // no record: no key wanted
        QCOMPARE(keys.count(), 0);
        for (int round = 0; round < 4; ++round) {
            QVERIFY(writeText(storage, "record value", "record").ok());
            QVERIFY(writeText(sibling, "other", "other").ok());
            QCOMPARE(outcome(readText(sibling, "record")), QString("record value"));
            QCOMPARE(outcome(readText(storage, "other")), QString("other"));
            auto lock = storage.lock();
            // Removing "other" makes the next round create it anew. The lock ends with the loop
            // body, before the next writeText asks for it. In all, the loop does eight writes,
            // eight reads and four removals on one keyring read.
            QVERIFY(lock && storage.remove(*lock, "other").ok());
        }
        QCOMPARE(keys.count(), 1);

        // Another process's first use of the account asks once too.
        QCOMPARE(runChild("use", context, "record"), QString("record value\nreads 1"));
        // A folder written before key fingerprints were kept: one question more, once, to name the
        // key; then once per process again.
        fs::remove(folder / ".key-fingerprint");
        QCOMPARE(runChild("use", context, "record"), QString("record value\nreads 2"));
        QCOMPARE(fileBytes(folder / ".key-fingerprint"), storage.keyFingerprint(keyOf(context)));
        QCOMPARE(runChild("use", context, "record"), QString("record value\nreads 1"));
        QVERIFY(writeText(storage, "record value", "record").ok());
        // The fingerprint file was deleted and written again by another process in the meantime.
        // It names the same key, so this process has no reason to ask again.
        QCOMPARE(keys.count(), 1);
    }

    // The fingerprint file is written by us but read as outside input: whatever lies there, a write
    // seals with the keyring's key and leaves a true fingerprint, or fails (never with another key).
    void whateverLiesInTheFingerprintsPlaceTheKeyringDecides_data()
    {
        QTest::addColumn<QString>("variant");
        for (const char* variant : {"garbage", "empty", "upper case", "one byte more", "another key", "huge",
                                    "link to a true one", "second link", "pipe", "folder"})
            QTest::addRow("%s", variant) << variant;
    }
    void whateverLiesInTheFingerprintsPlaceTheKeyringDecides()
    {
        QFETCH(QString, variant);
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        QVERIFY(writeText(storage, "old", "record").ok());
        const fs::path fingerprint = root() / context.storageID() / ".key-fingerprint";
        const std::string truth = storage.keyFingerprint(keyOf(context));
        QCOMPARE(fileBytes(fingerprint), truth);
        // Needed for the link variants: without it putBytes and the link calls would meet the
        // existing fingerprint file, and creating a link over an existing name throws.
        fs::remove(fingerprint);
        const fs::path elsewhere = root() / "elsewhere";
        // Holds the correct fingerprint, so in the two link variants the content is right and only
        // the kind of entry is wrong.
        putBytes(elsewhere, truth);
        // The variants fall into three groups: wrong content, including a well-formed fingerprint
        // of a different key; a file of 4 GiB, too large to be read whole; and entries that are
        // not a plain file with a single name.
        if (variant == "garbage")
            putBytes(fingerprint, "not a fingerprint");
        else if (variant == "empty")
            putBytes(fingerprint, "");
        else if (variant == "upper case")
            putBytes(fingerprint, QByteArray::fromStdString(truth).toUpper().toStdString());
        else if (variant == "one byte more")
            putBytes(fingerprint, truth + "\n");
        else if (variant == "another key")
            putBytes(fingerprint, storage.keyFingerprint(std::string(LocalKeyStore::keyBytes, '\x01')));
        else if (variant == "huge")
            sparseFile(fingerprint, off_t(1) << 32);
        else if (variant == "link to a true one")
            fs::create_symlink(elsewhere, fingerprint);
        else if (variant == "second link")
            fs::create_hard_link(elsewhere, fingerprint);
        else if (variant == "pipe")
            QCOMPARE(::mkfifo(fingerprint.c_str(), 0600), 0);
        else
            fs::create_directories(fingerprint / "inside");

        auto written = writeText(storage, "new", "record");
        if (variant == "folder") {
            // Nothing can be renamed over it, as over a folder named like a record.
            QCOMPARE(failure(written), unavailable);
            // The failed write must leave the old record readable, even though the fingerprint's
            // place is still taken by the folder.
            QCOMPARE(outcome(readText(storage, "record")), QString("old"));
            return;
        }
        QVERIFY(written.ok());
        struct stat status {};
        // lstat, so that a link left in place would be seen as a link. A link count of 1 shows
        // that the second name was detached by a new file and not written through.
        QCOMPARE(::lstat(fingerprint.c_str(), &status), 0);
        QVERIFY(S_ISREG(status.st_mode) && status.st_nlink == 1);
        QCOMPARE(fileBytes(fingerprint), truth);
        QCOMPARE(fileBytes(elsewhere), truth); // links are replaced, never written through
        // A process without a key in memory fetches it from the keyring, so reading "new" proves
        // that the record was sealed with that key.
        QCOMPARE(runChild("read", context, "record"), QString("new"));
    }

    void twoProcessesRacingTheFirstWriteShareOneKey()
    {
        // Two writer processes; in each round both write the first records of a new account at once.
        const int rounds = 6;
        std::vector<LocalAccountContext> accounts;
        QStringList accountArguments;
        for (int round = 0; round < rounds; ++round) {
            accounts.push_back(newAccount());
            accountArguments << QString::fromStdString(accounts.back().accountID().toString());
        }
        const std::string startPrefix = (root() / "start-").string();
        QProcess first, second;
        // Pairs of pointers, because a QProcess cannot be copied. Both children get the same list
        // of accounts and differ in the record they write.
        for (auto [process, record] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
            process->start(QCoreApplication::applicationFilePath(),
                           storeChildCommand("race", root(), accounts[0], record)
                               << QString::fromStdString(startPrefix) << accountArguments);
        }
        for (int round = 0; round < rounds; ++round) {
            const QString number = QString::number(round);
            // Both must have announced the round before the start file appears; otherwise one
            // could finish its write before the other has begun, and there would be no race.
            QCOMPARE(nextLine(first), "ready " + number);
            QCOMPARE(nextLine(second), "ready " + number);
            putBytes(startPrefix + number.toStdString(), "go");
            QCOMPARE(nextLine(first), "done " + number);
            QCOMPARE(nextLine(second), "done " + number);
            // This process has not seen the account yet: it reads both with the one key the keyring holds.
            const auto storage = storageFor(root(), accounts[std::size_t(round)]);
            // If both writers had made a key, the keyring would hold just one of them and the
            // record sealed with the other would not open.
            QCOMPARE(outcome(readText(storage, "first")), QString("first value"));
            QCOMPARE(outcome(readText(storage, "second")), QString("second value"));
        }
        QVERIFY(first.waitForFinished(60'000) && second.waitForFinished(60'000));
    }

    void aWriterKilledAtAnyPointLeavesAWholeRecord()
    {
        const auto context = newAccount();
        const auto storage = storageFor(root(), context);
        for (int round = 0; round < 8; ++round) {
            // "ready": one write has landed. Killed somewhere in the next few writes; whatever the
            // moment, the record must be whole.
            QCOMPARE(killSomewhereAfterReady(storeChildCommand("churn", root(), context, "record"), 20'000), QString());

            // Takes the lock that the killed writer may have held. The kernel drops a flock when
            // the process holding it is gone, so this does not hang.
            auto read = readText(storage, "record");
            QVERIFY2(read.ok(), read.ok() ? "" : read.error().description().c_str());
            QVERIFY(read->has_value());
            const std::string& value = **read;
            // The number begins at index 6, right after "round ", and ends at the next space: in
            // "round 12 mmm" that space is at 8, so substr(6, 2) gives "12".
            const auto space = value.find(' ', 6);
            QVERIFY(value.starts_with("round ") && space != std::string::npos);
            const auto number = std::stoull(value.substr(6, space - 6));
            // Compares all of the roughly 300,000 bytes, so a cut-off value or one mixed from two
            // rounds would be caught even if its beginning looked right.
            QVERIFY(value == churnValue(number));
        }
        // Whatever the kills left behind is cleaned up by the next write.
        QVERIFY(writeText(storage, "{}", "record").ok());
        QCOMPARE(entries(root() / context.storageID()),
                 (std::set<std::string>{".storage-lock", ".key-fingerprint", "record.qmenc"}));
    }

private:
    fs::path root() const { return fs::path(m_temporary.path().toStdString()) / "Local"; }

    // Returns what the child printed, without the final line break; breaks between lines stay. A
    // child that fails to start also gives "timed out", because waitForFinished returns false then
    // too.
    QString runChild(const char* mode, const LocalAccountContext& context, const std::string& record)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), storeChildCommand(mode, root(), context, record));
        if (!child.waitForFinished(60'000))
            return "timed out";
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }

    QString runChildWrite(const LocalAccountContext& context, const std::string& record)
    {
        // The start file is there before the child runs, so the child's wait ends at once and
        // "write" serves as a plain single write. Success returns an empty string.
        const fs::path start = root() / "start-now";
        putBytes(start, "go");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    storeChildCommand("write", root(), context, record) << QString::fromStdString(start.string()));
        if (!child.waitForFinished(60'000))
            return "timed out";
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }

    // Deletes the folder with everything in it when the test object is destroyed, so files remain
    // available to all cases until the end of the run.
    QTemporaryDir m_temporary;
};

// The same executable is both test and child: the cases above start applicationFilePath() again,
// and childMain is handed over here to do the work in those processes.
int main(int argc, char** argv)
{
    return storeTestMain<TestEncryptedLocalStorage>(argc, argv, childMain);
}

#include "tst_EncryptedLocalStorage.moc"
