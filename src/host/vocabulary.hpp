// The words the component and its hosts share about an item, each kept
// once: a variable's type codes and class flags, a bit-enumeration entry's
// status classes, a command's operation, and what a response code's type
// says of the answer. The component fills the host's objects with them; the
// host side reads them back by the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx::host {

// A variable's type code, as its type descriptor states it.
namespace type_code {
enum TypeCode : std::int32_t {
    kFloat = 0,
    kInteger = 2,
    kUnsigned = 3,
    kEnumerated = 4,
    kBitEnumerated = 5,
    kIndex = 6,
    kPackedAscii = 8,
    kDate = 11,
};
}  // namespace type_code

// A variable's class flags: the index of each flag in the class flag set.
namespace class_flag {
enum ClassFlag : std::int32_t {
    kClassLinearization = 1,
    kClassHart = 7,
    kClassDevice = 8,
    kClassDynamic = 9,  // a live process value: read each time it is shown
    kClassDiagnostic = 10,
    kClassService = 11,
    kClassLocal = 12,
};
}  // namespace class_flag

// The status classes of a bit-enumeration entry: the index of each.
namespace status_flag {
enum StatusFlag : std::int32_t {
    kStatusHardware = 0,
    kStatusProcess = 2,
    kStatusMode = 3,
    kStatusData = 4,
    kStatusMisc = 5,
    kStatusState = 7,
    kStatusCorrectable = 9,
    kStatusMore = 13,
    kStatusIgnoreInTemporaryMaster = 15,
};
}  // namespace status_flag

// A command's operation.
namespace operation {
enum Operation : std::int32_t {
    kRead = 0,
    kWrite = 1,
    kCommand = 2,
};
}  // namespace operation

// What an answer's response code means for the command: the type the
// description declares for the code (0 success, 1 and 2 warnings, any other
// an error); a code declared without a type, or not declared at all, is a
// success when 0 and an error otherwise. Every report of an answer goes by
// this one rule.
enum class ResponseClass { Success, Warning, Error };

constexpr ResponseClass ClassOfResponse(std::int32_t code, std::optional<std::int32_t> declaredType) {
    const std::int32_t type = declaredType.value_or(code == 0 ? 0 : 6);
    if (type == 0) return ResponseClass::Success;
    if (type == 1 || type == 2) return ResponseClass::Warning;
    return ResponseClass::Error;
}

constexpr std::string_view ResponseClassName(ResponseClass c) {
    switch (c) {
        case ResponseClass::Success: return "success";
        case ResponseClass::Warning: return "warning";
        case ResponseClass::Error: return "error";
    }
    return "error";
}

}  // namespace kvx::host
