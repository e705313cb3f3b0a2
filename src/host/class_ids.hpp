// Class and interface identities of the host's classes, as the host's type
// libraries declare them. Objects are created by these identities.
#pragma once

#include <string_view>

namespace kvx::host::ids {

// Host libraries.
inline constexpr std::string_view KVXHartCompsLibrary = "5E86A626-92F9-11D4-80F3-00E0291221F9";  // version 0.24
inline constexpr std::string_view KVXHartTypesLibrary = "016E9347-5C94-11D4-80BA-00E0291221F9";  // version 0.20

// Every host class, named as the class (classes.def).
#define KVX_HOST_CREATED_CLASS(Name, Short, Id) inline constexpr std::string_view Name = Id;
#define KVX_HOST_GIVEN_CLASS(Name, Short, Id) inline constexpr std::string_view Name = Id;
#include "host/classes.def"

// The second interface every method context answers to; acquired, never called.
inline constexpr std::string_view DDLMethodContextSecond = "01E31822-B09F-4258-ACF4-70C3459032B8";

}  // namespace kvx::host::ids
