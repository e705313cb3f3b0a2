// The frame every method body runs in: its method context from the host,
// the abort points between its steps, the abort methods of the run, and the
// endings of a command that answered with a non-zero response code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "model/catalog.hpp"
#include "model/methods/method_rows.hpp"

namespace kvx::model::methods {

// Runs the body of the method named `name` through the body dispatch; a name
// that is no method does nothing.
void RunBodyByName(const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool& inAbort);

// A new status buffer for the replies of one command: three elements.
Ref<host::DDLMethodValue> NewStatusBuffer();

// The code a body shows for a reply whose status holds no readable response
// code: it is no code a device can answer with (those are 0 to 255).
inline constexpr std::int32_t kUnknownResponseCode = -1;

class Frame {
public:
    Frame(const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool inAbort);

    // Gets the method context for this method and acquires its second
    // interface, which the host requires to be there.
    void OpenContext();
    host::DDLMethodContext& Context() { return *context_; }
    const Call& Services() const { return call_; }

    // Switches off the host's own reply handling in the fixed order.
    void SetReplyHandling(ReplyHandling handling);

    // An abort point. Asks whether the run was aborted; if so, and this body
    // does not itself run as an abort method, runs the abort methods of the
    // run and returns true: the body must end at once.
    bool Aborted();

    // Declares the body's locals: a new collection holding (key, value) pairs.
    void DeclareLocals(std::initializer_list<std::pair<TextView, host::Variant>> locals);

    // The response code of the last reply: the low 8 bits of element 0, or
    // kUnknownResponseCode when element 0 holds no 32-bit number.
    std::int32_t ResponseCode(const Ref<host::DDLMethodValue>& status);

    // After a command whose response code is not 0: shows the command's
    // response text, passes an abort point and ends the way the method ends
    // failed commands. `result` is what SendCommand returned and `status` the
    // command's buffer (both declared as locals by an error abort);
    // `abortMethod` is what a loop abort removes. Returns true when the body
    // must end at once.
    bool CommandFailed(FailureEnding ending, std::int32_t command, std::int32_t code, std::int32_t result,
                       const Ref<host::DDLMethodValue>& status, TextView abortMethod = {});

private:
    void RunAbortMethods();

    const Call& call_;
    const Text& name_;
    Ref<host::DDLComponent>& obj_;
    bool inAbort_;
    Ref<host::DDLMethodContext> context_;
    Ref<host::HostObject> second_;  // held for the run, never called
};

}  // namespace kvx::model::methods
