// Runs a method's body: the body family of its row with the row's constants.
#pragma once

#include "model/catalog.hpp"
#include "model/methods/method_rows.hpp"

namespace kvx::model::methods {

void RunBody(const MethodRow& row, const Call& call, const Text& name, Ref<host::DDLComponent>& obj, bool inAbort);

}  // namespace kvx::model::methods
