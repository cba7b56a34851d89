#pragma once
// Lines typed on standard input, handed to the owner's thread one at a time while a watch of
// the board runs: what the user types goes to the board's program.

#include <QByteArray>

#include <functional>
#include <memory>

class TInputLines {
public:
    // Starts reading; each complete line (without its end) reaches `onLine` on the thread
    // that made this object, through its event loop, and then the input's end `onEnd`.
    explicit TInputLines(std::function<void(const QByteArray& line)> onLine, std::function<void()> onEnd = {});
    // No line is delivered after this; a read still waiting is left to the process's end.
    ~TInputLines();
    TInputLines(const TInputLines&) = delete;
    TInputLines& operator=(const TInputLines&) = delete;

    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
};
