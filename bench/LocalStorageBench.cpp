// What sealing costs a record: a 1 MiB record written (temporary file, fsync, rename, folder fsync)
// and read back through EncryptedLocalStorage, against the same bytes through a plain file with the
// same system calls. The key comes from memory, as it does after an account's first use.

#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"

#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Hands out the same fixed key for every account, whether or not creation is asked for, so no disk
// or keyring access enters the measured time.
class MemoryKeys final : public qm::LocalKeyStore {
public:
    qm::Result<std::string> key(const qm::LocalAccountContext&, bool) override { return std::string(keyBytes, '\x5A'); }
    qm::Result<std::string> reloadKey(const qm::LocalAccountContext& context, bool create) override
    {
        return key(context, create);
    }
    qm::Result<void> deleteKey(const qm::LocalAccountContext&) override { return {}; }
};

// About 1 MiB of record-like JSON text.
std::string recordText()
{
    std::string text = "[";
    // An entry is 101 bytes and the last one starts below 1,048,376, so the text ends below
    // 1,048,476 and stays under 1 MiB.
    while (text.size() < (1 << 20) - 200)
        text += R"({"id":"6F1C1F5E-8D0A-4C55-9A57-2B8E7B0F2C11","name":"Weekly summary","prompt":"Summarise the week."},)";
    // Turns the last entry's trailing comma into the closing bracket; this needs at least one
    // entry, or it would overwrite the opening one.
    text.back() = ']';
    return text;
}

struct Scratch {
    fs::path folder;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "quillmere-bench.XXXXXX").string();
        // mkdtemp fills in the X characters inside this buffer, so the folder's real name can be
        // taken from it only afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Scratch() { fs::remove_all(folder); }
};

void BM_EncryptedRecordRoundTrip(benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the storage that works inside its folder.
    Scratch scratch;
    const auto context = *qm::LocalAccountContext::make(QUrl("https://quillmere.com"), qm::Uuid::random());
    const qm::EncryptedLocalStorage storage(scratch.folder / "Local", context, std::make_shared<MemoryKeys>());
    const std::string text = recordText();
    for (auto _ : state) {
        auto lock = storage.lock();
        if (!lock || !storage.writePlaintext(*lock, text, "record"))
            std::abort();
        auto read = storage.readPlaintext(*lock, "record");
        // Three cases in order: the read failed, it succeeded without a record, or the record has
        // another length. The order keeps each dereference valid.
        if (!read || !*read || (*read)->size() != text.size())
            std::abort();
        benchmark::DoNotOptimize(read);
    }
    // Each iteration moves the text twice, once written and once read, hence the factor of 2.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()) * 2);
}
BENCHMARK(BM_EncryptedRecordRoundTrip)->Unit(benchmark::kMillisecond);

void BM_PlainRecordRoundTrip(benchmark::State& state)
{
    Scratch scratch;
    const std::string text = recordText();
    const int folder = ::open(scratch.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        // O_EXCL refuses an existing file, so each iteration depends on the previous rename having
        // taken the temporary name away.
        const int fd = ::openat(folder, ".record.tmp", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
        // The rename replaces the previous iteration's record in one step; syncing the folder
        // makes the new name itself durable.
        if (::renameat(folder, ".record.tmp", folder, "record") != 0 || ::fsync(folder) != 0)
            std::abort();
        const int in = ::openat(folder, "record", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        std::string read(text.size(), '\0');
        if (in < 0 || ::read(in, read.data(), read.size()) != ssize_t(read.size()))
            std::abort();
        ::close(in);
        benchmark::DoNotOptimize(read);
    }
    ::close(folder);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()) * 2);
}
BENCHMARK(BM_PlainRecordRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
