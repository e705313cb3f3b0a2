#include "model/methods/frame.hpp"

#include <cmath>

#include "support/items.hpp"

namespace kvx::model::methods {

namespace {

// The notice shown before a method aborts itself after a failed command.
constexpr TextView kErrorNotice = u"Aborting method due to last error";
constexpr std::int32_t kNoticeKind = 2;

// The response code of a status element, the low 8 bits of its value as an
// automation client converts it to a 32-bit integer. A status the host filled
// with something that is no number, or with a number no 32-bit integer holds,
// carries no response code that can be read: the command counts as failed
// with an unknown code, so the body sends nothing further.
std::int32_t LowByteOfStatus(const host::Variant& value) {
    double number = 0;
    if (!value.toNumber(number) || !std::isfinite(number)) return kUnknownResponseCode;
    const double rounded = std::nearbyint(number);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return kUnknownResponseCode;
    return static_cast<std::int32_t>(rounded) & 0xFF;
}

}  // namespace

Ref<host::DDLMethodValue> NewStatusBuffer() {
    auto status = host::Create<host::DDLMethodValue>();
    status->Resize(3);
    return status;
}

Frame::Frame(const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool inAbort)
    : call_(call), name_(name), obj_(obj), inAbort_(inAbort) {}

void Frame::OpenContext() {
    context_ = support::Require(call_.model->MethodContext(obj_, name_));
    second_ = context_->QueryInterface(host::ids::DDLMethodContextSecond);
}

void Frame::SetReplyHandling(ReplyHandling handling) {
    if (handling == ReplyHandling::None) return;
    context_->SetGeneralHandling(0);
    if (handling == ReplyHandling::WithSecondary) context_->SetSecondaryHandling(0);
    context_->SetCodeHandling(255, 0);
    context_->SetMaskHandling(255, 0);
}

bool Frame::Aborted() {
    if (!context_->IsAborted() || inAbort_) return false;
    RunAbortMethods();
    return true;
}

void Frame::RunAbortMethods() {
    // Each abort method runs to its end inside this call, with its own
    // context and the same Obj; it must be a registered method.
    auto list = support::Require(context_->AbortMethods());
    const std::int32_t count = list->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        auto ref = list->Item(i);
        support::Require(support::Require(call_.model->Components())->Item(ref))->AsMethod();
        const Text method = support::Require(ref)->ItemName();
        bool inAbort = true;
        RunBodyByName(call_, method, obj_, inAbort);
    }
    // Then the host is told of each abort method once more, in order.
    auto again = support::Require(context_->AbortMethods());
    const std::int32_t againCount = again->Count();
    for (std::int32_t i = 0; i < againCount; ++i) {
        call_.kernel->Method(again->Item(i));
    }
}

void Frame::DeclareLocals(std::initializer_list<std::pair<TextView, host::Variant>> locals) {
    auto collection = host::Create<host::Collection>();
    for (const auto& [key, value] : locals) collection->Add(value, Text(key));
    context_->SetLocals(collection);
}

std::int32_t Frame::ResponseCode(const Ref<host::DDLMethodValue>& status) { return LowByteOfStatus(status->Item(0)); }

bool Frame::CommandFailed(FailureEnding ending, std::int32_t command, std::int32_t code, std::int32_t result,
                          const Ref<host::DDLMethodValue>& status, TextView abortMethod) {
    context_->DisplayResponseStatus(command, code);
    if (Aborted()) return true;
    switch (ending) {
        case FailureEnding::Quietly:
            return true;
        case FailureEnding::ErrorAbort:
            DeclareLocals({{u"dummy", host::Variant::i4(result)}, {u"status", host::Variant::object(status)}});
            context_->DisplayMessage(kNoticeKind, Text(kErrorNotice), host::Variant::i4(0));
            if (Aborted()) return true;
            context_->Abort();
            return Aborted();
        case FailureEnding::LoopAbort:
            // Without its abort method the run ends without the reset question.
            context_->RemoveAbortMethod(Text(abortMethod));
            context_->Abort();
            return Aborted();
    }
    return true;
}

}  // namespace kvx::model::methods
