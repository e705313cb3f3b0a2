// The method body families. Each family is one procedure driven by the
// constants of its rows; the frame supplies context, abort points and the
// endings of failed commands. A body ends by returning.
#include "model/methods/bodies.hpp"

#include <string>
#include <vector>

#include "model/methods/frame.hpp"
#include "support/resolve.hpp"

namespace kvx::model::methods {

namespace {

using host::Variant;

// Message kind of a value display.
constexpr std::int32_t kValueMessageKind = 3;

// The pieces follow each other with nothing in between, so a space or separator must be part of a
// piece. No pieces give an empty text.
Text Join(Pieces pieces) {
    Text text;
    for (TextView piece : pieces) text += piece;
    return text;
}

// No identifiers in a prompt or message.
Variant NoIds() { return Variant::i4(0); }

void Run(const MethodRow&, const NoSteps&, Frame& f) { f.OpenContext(); }

void Run(const MethodRow& row, const SendMember& body, Frame& f) {
    auto status = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    // The index is set before the command goes out, so that a request or reply that depends on
    // this variable refers to member body.index.
    context.AssignInteger(Text(body.indexVariable), body.index);
    f.SetReplyHandling(row.handling);
    const std::int32_t result = context.SendCommand(body.command, status);
    // Aborted() has already run the abort methods when it returns true, so returning is all that
    // is left to do. In a body that itself runs as an abort method it returns false, and the steps
    // go on.
    if (f.Aborted()) return;
    // The code is the low byte of status element 0: a status of 264 is 0x108 and gives 8, while
    // 256 gives 0 and counts as success. Warnings take the failure path too.
    if (const std::int32_t code = f.ResponseCode(status); code != 0) {
        f.CommandFailed(row.onFailure, body.command, code, result, status);
    }
}

void Run(const MethodRow& row, const ResetQuestion& body, Frame& f) {
    auto status = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    f.SetReplyHandling(row.handling);
    std::int32_t rc = 0;
    f.DeclareLocals({{u"rc", Variant::i4(rc)}, {u"status", Variant::object(status)}});
    rc = context.SelectFromList(Join(body.prompt), NoIds(), Join(body.options));
    // The abort is checked before the answer, so that an rc of 0 cannot send the reset after an
    // abort.
    if (f.Aborted()) return;
    if (rc != 0) return;  // anything but "YES" leaves the instrument as it is
    const std::int32_t result = context.SendCommand(body.command, status);
    if (f.Aborted()) return;
    if (const std::int32_t code = f.ResponseCode(status); code != 0) {
        f.CommandFailed(row.onFailure, body.command, code, result, status);
    }
}

void Run(const MethodRow& row, const LiveValue& body, Frame& f) {
    std::vector<std::int32_t> varid(3, 0);
    auto status = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    f.SetReplyHandling(row.handling);
    // Registered before the first command, so that an abort at any later point runs it.
    // CommandFailed gets the same name below and takes it off again for the LoopAbort ending.
    context.AddAbortMethod(Text(body.abortMethod));
    const std::int32_t rc = body.index;
    context.AssignInteger(Text(body.indexVariable), body.index);
    const Call& call = f.Services();
    const Text member = support::ResolveVariableName(call.kernel, call.model, body.array, Variant::i4(rc), body.site);
    const std::int16_t id = context.VariableId(member);
    if (f.Aborted()) return;
    varid[0] = id;
    const Text display = Join(body.display);
    for (;;) {
        const std::int32_t result = context.SendCommand(body.readCommand, status);
        if (f.Aborted()) return;
        if (const std::int32_t code = f.ResponseCode(status); code != 0) {
            // False means that the abort was not taken up, as happens with the aborting endings
            // when this body runs as an abort method. The loop then shows the value in spite of
            // the failed read.
            if (f.CommandFailed(row.onFailure, body.readCommand, code, result, status, body.abortMethod)) return;
        }
        f.DeclareLocals(
            {{u"rc", Variant::i4(rc)}, {u"varid", Variant::i4Array(varid)}, {u"status", Variant::object(status)}});
        context.DisplayMessage(kValueMessageKind, display, Variant::i4Array(varid));
        if (f.Aborted()) return;
    }
}

void Run(const MethodRow& row, const Simulation& body, Frame& f) {
    auto status = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    f.SetReplyHandling(row.handling);
    const std::int16_t first = context.IntegerValue(Text(body.modeVariable));
    const std::int16_t second = context.IntegerValue(Text(body.modeVariable));
    // Both reads are of the same variable, and one match is enough to go on. With modes 1 and 2, a
    // value of 2 fails the first test but passes the second, so the method continues; a value of 0
    // fails both and ends it before anything is asked or sent.
    if (first != body.firstMode && second != body.secondMode) return;  // no channel simulated
    f.DeclareLocals({});
    context.EditVariableValue(Text(body.prompt), NoIds(), Text(body.variable));
    if (f.Aborted()) return;
    context.AssignInteger(Text(body.indexVariable), body.index);
    const std::int32_t dummy = context.SendCommand(body.command, status);
    if (f.Aborted()) return;
    if (const std::int32_t code = f.ResponseCode(status); code != 0) {
        f.CommandFailed(row.onFailure, body.command, code, dummy, status);
    }
}

void Run(const MethodRow& row, const TableEditor& body, Frame& f) {
    // Reading and writing have separate buffers, so neither command's status overwrites the
    // other's.
    auto readStatus = NewStatusBuffer();
    auto writeStatus = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    f.SetReplyHandling(row.handling);
    // One line per turn, until an abort point ends the run.
    for (;;) {
        f.DeclareLocals({});
        context.EditVariableValue(Text(body.linePrompt), NoIds(), Text(body.lineVariable));
        if (f.Aborted()) return;
        std::int32_t dummy = context.SendCommand(body.readCommand, readStatus);
        if (f.Aborted()) return;
        if (const std::int32_t code = f.ResponseCode(readStatus); code != 0) {
            if (f.CommandFailed(row.onFailure, body.readCommand, code, dummy, readStatus)) return;
        }
        f.DeclareLocals({});
        context.EditVariableValue(Text(body.levelPrompt), NoIds(), Text(body.levelVariable));
        if (f.Aborted()) return;
        f.DeclareLocals({});
        context.EditVariableValue(Text(body.volumePrompt), NoIds(), Text(body.volumeVariable));
        if (f.Aborted()) return;
        // The write waits for both edits, so an abort at the volume prompt leaves the new level
        // unsent too.
        dummy = context.SendCommand(body.writeCommand, writeStatus);
        if (f.Aborted()) return;
        if (const std::int32_t code = f.ResponseCode(writeStatus); code != 0) {
            if (f.CommandFailed(row.onFailure, body.writeCommand, code, dummy, writeStatus)) return;
        }
    }
}

void Run(const MethodRow& row, const PlainCommand& body, Frame& f) {
    auto status = NewStatusBuffer();
    f.OpenContext();
    auto& context = f.Context();
    f.SetReplyHandling(row.handling);
    const std::int32_t result = context.SendCommand(body.command, status);
    if (f.Aborted()) return;
    if (const std::int32_t code = f.ResponseCode(status); code != 0) {
        f.CommandFailed(row.onFailure, body.command, code, result, status);
    }
}

}  // namespace

// The type held in row.body selects the Run overload, so a new family does not compile until it
// has one. The frame lives for this one call. On an abort it starts the abort methods by name with
// inAbort set, which keeps their own abort points from starting the list again.
void RunBody(const MethodRow& row, const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool inAbort) {
    Frame frame(call, name, obj, inAbort);
    std::visit([&](const auto& body) { Run(row, body, frame); }, row.body);
}

}  // namespace kvx::model::methods
