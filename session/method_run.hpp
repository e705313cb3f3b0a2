// Running a method with a person or a script answering: every answer is
// checked against the variable it is for before the method may use it, an
// abort of any kind (an "abort" answer, an empty answer, answers running
// out, end of input, an interrupt, a wrong scripted answer) makes the host
// answer as aborted, and the run ends with an outcome a script can rely on.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/cancel.hpp"

namespace kvx::session {

// An interrupt (session/cancel.hpp) is read by the answer sources, which
// then answer as aborted.

// Where answers come from.
class AnswerSource {
public:
    enum class Status { Line, End, Interrupted, Timeout };
    struct Answer {
        Status status = Status::End;
        std::string text;
    };
    virtual ~AnswerSource() = default;
    // One line of input.
    virtual Answer Line() = 0;
    // While a value is shown live: waits up to timeoutMs for a key; Timeout
    // when none came. Sources that are no terminal answer with a line.
    virtual Answer Key(int /*timeoutMs*/) { return Line(); }
    // A person, who is asked again after a wrong answer.
    virtual bool Person() const { return false; }
};

// The --answer values in order; End when they run out.
class ScriptAnswers : public AnswerSource {
public:
    explicit ScriptAnswers(std::vector<std::string> answers, const Cancellation& cancel = Cancellation::Never())
        : answers_(std::move(answers)), cancel_(cancel) {}
    Answer Line() override;

private:
    std::vector<std::string> answers_;
    const Cancellation& cancel_;
    std::size_t next_ = 0;
};

// Lines of a stream (piped standard input); End at its end.
class StreamAnswers : public AnswerSource {
public:
    StreamAnswers(std::istream& in, const Cancellation& cancel) : in_(in), cancel_(cancel) {}
    Answer Line() override;

private:
    std::istream& in_;
    const Cancellation& cancel_;
};

// What the run shows; the tool renders it as text or as JSON events.
struct PromptView {
    std::string text, variable, label, unit, accepted, current;
};
struct ResponseView {
    std::int32_t command = 0, code = 0;
    std::string commandName, text, kind;  // kind: success, warning or error
    // The code was forced by the operator: a non-zero one was never sent
    // (nothing reached the instrument), a forced 0 replaced its own answer.
    bool forced = false;
};
struct TableView {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string current;  // the line now selected
};

class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void Message(std::int32_t kind, const std::string& text, bool live, int refreshSeconds) = 0;
    virtual void Prompt(const PromptView& prompt) = 0;
    virtual void List(const std::string& text, const std::vector<std::string>& options) = 0;
    virtual void Answer(const std::string& answer, bool aborted) = 0;
    virtual void Rejected(const std::string& reason, bool again) = 0;
    virtual void Help(const std::string& text) = 0;
    virtual void Response(const ResponseView& response) = 0;
    virtual void Command(const refhost::CommandExchange& exchange, const std::string& name, bool write) = 0;
    virtual void Table(const TableView& table) = 0;
};

enum class Outcome {
    Completed,      // the method ran to its end
    Aborted,        // the operator aborted
    Failed,         // a command answered with an error code
    BadAnswer,      // a scripted answer the variable does not accept
    Interrupted,    // Ctrl-C
};

// A command of the run that changes the instrument (not a plain read, or
// one of the universal commands that act on it: the rule a read-only served
// instrument refuses by), and how it was answered.
struct CommandChange {
    ResponseView response;  // kind: success and warning confirm it, error refuses it
    bool abortPath = false;  // sent after the operator aborted (by the abort methods)
    bool forced = false;     // answered by a forced response code (non-zero: nothing was sent)
};

struct RunResult {
    Outcome outcome = Outcome::Completed;
    std::string reason;  // for BadAnswer: the check's one line
    std::optional<ResponseView> failure;
    std::vector<CommandChange> changes;  // in the order sent
};

// Confirmed: answered with success or a warning by the instrument itself.
inline bool Confirmed(const CommandChange& c) { return !c.forced && c.response.kind != "error"; }

// Names and operations of the commands, as declared (their response
// codes are described by DescribeResponse).
struct CommandInfo {
    std::string name;
    std::int32_t operation = 0;  // 0 read, 1 write, 2 command
};

class MethodRun {
public:
    // Computes every command of the description (before a run, so that the
    // run's own trace holds only the method's calls).
    MethodRun(instrument::StartedHost& session, AnswerSource& answers, Renderer& renderer, std::string language);
    ~MethodRun();

    // Runs the method and reports how it ended.
    RunResult Run(const host::Text& method);

    // A command's response code with its declared text and class.
    ResponseView Describe(std::int32_t command, std::int32_t code) const;
    const std::map<std::int32_t, CommandInfo>& Commands() const { return commands_; }

private:
    class Operator;
    friend class Operator;

    instrument::StartedHost& s_;
    AnswerSource& answers_;
    Renderer& renderer_;
    std::string language_;
    std::map<std::int32_t, CommandInfo> commands_;
    RunResult result_;
    bool stopped_ = false;  // an abort that holds for every further interaction
    // The command of the last exchange and whether its code was forced: the
    // response status that follows it says so.
    std::int32_t lastCommand_ = -1;
    bool lastForced_ = false;
};

// Whether a method may run now: an unregistered name is a BadRequest; a
// method that is not valid for the current configuration is refused, unless
// forced, with the one-line reason (naming the operating mode). Nothing when
// it may run.
std::optional<std::string> Refusal(instrument::StartedHost& session, const std::string& method, bool force,
                                   const std::string& language);

// Runs a method with the host's call recorder on for the method alone: the
// commands are computed first, outside the recording. A host error that ends
// the run leaves (as it came) after the recorder stopped.
RunResult RunRecorded(instrument::StartedHost& session, const host::Text& method, AnswerSource& answers, Renderer& renderer,
                      const std::string& language);

}  // namespace kvx::session
