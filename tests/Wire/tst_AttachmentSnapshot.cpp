/*
 * Pins down which attachments are accepted, how they compare and encode, and how a draft guards
 * its list. Single names and texts run as data rows through the member validate(), whole lists
 * through the static overload. On both paths failure() reduces the Result to an optional error, so
 * success and each error case are compared the same way against the shared constants. Several rows
 * break two rules at once, which fixes the order in which the checks run.
 */
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include <QtTest>

#include <optional>

using namespace qm;

namespace {

// Each call draws a new id, so two files made here differ even with equal names and texts. Tests
// that need a shared id build the snapshot directly. The default text passes the text rules,
// leaving the name alone to decide.
AttachmentSnapshot file(std::string name, std::string text = "x")
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

// Maps success to nullopt and otherwise copies the AttachmentError out, so the returned value does
// not depend on the Result, which is a temporary in the calls below.
std::optional<AttachmentError> failure(const Result<void>& result)
{
    if (result)
        return std::nullopt;
    const auto* error = result.error().as<AttachmentError>();
    return error ? std::optional<AttachmentError>(*error) : std::nullopt;
}

// An empty optional stands for "no error", which lets the tables hold accepted and refused rows in
// one column.
const std::optional<AttachmentError> valid;
const std::optional<AttachmentError> invalidLabel = AttachmentError{AttachmentError::invalidLabel};
const std::optional<AttachmentError> tooLarge = AttachmentError{AttachmentError::tooLarge};
const std::optional<AttachmentError> tooMany = AttachmentError{AttachmentError::tooMany};
const std::optional<AttachmentError> unsupported = AttachmentError{AttachmentError::unsupported};

} // namespace

class TestAttachmentSnapshot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nameRules_data()
    {
        QTest::addColumn<std::string>("name");
        QTest::addColumn<std::optional<AttachmentError>>("expected");
        QTest::addRow("plain") << std::string("notes.txt") << valid;
        QTest::addRow("relative path") << std::string("docs/notes.txt") << valid;
        // Together with the 1025-byte row this fixes the limit as inclusive: 1024 passes, 1025
        // fails.
        QTest::addRow("1024 bytes") << std::string(1024, 'a') << valid;
        // CC 81 is U+0301, a combining accent after a plain "e". Combining marks must stay allowed
        // although other invisible characters are refused.
        QTest::addRow("accented, decomposed") << std::string("Cafe\xCC\x81.md") << valid;
        // A bare prefix test for ".env" would refuse this name too. The refused forms are ".env"
        // itself and ".env." with a suffix, as in ".env.production".
        QTest::addRow(".envrc is not .env") << std::string(".envrc") << valid;
        QTest::addRow("empty") << std::string() << invalidLabel;
        QTest::addRow("1025 bytes") << std::string(1025, 'a') << invalidLabel;
        QTest::addRow("absolute") << std::string("/notes.txt") << invalidLabel;
        QTest::addRow("home") << std::string("~/notes.txt") << invalidLabel;
        // The colon is refused wherever the host runs, so a drive-style name fails on systems that
        // would treat it as an ordinary file name.
        QTest::addRow("colon") << std::string("c:notes.txt") << invalidLabel;
        QTest::addRow("backslash") << std::string("docs\\notes.txt") << invalidLabel;
        QTest::addRow("traversal") << std::string("docs/../notes.txt") << invalidLabel;
        QTest::addRow("dot") << std::string("./notes.txt") << invalidLabel;
        QTest::addRow("double slash") << std::string("docs//notes.txt") << invalidLabel;
        QTest::addRow("trailing slash") << std::string("docs/") << invalidLabel;
        QTest::addRow("tab") << std::string("a\tb.txt") << invalidLabel;
        QTest::addRow("line feed") << std::string("a\nb.txt") << invalidLabel;
        // E2 80 8B is U+200B, which takes no visible space, so the name would look the same as
        // "a.txt".
        QTest::addRow("zero width space") << std::string("a\xE2\x80\x8B.txt") << invalidLabel;
        // E2 80 AE is U+202E, which reverses the display of what follows: "txt.exe" would be shown
        // as "exe.txt".
        QTest::addRow("right-to-left override") << std::string("a\xE2\x80\xAEtxt.exe") << invalidLabel;
        QTest::addRow("invalid utf-8") << std::string("a\xFF.txt") << invalidLabel;
        QTest::addRow(".env") << std::string(".env") << invalidLabel;
        // The comparison with reserved names ignores case, as the ".SSH" and "Id_Rsa" rows also
        // require.
        QTest::addRow(".ENV upper") << std::string(".ENV") << invalidLabel;
        QTest::addRow(".env.production") << std::string(".env.production") << invalidLabel;
        // A reserved directory counts although it is neither the first nor the last component, so
        // matching the file name alone is not enough.
        QTest::addRow(".ssh component") << std::string("a/.SSH/config") << invalidLabel;
        QTest::addRow("id_rsa") << std::string("keys/Id_Rsa") << invalidLabel;
        QTest::addRow("pem suffix") << std::string("server.pem") << invalidLabel;
        QTest::addRow("app configuration folder") << std::string("Quillmere/notes.txt") << invalidLabel;
    }
    void nameRules()
    {
        QFETCH(std::string, name);
        QFETCH(std::optional<AttachmentError>, expected);
        QCOMPARE(failure(file(name).validate()), expected);
    }

    void textRules_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::optional<AttachmentError>>("expected");
        QTest::addRow("empty") << std::string() << valid;
        // Tab, line feed and carriage return are the control characters that text may hold; a name
        // may not hold the first two.
        QTest::addRow("tab, line feed, carriage return") << std::string("a\tb\r\nc\n") << valid;
        QTest::addRow("65536 bytes") << std::string(65536, 'a') << valid;
        QTest::addRow("65537 bytes") << std::string(65537, 'a') << tooLarge;
        // The explicit length keeps all three bytes. Built from the literal alone, the string
        // would end at the NUL and hold just "a", which is valid.
        QTest::addRow("NUL") << std::string("a\0b", 3) << unsupported;
        QTest::addRow("escape") << std::string("a\x1B[31m") << unsupported;
        QTest::addRow("zero width space") << std::string("a\xE2\x80\x8B") << unsupported;
        QTest::addRow("byte-order mark inside") << std::string("a\xEF\xBB\xBF") << unsupported;
        // U+200D is refused even between two emoji, where it has a legitimate joining role; the
        // rule makes no exception for context.
        QTest::addRow("emoji joined by ZWJ")
            << std::string("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB") << unsupported;
        // C0 AF is an overlong two-byte form of "/", which UTF-8 forbids, so a decoder that merely
        // combines the bits would wrongly accept it.
        QTest::addRow("invalid utf-8") << std::string("a\xC0\xAF") << unsupported;
        // The size is checked before the content: 65,537 NUL bytes break both rules and must
        // report the size.
        QTest::addRow("too large wins over bad bytes") << std::string(65537, '\0') << tooLarge;
    }
    void textRules()
    {
        QFETCH(std::string, text);
        QFETCH(std::optional<AttachmentError>, expected);
        QCOMPARE(failure(file("a.txt", text).validate()), expected);
        // make() has to agree with validate(): it succeeds exactly in the rows that expect no
        // error.
        QCOMPARE(AttachmentSnapshot::make(Uuid::random(), "a.txt", text).ok(), !expected.has_value());
    }

    void listRules()
    {
        std::vector<AttachmentSnapshot> twenty;
        for (int i = 0; i < 20; ++i)
            twenty.push_back(file("f" + std::to_string(i) + ".txt"));
        QCOMPARE(failure(AttachmentSnapshot::validate({})), valid);
        QCOMPARE(failure(AttachmentSnapshot::validate(twenty)), valid);

        auto twentyOne = twenty;
        // The 21st file also has a bad name, so getting tooMany shows that the count is checked
        // before any single file.
        twentyOne.push_back(file("../bad"));
        QCOMPARE(failure(AttachmentSnapshot::validate(twentyOne)), tooMany);

        const auto a = file("same.txt", "one");
        QCOMPARE(failure(AttachmentSnapshot::validate({a, file("same.txt", "two")})), invalidLabel);
        // A repeated id is refused even when the names differ, and reports the same error as a
        // repeated name.
        QCOMPARE(failure(AttachmentSnapshot::validate({a, AttachmentSnapshot{a.id, "other.txt", "two"}})), invalidLabel);
        // Precomposed and decomposed forms are the same name.
        QCOMPARE(failure(AttachmentSnapshot::validate({file("Caf\xC3\xA9"), file("Cafe\xCC\x81")})), invalidLabel);

        const std::string full(65536, 'a');
        // The total is inclusive as well: 2 × 65,536 = 131,072 bytes pass, and the one-byte file
        // in the next check makes 131,073 and fails.
        QCOMPARE(failure(AttachmentSnapshot::validate({file("a", full), file("b", full)})), valid);
        QCOMPARE(failure(AttachmentSnapshot::validate({file("a", full), file("b", full), file("c", "x")})), tooLarge);
        // The first failing file decides, before the total.
        QCOMPARE(failure(AttachmentSnapshot::validate({file("a", full), file("b", full), file("c", std::string("\0", 1))})),
                 unsupported);
    }

    void equalityIsCanonical()
    {
        const Uuid id = Uuid::random();
        // Name and text differ in bytes on the two sides but are canonically equivalent. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE((AttachmentSnapshot{id, "Caf\xC3\xA9", "\xC3\xA9"}), (AttachmentSnapshot{id, "Cafe\xCC\x81", "e\xCC\x81"}));
        QVERIFY(!(AttachmentSnapshot{id, "a", "x"} == AttachmentSnapshot{Uuid::random(), "a", "x"}));
        QVERIFY(!(AttachmentSnapshot{id, "a", "x"} == AttachmentSnapshot{id, "a", "y"}));
    }

    void jsonForm()
    {
        const auto id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
        const AttachmentSnapshot snapshot{id, "docs/a.txt", "x\ny"};
        // The expected text fixes the encoded form: upper-case id, and "/" written as "\/" by the
        // default slash style.
        QCOMPARE(*encodeJson(snapshot.toJson()),
                 std::string(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","relativeName":"docs\/a.txt","text":"x\ny"})"));

        // Decoding accepts a lower-case id, skips the unknown member and lets the traversal name
        // through, so the caller has to validate afterwards.
        auto lower = parseJson(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","relativeName":"../x","text":"","extra":1})");
        auto decoded = AttachmentSnapshot::fromJson(*lower);
        QVERIFY(decoded.ok()); // decoding does not validate
        QCOMPARE(decoded->id, id);
        QCOMPARE(failure(AttachmentSnapshot::validate({*decoded})), invalidLabel);

        // A malformed id, a missing name and a name of the wrong kind each fail, so leniency ends
        // at the required members.
        QVERIFY(!AttachmentSnapshot::fromJson(*parseJson(R"({"id":"x","relativeName":"a","text":""})")));
        QVERIFY(!AttachmentSnapshot::fromJson(*parseJson(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":""})")));
        QVERIFY(!AttachmentSnapshot::fromJson(*parseJson(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","relativeName":1,"text":""})")));
    }

    void draftKeepsItsListValid()
    {
        AttachmentDraft draft;
        QVERIFY(draft.files().empty());
        const auto a = file("a"), b = file("b"), c = file("c");
        QVERIFY(draft.replace({a, b, c}).ok());

        // The second file repeats the name "a" under a new id. A refused replace() must leave the
        // earlier three files in place.
        QVERIFY(!draft.replace({a, file("a")}).ok());
        QCOMPARE(draft.files(), (std::vector<AttachmentSnapshot>{a, b, c}));

        // Removing an unknown id changes nothing and is no error.
        draft.remove(Uuid::random());
        QCOMPARE(draft.files().size(), 3u);
        draft.remove(b.id);
        QCOMPARE(draft.files(), (std::vector<AttachmentSnapshot>{a, c}));
        QCOMPARE(*draft.snapshotsForSending(), (std::vector<AttachmentSnapshot>{a, c}));
    }

    // The sentences repeat the limits tested above as words: 64 KiB is 65,536 bytes, 128 KiB is
    // 131,072. Changing a limit means changing its sentence too.
    void errorSentences()
    {
        QCOMPARE(AttachmentError{AttachmentError::unsupported}.description(), std::string("Choose a UTF-8 text file."));
        QCOMPARE(AttachmentError{AttachmentError::tooLarge}.description(),
                 std::string("Attachment limit: 64 KiB per file, 128 KiB total."));
        QCOMPARE(AttachmentError{AttachmentError::tooMany}.description(), std::string("Choose at most 20 files."));
        QCOMPARE(AttachmentError{AttachmentError::invalidLabel}.description(),
                 std::string("Use a relative file name without traversal or control characters."));
        QCOMPARE(AttachmentError{AttachmentError::changed}.description(),
                 std::string("The file changed during extraction. Select it again."));
        QCOMPARE(AttachmentError{AttachmentError::deadline}.description(),
                 std::string("File reading reached its five-second limit."));
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAttachmentSnapshot)
#include "tst_AttachmentSnapshot.moc"
