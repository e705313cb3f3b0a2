#include "model/methods/frame.hpp"

#include <cmath>

#include "support/items.hpp"

namespace kvx::model::methods {

namespace {

// The notice shown before a method aborts itself after a failed command.
constexpr TextView kErrorNotice = u"Aborting method due to last error";
constexpr std::int32_t kNoticeKind = 2;

// An automation client's conversion of a value to a 32-bit integer, as the
// masking of the response code needs it; anything else is a type mismatch.
std::int32_t ToInt32(const host::Variant& value) {
    double number = 0;
    if (!value.toNumber(number) || std::isnan(number)) {
        throw host::HostError(static_cast<std::int32_t>(0x800A000D), u"KVXQLZ_H5D050301", u"Type mismatch");
    }
    double rounded = std::nearbyint(number);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) {
        throw host::HostError(static_cast<std::int32_t>(0x800A0006), u"KVXQLZ_H5D050301", u"Overflow");
    }
    return static_cast<std::int32_t>(rounded);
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

std::int32_t Frame::ResponseCode(const Ref<host::DDLMethodValue>& status) { return ToInt32(status->Item(0)) & 0xFF; }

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
