// The method items: registration, attributes (label, help, class flags),
// validity on the operating mode, and the dispatch of method bodies.
#include "model/catalog.hpp"
#include "model/methods/bodies.hpp"
#include "model/methods/frame.hpp"
#include "model/methods/method_table.hpp"
#include "support/items.hpp"
#include "support/texts.hpp"

namespace kvx::model {

namespace methods {
namespace {

// Sets the validity from the current operating mode. The mode variable is
// looked up afresh for every comparison; all comparisons are made.
void ApplyValidity(const ValidityRule& rule, const Call& call, const Ref<host::DDLMethod>& obj) {
    obj->SetValid(true);
    bool any = false;
    for (std::int16_t mode : rule.modes) {
        auto variable =
            support::Require(call.kernel->Variable(support::MakeItemRef(kOperatingMode, host::kKindVariable)));
        if (host::equalsConstant(variable->Value(), mode)) any = true;
    }
    // Mode 7 sets any to true: valid under the simulation rule, invalid under the negated rule of
    // table 2. Mode 8 makes the methods of both rules valid.
    obj->SetValid(rule.negated ? !any : any);
}

// Class flag the configuration-changed method carries.
constexpr std::int32_t kConfigurationFlag = 9;

}  // namespace

void RunBodyByName(const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool& inAbort) {
    // A name that matches no row runs off the end of the loop and leaves obj and inAbort
    // untouched.
    for (std::size_t row = 0; row < kMethodCount; ++row) {
        if (kMethodNames[row] == name) {
            RunBody(kMethods[row], call, name, obj, inAbort);
            return;
        }
    }
}

}  // namespace methods

Names MethodNames() { return methods::kMethodNames; }

// The methods are registered with their item reference only; label, help, class flags and validity
// are set in ComputeMethodAttrs.
void InitMethods(const Ref<host::DDLComponentModel>& model) {
    for (const methods::MethodRow& row : methods::kMethods) {
        auto method = host::Create<host::DDLMethod>();
        method->SetItemRef(support::MakeItemRef(row.name, host::kKindMethod));
        support::AddComponent(model, method);
    }
}

Ref<host::DDLMethod> ComputeMethodAttrs(std::size_t row, const Call& call, Ref<host::DDLMethod> obj) {
    // A row number past the table hands obj back unchanged.
    if (row >= methods::kMethodCount) return obj;
    const methods::MethodRow& method = methods::kMethods[row];
    if (method.validity) methods::ApplyValidity(*method.validity, call, obj);
    // Only the configuration-changed row has a tail, so its label is the English part followed by
    // the German one. The other tails are empty and add nothing.
    obj->SetLabel(support::SetterText({method.label, method.labelTail}));
    if (method.help) obj->SetHelp(support::SetterText(*method.help));
    if (method.configurationFlag) {
        auto flags = support::Require(obj->ClassFlags());
        // The reset has to come first, since it would clear flag 9 as well.
        support::ResetMethodClassFlags(flags);
        flags->SetFlag(methods::kConfigurationFlag, true);
    }
    return obj;
}

// Sets the validity again without touching label, help or flags. For a method without a rule,
// SetValid is not called at all, so its state stays as it was.
Ref<host::DDLMethod> ComputeMethodValidity(std::size_t row, const Call& call, Ref<host::DDLMethod> obj) {
    if (row >= methods::kMethodCount) return obj;
    const methods::MethodRow& method = methods::kMethods[row];
    if (method.validity) methods::ApplyValidity(*method.validity, call, obj);
    return obj;
}

void ExecuteMethodBody(std::size_t row, const Call& call, const Text& name, Ref<host::DDLComponent>& obj,
                       bool& inAbort) {
    if (row >= methods::kMethodCount) return;
    methods::RunBody(methods::kMethods[row], call, name, obj, inAbort);
}

}  // namespace kvx::model
