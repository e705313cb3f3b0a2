/*
 * Reads a person's answers, whole lines through Line and single keys through Key. On POSIX both
 * draw on pending_, the bytes read but not yet handed out, so typing ahead is kept when the calls
 * alternate. Both check for a cancellation before they wait. On Windows both take whole lines from
 * standard input.
 */
#include "terminal_answers.hpp"

#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <iostream>

namespace kvx::tool {

using Status = session::AnswerSource::Status;

#ifndef _WIN32
session::AnswerSource::Answer TerminalAnswers::Line() {
    for (;;) {
        if (cancel_.Requested()) return {Status::Interrupted, {}};
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            // Text behind the newline stays for the next call, and a carriage return before it is
            // dropped.
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {Status::Line, line};
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, -1);
        if (ready < 0) {
            // A signal such as Ctrl-C ends the wait with EINTR; going round again lets the check
            // at the top report it.
            if (errno == EINTR) continue;
            return {Status::End, {}};
        }
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return {Status::End, {}};
        }
        if (n == 0) {
            // End of input (Ctrl-D): a partly typed line still counts.
            if (pending_.empty()) return {Status::End, {}};
            std::string line;
            line.swap(pending_);
            return {Status::Line, line};
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

session::AnswerSource::Answer TerminalAnswers::Key(int timeoutMs) {
    if (cancel_.Requested()) return {Status::Interrupted, {}};
    // Bytes typed ahead come first, one per call, without waiting.
    if (!pending_.empty()) {
        std::string key = pending_.substr(0, 1);
        pending_.erase(0, 1);
        return {Status::Line, key};
    }
    // Single keys without Enter while the display runs; Ctrl-C still
    // interrupts.
    termios saved{};
    const bool terminal = ::tcgetattr(fd_, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        // Without ICANON a byte can be read before Enter. ISIG stays set, so Ctrl-C still raises
        // its signal.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &raw);
    }
    Answer answer{Status::Timeout, {}};
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR && cancel_.Requested()) {
        answer = {Status::Interrupted, {}};
    } else if (ready > 0) {
        char c = 0;
        ssize_t n = ::read(fd_, &c, 1);
        // A read of zero bytes or an error counts as the end of input.
        answer = n == 1 ? Answer{Status::Line, std::string(1, c)} : Answer{Status::End, {}};
    } else if (cancel_.Requested()) {
        answer = {Status::Interrupted, {}};
    }
    // Every path after the mode change must pass here, or the terminal would stay without echo and
    // line editing.
    if (terminal) ::tcsetattr(fd_, TCSANOW, &saved);
    return answer;
}
#else
// Without a POSIX terminal: lines from standard input, and a live display
// waits for a line instead of a single key.
session::AnswerSource::Answer TerminalAnswers::Line() {
    if (cancel_.Requested()) return {Status::Interrupted, {}};
    std::string line;
    // getline fails at the end of input and may fail when interrupted; the cancellation tells the
    // two apart.
    if (!std::getline(std::cin, line)) return {cancel_.Requested() ? Status::Interrupted : Status::End, {}};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {Status::Line, line};
}

session::AnswerSource::Answer TerminalAnswers::Key(int) { return Line(); }
#endif

}  // namespace kvx::tool
