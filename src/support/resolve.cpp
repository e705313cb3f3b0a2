/*
 * Turns an array name and an index into an item reference or a variable's name by asking the
 * kernel for the array, then the element and, for members, the collection entry. The two functions
 * that return references share FindElement, while the name lookup takes a ready index and makes
 * its own calls. A missing element or a wrong kind throws nothing here: it adds the site's line to
 * the model's message list, and the caller gets null or the placeholder name.
 */
#include "support/resolve.hpp"

#include "support/items.hpp"
#include "support/texts.hpp"

namespace kvx::support {

namespace {

void Report(const Ref<host::DDLComponentModel>& model, std::u16string_view line) {
    model->Messages()->Add(SetterText(line));
}

// Steps shared by forms A and B: the array's view, the index, the element.
Ref<host::DDLComponent> FindElement(const Ref<host::DDLKernel>& kernel, std::u16string_view array, IndexStep index) {
    auto array_ = kernel->Array(MakeItemRef(array, host::kKindArray));
    auto view = array_->Component()->AsArray();
    host::Variant position = host::Variant::i2(index.constant);
    // A named index variable replaces the constant with its value as read, without narrowing to 16
    // bits, so 100000 reaches the element lookup unchanged instead of wrapping onto another index.
    if (!index.variable.empty()) {
        position = kernel->Variable(MakeItemRef(index.variable, host::kKindVariable))->Value();
    }
    return kernel->ArrayElement(view, position);
}

bool AcceptsKind(KindCheck check, std::int32_t kind) {
    if (check == KindCheck::Variable) return kind == host::kKindVariable;
    return kind == host::kKindVariable || kind == host::kKindMenu || kind == host::kKindEditDisplay ||
           kind == host::kKindMethod;
}

}  // namespace

Ref<host::DDLItemRef> ResolveMember(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                                    std::u16string_view array, IndexStep index, std::u16string_view member,
                                    KindCheck check, const SiteLines& site) {
    auto element = FindElement(kernel, array, index);
    Ref<host::DDLComponent> found;
    if (!element) {
        Report(model, site.nothing);
    } else {
        found = kernel->CollectionMember(element->AsCollection(), host::Variant::text(Text(member)));
    }
    // Also true when the element was missing, since found was never assigned; that is how such a
    // failure gets its second line.
    if (!found) {
        Report(model, site.nothing);
        return nullptr;
    }
    auto ref = found->ItemRef();
    if (!AcceptsKind(check, ref->ItemKind())) {
        Report(model, site.kind);
        return nullptr;
    }
    return ref;
}

Ref<host::DDLItemRef> ResolveElement(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                                     std::u16string_view array, IndexStep index, const SiteLines& site) {
    auto element = FindElement(kernel, array, index);
    if (!element) {
        Report(model, site.nothing);
        return nullptr;
    }
    return element->ItemRef();
}

Text ResolveVariableName(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                         std::u16string_view array, const host::Variant& index, const SiteLines& site) {
    auto array_ = kernel->Array(MakeItemRef(array, host::kKindArray));
    if (!array_) return Text(kNothingName);
    // The array itself is passed here, not its component's array view as in FindElement.
    auto element = kernel->ArrayElement(array_, index);
    if (!element) {
        Report(model, site.nothing);
        return Text(kNothingName);
    }
    auto ref = element->ItemRef();
    if (ref->ItemKind() != host::kKindVariable) {
        Report(model, site.kind);
        return Text(kNothingName);
    }
    return ref->ItemName();
}

}  // namespace kvx::support
