// A person answering a method at a terminal.
#pragma once

#include <string>

#include "session/cancel.hpp"
#include "session/method_run.hpp"

namespace kvx::tool {

// A person at a terminal on a file descriptor: lines as typed, single keys
// while a value is shown live, a cancellation (Ctrl-C) noticed while
// waiting.
class TerminalAnswers : public session::AnswerSource {
public:
    TerminalAnswers(int fd, const session::Cancellation& cancel) : fd_(fd), cancel_(cancel) {}
    Answer Line() override;
    Answer Key(int timeoutMs) override;
    bool Person() const override { return true; }

private:
    int fd_;
    const session::Cancellation& cancel_;
    std::string pending_;
};

}  // namespace kvx::tool
