/*
 * Reads standard input on a detached thread, cuts it into lines and posts each one to the
 * application object's event loop, where the owner's callbacks run. The reader and the queued
 * calls share ownership of one state block, so either may outlive the object. The destructor
 * clears Alive under the mutex; the reader looks at it after each read, and a queued call looks
 * again before it runs a callback.
 */
#include "cli/InputLines.h"

#include "cli/Console.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <thread>

struct TInputLines::TShared {
    std::mutex Mutex;
    bool Alive = true;
    std::function<void(const QByteArray& line)> OnLine;
    std::function<void()> OnEnd;
};

namespace {

// A line longer than this is handed on in pieces of this size.
constexpr int kMaxLine = 4096;

void DeliverEnd(const std::shared_ptr<TInputLines::TShared>& shared)
{
    const std::lock_guard lock(shared->Mutex);
    if (!shared->Alive || QCoreApplication::instance() == nullptr)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared] {
            // Looked at again here, because the object may have gone between the post and this
            // call.
            if (shared->Alive && shared->OnEnd)
                shared->OnEnd();
        },
        Qt::QueuedConnection);
}

void Deliver(const std::shared_ptr<TInputLines::TShared>& shared, QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // Held while posting, so that the owner cannot go (and take the application with it)
    // between the look and the post.
    const std::lock_guard lock(shared->Mutex);
    if (!shared->Alive || QCoreApplication::instance() == nullptr)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, line] {
            if (shared->Alive && shared->OnLine)
                shared->OnLine(line);
        },
        Qt::QueuedConnection);
}

} // namespace

TInputLines::TInputLines(std::function<void(const QByteArray& line)> onLine, std::function<void()> onEnd)
    : shared_(std::make_shared<TShared>())
{
    shared_->OnLine = std::move(onLine);
    shared_->OnEnd = std::move(onEnd);
    std::thread([shared = shared_] {
        QByteArray pending;
        char buffer[1024];
        for (;;) {
            // Waits without holding the mutex, so the destructor never has to wait for the user to
            // type.
            const int got = ReadInput(buffer, static_cast<int>(sizeof buffer));
            if (got <= 0)
                break;
            pending.append(buffer, got);
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                Deliver(shared, pending.left(end));
                pending.remove(0, end + 1);
            }
            // Runs after the newline loop, so what is left holds no newline; this keeps pending
            // bounded when the input never sends one.
            while (pending.size() >= kMaxLine) {
                Deliver(shared, pending.left(kMaxLine));
                pending.remove(0, kMaxLine);
            }
            const std::lock_guard lock(shared->Mutex);
            if (!shared->Alive)
                break;
        }
        // A last line without its end is still a line the user typed.
        if (!pending.isEmpty())
            Deliver(shared, pending);
        // Posted after the last line to the same receiver, so OnEnd runs once the lines before it
        // have been handed over.
        DeliverEnd(shared);
    }).detach();
}

TInputLines::~TInputLines()
{
    const std::lock_guard lock(shared_->Mutex);
    shared_->Alive = false;
}
