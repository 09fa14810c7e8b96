#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace qm {

// What one import gives back: the merged list and the first problem, if any.
struct AttachmentImportResult {
    // The existing files less those replaced by a file of the same name, then the new snapshots in
    // the order they were read.
    std::vector<AttachmentSnapshot> files;
    // "<file name>: <problem>" for the first file that was not taken.
    std::optional<std::string> error;

    friend bool operator==(const AttachmentImportResult&, const AttachmentImportResult&) = default;
};

// The one place attached files are read from disk. Plain regular UTF-8 text files only, opened
// component by component without following links, type-checked on the open descriptor before any
// read, within the per-file and list limits and a five-second deadline per call. Reads run on the
// service's own worker thread, one call after another; results come back on the caller's thread.
class AttachmentService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds deadline{5};
    static constexpr std::size_t urlsExamined = 21;
    static constexpr std::size_t readBufferBytes = 8'192;

    // `clock` is the monotonic clock of the deadline; called on the worker thread.
    explicit AttachmentService(Clock clock = {});
    ~AttachmentService();
    AttachmentService(const AttachmentService&) = delete;
    AttachmentService& operator=(const AttachmentService&) = delete;

    // Reads the first 20 of `urls` and merges them into `existing`; a problem with one file is
    // reported in the result and never fails the call. Fails with AttachmentError when `existing`
    // is not a valid list (nothing is read), and with CancellationError when `cancellation` fires,
    // even if the reading had just finished. The service may be destroyed while a call runs: the
    // call holds the worker and ends with CancellationError.
    QCoro::Task<Result<AttachmentImportResult>> importFiles(std::vector<QUrl> urls,
                                                            std::vector<AttachmentSnapshot> existing,
                                                            CancellationToken cancellation = {});

private:
    OperationScope m_scope; // its destruction cancels every running call
    std::shared_ptr<QThreadPool> m_worker;
    Clock m_clock;
};

} // namespace qm
