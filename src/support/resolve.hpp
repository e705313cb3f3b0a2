// Resolution of indexed references (array element, optionally followed by a
// collection member) through the kernel, with the fixed diagnostic lines that
// a failure appends to the component model's message list.
//
// A diagnostic line is stored whole as a constant at its site, e.g.
//   uR"(5D\\05\\0101\\KLT540:6090, 36: reference evaluates to Nothing)"
// (source path with two backslash characters between its parts, line
// right-aligned in 4, comma, column right-aligned in 3, colon, blank, message).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.hpp"

namespace kvx::support {

using host::Ref;
using host::Text;

// Message texts of the diagnostic lines.
inline constexpr std::u16string_view kMsgNothing = u"reference evaluates to Nothing";
inline constexpr std::u16string_view kMsgMustBeVariable = u"reference must evaluate to variable";
inline constexpr std::u16string_view kMsgMethodMustBeVariable = u"reference must evaluate to Variable";
inline constexpr std::u16string_view kMsgMenuKinds =
    u"reference must evaluate to variables, menus, edit displays, or methods ";

// The element step: a constant index, or the current value of an index variable.
struct IndexStep {
    std::int16_t constant = 0;
    std::u16string_view variable;  // empty: use the constant
};

// Which kinds a form-A reference accepts.
enum class KindCheck { Variable, MenuEntry };

// The constant lines of one reference site.
struct SiteLines {
    std::u16string_view nothing;  // "... reference evaluates to Nothing"
    std::u16string_view kind;     // the site's kind message line (form A and C)
};

// Form A: array element, then member, then a kind check. A missing element
// appends the "Nothing" line twice, a missing member once; a wrong kind the
// site's kind line. Returns the member's ItemRef or nothing.
Ref<host::DDLItemRef> ResolveMember(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                                    std::u16string_view array, IndexStep index, std::u16string_view member,
                                    KindCheck check, const SiteLines& site);

// Form B: array element without kind check. A missing element appends the
// "Nothing" line once. Returns the element's ItemRef or nothing.
Ref<host::DDLItemRef> ResolveElement(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                                     std::u16string_view array, IndexStep index, const SiteLines& site);

// Form C (method bodies): the name of the variable at an array element, or
// "!Nothing!" (no array: no line; no element: the "Nothing" line; an element
// that is not a variable: the site's kind line).
Text ResolveVariableName(const Ref<host::DDLKernel>& kernel, const Ref<host::DDLComponentModel>& model,
                         std::u16string_view array, const host::Variant& index, const SiteLines& site);

inline constexpr std::u16string_view kNothingName = u"!Nothing!";

}  // namespace kvx::support
