// Methods and the method services: the operator, the instrument seen by a method, the method context.
#pragma once

#include "refhost/flag_map.hpp"
#include "refhost/relations.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Methods

class RefMethodClassFlags final : public RefObject, public host::DDLMethodClassFlags {
public:
    explicit RefMethodClassFlags(RefHost& h) : RefObject(h, HostClass::DDLMethodClassFlags) {}
    FlagMap flags;
    void SetFlag(std::int32_t index, bool on) override;
};

class RefMethod final : public RefItem, public host::DDLMethod {
public:
    explicit RefMethod(RefHost& h);
    Ref<RefMethodClassFlags> classFlags;
    std::optional<Text> label, help;
    bool valid = true;
    Ref<host::DDLMethodClassFlags> ClassFlags() override;
    void SetLabel(const Text& label) override;
    void SetHelp(const Text& help) override;
    bool Valid() override;
    void SetValid(bool valid) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref) override;
    Ref<host::DDLComponent> Component() override;
};

class RefCollectionObject final : public RefObject, public host::Collection {
public:
    explicit RefCollectionObject(RefHost& h) : RefObject(h, HostClass::Collection) {}
    std::vector<std::pair<Text, Variant>> entries;
    void Add(const Variant& item, const Text& key) override;
    std::int32_t Count() override;
};

class RefMethodValue final : public RefObject, public host::DDLMethodValue {
public:
    explicit RefMethodValue(RefHost& h) : RefObject(h, HostClass::DDLMethodValue) {}
    std::vector<Variant> items;
    void Resize(std::int32_t count) override;
    Variant Item(std::int32_t index) override;
};

// What a person (or a script) answers in a method's dialogues.
class Operator {
public:
    virtual ~Operator() = default;
    // A message was shown; false when the operator aborts at it.
    virtual bool Message(RefHost& host, const Text& text, const Variant& ids) = 0;
    // A value for a variable; nothing when the operator aborts.
    virtual std::optional<Variant> Prompt(RefHost& host, const Text& prompt, const Variant& ids,
                                          const Text& variable) = 0;
    // An option, counted from 0; nothing when the operator aborts.
    virtual std::optional<std::int32_t> Select(RefHost& host, const Text& prompt, const Variant& ids,
                                               const std::vector<Text>& options) = 0;
    // A command's response text was shown; false when the operator aborts.
    virtual bool ResponseStatus(RefHost& host, std::int32_t command, std::int32_t code) = 0;
    // A message of a kind (2 a notice, 3 a value shown live, refreshed by the
    // method's own loop); by default the same as Message.
    virtual bool Display(RefHost& host, std::int32_t /*kind*/, const Text& text, const Variant& ids) {
        return Message(host, text, ids);
    }
};

// The index the host answers an aborted list selection with: it selects no
// option, so a body that acts on "the first option" never reads an abort as
// that option.
inline constexpr std::int32_t kNoOption = -1;

// Answers from a queue: a value for a prompt, an index for a list, "ok" for
// a message, "abort" to abort there; when the answers run out, it aborts.
class ScriptedOperator : public Operator {
public:
    explicit ScriptedOperator(std::vector<std::string> answers = {}) : answers_(std::move(answers)) {}
    bool Message(RefHost& host, const Text& text, const Variant& ids) override;
    std::optional<Variant> Prompt(RefHost& host, const Text& prompt, const Variant& ids,
                                  const Text& variable) override;
    std::optional<std::int32_t> Select(RefHost& host, const Text& prompt, const Variant& ids,
                                       const std::vector<Text>& options) override;
    bool ResponseStatus(RefHost& host, std::int32_t command, std::int32_t code) override;
    std::size_t Remaining() const { return answers_.size() - next_; }

private:
    std::optional<std::string> Next();
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

// Sends a command: fills the status buffer and the variables the reply names.
// Where the host's values come from when the component asks for one. A
// live host answers from what it holds and, for a value it has not read yet
// or that went stale, first reads the exchange that carries it.
class ValueSource {
public:
    virtual ~ValueSource() = default;
    // The component asks the variable's current value.
    virtual void Asked(const Text& variable) = 0;
    // One exchange with the instrument, by whoever sent it (a planned read, a
    // write, a method body): what its request and reply carry, and how it
    // was answered.
    struct Exchange {
        std::int32_t command = 0;
        std::int32_t operation = 0;  // 0 read, 1 write, 2 command
        std::vector<Text> request, reply;
        std::int32_t code = 0, deviceStatus = 0;
        bool complete = true;  // every declared reply item came back
    };
    virtual void Exchanged(const Exchange& exchange) = 0;
    // The host (a method body, a write being prepared) gave a variable a
    // value of its own: it is what goes out, until an exchange brings another.
    virtual void Assigned(const Text& variable) { (void)variable; }
};

// Values that select the layout of one exchange (index variables and line
// selectors), handed to it without changing the host's own values.
using Selection = std::vector<std::pair<Text, Variant>>;

class Instrument {
public:
    virtual ~Instrument() = default;
    // Returns the response code (low byte of status element 0) and device status.
    virtual std::pair<std::int32_t, std::int32_t> Send(RefHost& host, std::int32_t command) = 0;
    // The data fields of the last exchange (request, reply), where the
    // instrument keeps them.
    struct Wire {
        std::vector<std::uint8_t> request, reply;
    };
    virtual std::optional<Wire> LastWire() const { return std::nullopt; }
    // The host side of its exchanges (request from the host's values, reply
    // into them), where the instrument has one.
    virtual instrument::HostCodec* Codec() { return nullptr; }
};

// One command a method sent, as the host saw it: what went out, what came
// back, and the response code the body read (a forced code included).
struct CommandExchange {
    std::int32_t command = 0;
    std::vector<std::uint8_t> request, reply;
    std::int32_t code = 0, deviceStatus = 0;
    bool forced = false;  // answered by a forced response code, not by the instrument
};

class RefMethodContext final : public RefObject, public host::DDLMethodContext {
public:
    RefMethodContext(RefHost& h, Text methodName);
    Text methodName;
    bool aborted = false;
    Ref<RefItemRefList> abortMethods;
    std::vector<std::string> handling;  // the reply-handling settings, in call order
    Ref<RefCollectionObject> locals;

    bool IsAborted() override;
    Ref<host::DDLItemRefList> AbortMethods() override;
    void SetCodeHandling(std::int32_t code, std::int32_t action) override;
    void SetGeneralHandling(std::int32_t action) override;
    void SetMaskHandling(std::int32_t mask, std::int32_t action) override;
    void SetSecondaryHandling(std::int32_t action) override;
    bool AddAbortMethod(const Text& method) override;
    void DisplayMessage(std::int32_t kind, const Text& text, const Variant& ids) override;
    void DisplayResponseStatus(std::int32_t command, std::int32_t code) override;
    std::int32_t EditVariableValue(const Text& prompt, const Variant& ids, const Text& variable) override;
    bool AssignInteger(const Text& variable, std::int16_t value) override;
    std::int16_t IntegerValue(const Text& variable) override;
    void Abort() override;
    bool RemoveAbortMethod(const Text& method) override;
    std::int32_t SelectFromList(const Text& prompt, const Variant& ids, const Text& options) override;
    std::int32_t SendCommand(std::int32_t number, const Ref<host::DDLMethodValue>& status) override;
    std::int16_t VariableId(const Text& variable) override;
    void SetLocals(const Ref<host::Collection>& locals) override;
};

}  // namespace kvx::refhost
